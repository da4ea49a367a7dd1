/*
 * Runs a detection network on the frame's picture and adds the person boxes to the frame in
 * picture pixels. process_impl fills the input buffer, runs the network, pops its four outputs
 * into member buffers and passes them to decode_body_boxes with the mapping from network space to
 * the picture. The buffers get their sizes in fit, which therefore has to accept the runner first.
 * Decoding gives two parallel lists, one clipped to the picture and one not.
 */
#include <zyk/recognizer/internal/features/body/body_box.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <cmath>

namespace zyk::features {

namespace {

// The box of corners (left, top) and (right, bottom) rounded to whole
// pixels; all zero unless its sides are numbers within the pixels' range.
body_box_item whole_pixels(float left, float top, float right, float bottom, float score)
{
    // Keeps rounded corners and their differences within 32 bits: a side is at most 2e9, below
    // 2147483647.
    constexpr float limit = 1e9f;
    for (const float v : {left, top, right, bottom}) {
        // Negated so that NaN, which fails every comparison, is refused too.
        if (!(std::abs(v) < limit)) {
            return {};
        }
    }
    // The sides are differences of rounded corners, so both edges land on the nearest pixel: left
    // 10.4 and right 20.6 give x 10 and width 11, though the distance is 10.2.
    const auto x = static_cast<std::int32_t>(std::lround(left));
    const auto y = static_cast<std::int32_t>(std::lround(top));
    return {x, y, static_cast<std::int32_t>(std::lround(right)) - x, static_cast<std::int32_t>(std::lround(bottom)) - y,
        score};
}

} // namespace

std::size_t body_box_reported_slots(float count, std::size_t slots) noexcept
{
    // Zero, negative and NaN counts all end here.
    if (!(count > 0.0f)) {
        return 0;
    }
    const float rounded = std::round(count);
    // Compared as floats first, because converting a float too large for size_t is undefined. With
    // 10 slots, 2.6 gives 3 and 40 gives 10.
    return rounded >= static_cast<float>(slots) ? slots : static_cast<std::size_t>(rounded);
}

transformation body_box_mapping(
    const full_image_t& image, const transformation& input, std::int32_t width, std::int32_t height)
{
    const transformation to_input(
        static_cast<float>(width), static_cast<float>(height), 0.0f, 0.0f, 0, false, false);
    // The factors apply from left to right: up to the network's input size, back out of the input
    // transformation, then through the picture's mirrored basis.
    return to_input * input.inverse() * nn::helpers::mirrored_image_basis(image);
}

decoded_body_boxes decode_body_boxes(
    const body_box_outputs& out, const transformation& m, std::int32_t width, std::int32_t height)
{
    std::size_t slots = static_cast<std::size_t>(std::max<std::int64_t>(0, out.box_shape.width * out.box_shape.height));
    // The smallest bound wins, so no index below passes the end of a buffer: 40 box floats with 8
    // scores allow at most 8 slots.
    slots = std::min({slots, out.boxes.size() / 4, out.classes.size(), out.scores.size()});
    const std::size_t reported = body_box_reported_slots(out.count, slots);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    decoded_body_boxes decoded;
    decoded.items.reserve(reported);
    decoded.unclipped.reserve(reported);
    for (std::size_t j = 0; j < reported; ++j) {
        // Other classes enter neither list, which keeps `items` and `unclipped` matched index by
        // index.
        if (out.classes[j] != body_box_person_class) {
            continue;
        }
        // Each corner is stored with y before x, hence the swapped indexes below.
        const float* box = &out.boxes[j * 4];
        // A mirrored or turned mapping swaps the corners: the box spans them.
        const point2d p1 = m.transform_point({box[1], box[0]});
        const point2d p2 = m.transform_point({box[3], box[2]});
        const float left = std::min(p1.x, p2.x);
        const float top = std::min(p1.y, p2.y);
        const float right = std::max(p1.x, p2.x);
        const float bottom = std::max(p1.y, p2.y);
        decoded.unclipped.push_back(whole_pixels(left, top, right, bottom, out.scores[j]));
        const float x0 = std::max(left, 0.0f);
        const float y0 = std::max(top, 0.0f);
        const float x1 = std::max(0.0f, std::min(right, w));
        const float y1 = std::max(0.0f, std::min(bottom, h));
        // Catches NaN sides as well as boxes outside the picture: with w 100, a box from 120 to
        // 150 gives x0 120 and x1 100. The empty item holds the place beside its unclipped box.
        if (!(x0 < x1) || !(y0 < y1)) {
            decoded.items.push_back({});
            continue;
        }
        // Truncates where whole_pixels rounds: left 10.8 and right 20.6 give x 10 and width 9.
        decoded.items.push_back({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
            static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0), out.scores[j]});
    }
    return decoded;
}

body_box::body_box()
    : body_box(nullptr)
{
    static_cast<void>(resource_manager::instance().find(body_box_model, true));
    // The delegated constructor has already passed a null runner to `use`; this call supplies the
    // real one. The callback captures `this`, so the object must stay at its address while
    // m_network can call it.
    m_network.use(std::make_unique<nn::tflite_runner>(body_box_model, "body_box", nn::tflite_runner::mode::gpu, 1U),
        [this](nn::runner& r) { return fit(r); });
}

body_box::body_box(std::unique_ptr<nn::runner> runner)
    : base(rule)
{
    m_network.use(std::move(runner), [this](nn::runner& r) { return fit(r); });
}

void body_box::process_impl(zyk::frame_data& frame)
{
    // The frame then gets no body_box_data_t event at all, not an empty one.
    if (!m_network.ready()) {
        return;
    }
    const auto& image = frame.get_event<full_image_t>();
    const image_format& format = image.get_format();
    // Clears the buffers and resets the network, so nothing from the former orientation carries
    // over into this frame.
    if (format.face_orientation != m_face_orientation) {
        m_face_orientation = format.face_orientation;
        reset();
    }
    const auto width = static_cast<std::int32_t>(m_input_shape.width);
    const auto height = static_cast<std::int32_t>(m_input_shape.height);
    const nn::helpers::input_transform t = nn::helpers::prepare_float_input(
        image, m_input.data(), m_scratch.data(), width, height, 3, 2.0 / 255.0, -1.0);
    m_network->push_input(m_input.data(), m_input_shape).invoke();
    // Popped in the order of the output indexes 0 to 3 from which fit took the shapes.
    m_network->pop_output(m_boxes.data(), m_box_shape)
        .pop_output(m_classes.data(), m_class_shape)
        .pop_output(m_scores.data(), m_score_shape)
        .pop_output(m_count.data(), m_count_shape);

    // front() relies on fit having refused a count output without values.
    const body_box_outputs out{m_boxes, m_box_shape, m_classes, m_scores, m_count.front()};
    auto boxes = decode_body_boxes(out, body_box_mapping(image, t.transform, width, height),
        static_cast<std::int32_t>(format.width), static_cast<std::int32_t>(format.height));
    frame.add_event(allocate_unique<body_box_data_t>(std::move(boxes.items), std::move(boxes.unclipped)));
}

void body_box::reset()
{
    // Overwrites the values but keeps the sizes, which process_impl still needs.
    for (auto* buffer : {&m_boxes, &m_classes, &m_scores, &m_count}) {
        std::fill(buffer->begin(), buffer->end(), 0.0f);
    }
    m_network.reset();
}

bool body_box::fit(nn::runner& runner)
{
    // All buffers are sized from these shapes, since process_impl hands out bare data pointers for
    // them.
    m_input_shape = runner.get_input_shape(0);
    ZYK_ASSERT_MSG(nn::is_picture_input(m_input_shape), "The body box network must take an RGB picture");
    m_box_shape = runner.get_output_shape(0);
    m_class_shape = runner.get_output_shape(1);
    m_score_shape = runner.get_output_shape(2);
    m_count_shape = runner.get_output_shape(3);
    if (m_count_shape.element_count() < 1) {
        // Nothing would tell how many of the boxes were found.
        ZYK_LOG(get_logger(), severity_level::warning)
            << "The network " << body_box_model << " is off: its count output (3) holds no value";
        return false;
    }
    const auto pixels = static_cast<std::size_t>(m_input_shape.width * m_input_shape.height);
    m_input.assign(pixels * 3, 0.0f);
    m_scratch.assign(pixels * 7, 0);
    m_boxes.assign(static_cast<std::size_t>(m_box_shape.element_count()), 0.0f);
    m_classes.assign(static_cast<std::size_t>(m_class_shape.element_count()), 0.0f);
    m_scores.assign(static_cast<std::size_t>(m_score_shape.element_count()), 0.0f);
    m_count.assign(static_cast<std::size_t>(m_count_shape.element_count()), 0.0f);
    return true;
}

// Without a public number, feature_id_to_class_id cannot lead to this feature.
constinit const feature_rule body_box::rule = feature_rule::of<body_box>({
    .name = "BodyBoxTFL",
    .run_mode = run_mode::heavy,
});

} // namespace zyk::features
