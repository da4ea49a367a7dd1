/*
 * Runs a recurrent segmentation network on each frame's picture and adds the result to the frame
 * as a byte mask. Both features delegate to a `segmentation_state`, which picks the network by
 * orientation, loads it on demand, feeds it the picture with the previous output, and converts the
 * new output to bytes. The two networks share one set of buffers, so a change of orientation must
 * resize them and drop the recurrent history before anything is pushed. A constant
 * `segmentation_model` supplies what differs between the features.
 */
#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>

#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/logging.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

namespace zyk::features {

using interfaces::feature_id;

namespace {

// A probability in 0..1; 0 for a value that is not a number.
float probability(float p) noexcept
{
    // The test for not-a-number must come first: `std::clamp` would return such a value unchanged,
    // and converting it to a byte is undefined.
    return std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
}

} // namespace

// Truncation keeps partial values down: p = 0.5 gives 127.5 and is stored as 127, where the hair
// mask stores 128.
void background_mask_bytes(std::span<const float> probabilities, std::span<std::uint8_t> bytes)
{
    // Stops at the shorter span; bytes beyond the probabilities keep their old values.
    for (std::size_t i = 0; i < bytes.size() && i < probabilities.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::trunc((1.0f - probability(probabilities[i])) * 255.0f));
    }
}

void hair_mask_bytes(std::span<const float> probabilities, std::span<std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size() && i < probabilities.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::lround(probability(probabilities[i]) * 255.0f));
    }
}

// Loads nothing yet. The model and logger are kept as pointers, so both must outlive this object.
segmentation_state::segmentation_state(const segmentation_model& model, severity_logger& logger, loader load)
    : m_model(&model)
    , m_logger(&logger)
    , m_load(std::move(load))
{
}

bool segmentation_state::process(frame_data& frame, transformed_mask<byte_vector>& mask)
{
    const full_image_t* image = nullptr;
    if (m_model->needs_picture) {
        image = &frame.get_event<full_image_t>();
    } else {
        image = frame.find_event<full_image_t>();
        if (image == nullptr) {
            return false;
        }
    }
    const bool landscape = image->is_landscape();
    nn::runner* runner = runner_for(landscape);
    if (runner == nullptr) {
        return false;
    }
    // `fit` sizes the buffers only when a network is first loaded, so returning to an already
    // loaded one needs its shapes restored here. An unavailable network returns earlier and leaves
    // the other orientation's buffers and history untouched.
    if (landscape != m_landscape) {
        m_landscape = landscape;
        size_buffers(runner_shapes(*runner));
        reset();
    }
    const auto width = static_cast<std::int32_t>(m_shapes.image.width);
    const auto height = static_cast<std::int32_t>(m_shapes.image.height);
    const nn::helpers::input_transform t = nn::helpers::prepare_float_input(
        *image, m_input.data(), m_scratch.data(), width, height, 3, 1.0 / 255.0, 0.0);
    // Inputs are pushed in the network's own order: the background model takes the picture first
    // (`image_input` 0), the hair model second (1).
    if (m_model->image_input == 0) {
        runner->push_input(m_input.data(), m_shapes.image);
        runner->push_input(m_previous_output.data(), m_shapes.output);
    } else {
        runner->push_input(m_previous_output.data(), m_shapes.output);
        runner->push_input(m_input.data(), m_shapes.image);
    }
    runner->invoke();
    // The output overwrites the recurrent input, so this buffer is both the source of this frame's
    // mask and the history for the next frame.
    runner->pop_output(m_previous_output.data(), m_shapes.output);

    mask.width = static_cast<std::int32_t>(m_shapes.output.width);
    mask.height = static_cast<std::int32_t>(m_shapes.output.height);
    mask.channel = 0;
    mask.inverse = false;
    // The size must be set before the conversion, which writes only as many bytes as the span
    // already holds.
    mask.mask.resize(static_cast<std::size_t>(m_shapes.output.width * m_shapes.output.height));
    m_model->to_bytes(m_previous_output, mask.mask);
    mask.basis_transform = t.transform;
    return true;
}

// Clears the history but keeps buffer sizes and the `m_tried` flags, so a network that was turned
// down stays off after a reset.
void segmentation_state::reset()
{
    std::fill(m_previous_output.begin(), m_previous_output.end(), 0.0f);
    for (const nn::runner_holder& network : m_networks) {
        network.reset();
    }
}

segmentation_state::shapes segmentation_state::runner_shapes(const nn::runner& runner) const
{
    return {runner.get_input_shape(m_model->image_input), runner.get_output_shape(0)};
}

// A load that raises (the resource manager is not there yet) ends the frame
// and is tried again on the next frame of that orientation; a model that is
// missing or does not fit is reported once and not tried again.
nn::runner* segmentation_state::runner_for(bool landscape)
{
    const std::size_t slot = landscape ? 1 : 0;
    if (!m_tried[slot]) {
        // The flag is set only after the loader returns; set before, an exception would mark the
        // orientation as tried and leave it without a network for good.
        std::unique_ptr<nn::runner> runner = m_load(landscape);
        m_tried[slot] = true;
        // A missing network: the loader has said why.
        m_networks[slot].use(std::move(runner), [this, slot](nn::runner& r) { return fit(r, slot); });
    }
    return m_networks[slot].ready() ? m_networks[slot].get() : nullptr;
}

// A picture input, and a one-channel output of the picture's size that the
// recurrent input takes back.
bool segmentation_state::fit(nn::runner& runner, std::size_t slot)
{
    try {
        const shapes s = runner_shapes(runner);
        // With two inputs numbered 0 and 1, subtracting the picture's index gives the other: 1 - 0
        // = 1 for background, 1 - 1 = 0 for hair.
        const nn::tensor_shape previous = runner.get_input_shape(1 - m_model->image_input);
        if (nn::is_picture_input(s.image) && s.output.channels == 1 && s.output.width == s.image.width
            && s.output.height == s.image.height && previous == s.output) {
            // Needed even though `process` also sizes the buffers: `m_landscape` starts as false,
            // so a first upright frame is no change of orientation and relies on this call.
            size_buffers(s);
            return true;
        }
        ZYK_LOG(*m_logger, severity_level::warning)
            << "The network " << m_model->models[slot]
            << " is off and will not be tried again: its output and recurrent input must be one plane of "
               "its picture's size";
    } catch (const std::exception& e) {
        ZYK_LOG(*m_logger, severity_level::warning)
            << "The network " << m_model->models[slot] << " is off and will not be tried again: " << e.what();
    }
    return false;
}

// Uses `assign` rather than `resize`, so old contents are zeroed even when the size stays the
// same. A 128x64 picture has 8192 pixels, giving 24576 input floats and 57344 scratch bytes.
void segmentation_state::size_buffers(const shapes& s)
{
    m_shapes = s;
    const auto pixels = static_cast<std::size_t>(s.image.width * s.image.height);
    m_input.assign(pixels * 3, 0.0f);
    m_scratch.assign(pixels * 7, 0);
    m_previous_output.assign(static_cast<std::size_t>(s.output.element_count()), 0.0f);
}

// The returned function holds references to the model and logger and may run many frames later, so
// neither may be a temporary.
segmentation_state::loader model_loader(const segmentation_model& model, severity_logger& logger)
{
    return [&model, &logger](bool landscape) {
        const std::size_t slot = landscape ? 1 : 0;
        return nn::load_runner(model.models[slot], model.names[slot], logger, model.mode, model.threads);
    };
}

namespace {

// Adds the mask when the state makes one.
template<typename Mask>
void add_segmentation_mask(segmentation_state& state, zyk::frame_data& frame)
{
    // The mask is filled before the frame takes it; when `process` returns false or throws, it is
    // released here and the frame gets no event.
    auto mask = allocate_unique<Mask>();
    if (state.process(frame, *mask)) {
        frame.add_event(std::move(mask));
    }
}

} // namespace

background::background()
    : base(rule)
    , m_state(background_model, get_logger(), model_loader(background_model, get_logger()))
{
}

background::background(segmentation_state::loader load)
    : base(rule)
    , m_state(background_model, get_logger(), std::move(load))
{
}

// The background model requires a picture, so a frame without one is an error here rather than a
// skipped frame.
void background::process_impl(zyk::frame_data& frame)
{
    add_segmentation_mask<background_mask_event>(m_state, frame);
}

hair_segmentation::hair_segmentation()
    : base(rule)
    , m_state(hair_model, get_logger(), model_loader(hair_model, get_logger()))
{
}

hair_segmentation::hair_segmentation(segmentation_state::loader load)
    : base(rule)
    , m_state(hair_model, get_logger(), std::move(load))
{
}

// The hair model does not require a picture: a frame without one passes through with no mask
// added, and the recurrent history stays as it was.
void hair_segmentation::process_impl(zyk::frame_data& frame)
{
    add_segmentation_mask<hair_mask_event>(m_state, frame);
}

constinit const feature_rule background::rule = feature_rule::of<background>({
    .name = "BackgroundTFL",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::background,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule hair_segmentation::rule = feature_rule::of<hair_segmentation>({
    .name = "hair_segmentationTFL",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::hair_segmentation,
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
