#pragma once

// Background and hair segmentation of the whole frame. Each feature keeps one
// recurrent network for upright frames and one for sideways frames, each
// loaded the first time its orientation comes, feeds the network its own
// previous output and stores the result as a byte mask over the network's
// input (background: 255 is background; hair: 255 is hair).

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner_loading.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/logging.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zyk::features {

// What tells the two segmentation networks apart.
struct segmentation_model {
    // Upright, then sideways: model resource and runner name.
    std::array<const char*, 2> models;
    std::array<const char*, 2> names;
    nn::tflite_runner::mode mode;
    unsigned threads;
    // The input that takes the picture; the other takes the previous output.
    std::uint64_t image_input;
    // A frame without a picture is an error (else it is skipped).
    bool needs_picture;
    // The mask's bytes from the network's output plane.
    void (*to_bytes)(std::span<const float> probabilities, std::span<std::uint8_t> bytes);
};

// Mask bytes from the network's probabilities, which are clamped to 0..1
// first (a value that is not a number counts as 0): background stores
// trunc((1 - p) x 255), hair round(p x 255).
void background_mask_bytes(std::span<const float> probabilities, std::span<std::uint8_t> bytes);
void hair_mask_bytes(std::span<const float> probabilities, std::span<std::uint8_t> bytes);

inline constexpr segmentation_model background_model{{"flow/bg_desktop_vert.tflite", "flow/bg_desktop_horiz.tflite"},
    {"bg_vert", "bg_horiz"}, nn::tflite_runner::mode::xnnpack, 1U, 0, true, &background_mask_bytes};
inline constexpr segmentation_model hair_model{{"flow/hair_lite_vert.tflite", "flow/hair_lite_horiz.tflite"},
    {"hair_vert", "hair_horiz"}, nn::tflite_runner::mode::gpu, 0U, 1, false, &hair_mask_bytes};

// The networks of one segmentation feature and their recurrent state.
template<typename Runner>
class segmentation_state {
public:
    // Makes the runner of an orientation (false: upright); null when the
    // model cannot be used.
    using loader = std::function<std::unique_ptr<Runner>(bool landscape)>;

    segmentation_state(const segmentation_model& model, severity_logger& logger, loader load)
        : m_model(&model)
        , m_logger(&logger)
        , m_load(std::move(load))
    {
    }

    // Segments the frame's picture into `mask`; false (nothing written) when
    // the frame has no picture it may skip or the orientation's network is
    // not available.
    template<typename Mask>
    bool process(frame_data& frame, Mask& mask)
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
        Runner* runner = runner_for(landscape);
        if (runner == nullptr || !runner->is_valid()) {
            return false;
        }
        if (landscape != m_landscape) {
            m_landscape = landscape;
            size_buffers(runner_shapes(*runner));
            reset();
        }
        const auto width = static_cast<std::int32_t>(m_shapes.image.width);
        const auto height = static_cast<std::int32_t>(m_shapes.image.height);
        const nn::helpers::input_transform t = nn::helpers::prepare_float_input(
            *image, m_input.data(), m_scratch.data(), width, height, 3, 1.0 / 255.0, 0.0);
        if (m_model->image_input == 0) {
            runner->push_input(m_input.data(), m_shapes.image);
            runner->push_input(m_previous_output.data(), m_shapes.output);
        } else {
            runner->push_input(m_previous_output.data(), m_shapes.output);
            runner->push_input(m_input.data(), m_shapes.image);
        }
        runner->invoke();
        runner->pop_output(m_previous_output.data(), m_shapes.output);

        mask.width = static_cast<std::int32_t>(m_shapes.output.width);
        mask.height = static_cast<std::int32_t>(m_shapes.output.height);
        mask.channel = 0;
        mask.inverse = false;
        mask.mask.resize(static_cast<std::size_t>(m_shapes.output.width * m_shapes.output.height));
        m_model->to_bytes(m_previous_output, mask.mask);
        mask.basis_transform = t.transform;
        return true;
    }

    // Zeroes the recurrent input and resets the loaded networks.
    void reset()
    {
        std::fill(m_previous_output.begin(), m_previous_output.end(), 0.0f);
        for (auto& runner : m_runners) {
            if (runner != nullptr) {
                runner->reset();
            }
        }
    }

    [[nodiscard]] const Runner* runner(bool landscape) const noexcept { return m_runners[landscape ? 1 : 0].get(); }

private:
    struct shapes {
        nn::tensor_shape image;
        nn::tensor_shape output;
    };

    shapes runner_shapes(const Runner& runner) const
    {
        return {runner.get_input_shape(m_model->image_input), runner.get_output_shape(0)};
    }

    // The orientation's runner, loaded on its first frame. A load that raises
    // (the resource manager is not there yet) ends the frame and is tried
    // again on the next frame of that orientation; a model that is missing
    // or does not fit is reported once and not tried again.
    Runner* runner_for(bool landscape)
    {
        const std::size_t slot = landscape ? 1 : 0;
        if (m_runners[slot] != nullptr || m_tried[slot]) {
            return m_runners[slot].get();
        }
        std::unique_ptr<Runner> runner = m_load(landscape);
        m_tried[slot] = true;
        if (runner == nullptr) {
            return nullptr; // the loader has said why
        }
        if (!runner->is_valid()) {
            m_runners[slot] = std::move(runner);
            return m_runners[slot].get();
        }
        try {
            const shapes s = runner_shapes(*runner);
            const nn::tensor_shape previous = runner->get_input_shape(1 - m_model->image_input);
            if (fits(s, previous)) {
                size_buffers(s);
                m_runners[slot] = std::move(runner);
            } else {
                ZYK_LOG(*m_logger, severity_level::warning)
                    << "The network " << m_model->models[slot]
                    << " is off and will not be tried again: its output and recurrent input must be one plane of "
                       "its picture's size";
            }
        } catch (const std::exception& e) {
            ZYK_LOG(*m_logger, severity_level::warning)
                << "The network " << m_model->models[slot] << " is off and will not be tried again: " << e.what();
        }
        return m_runners[slot].get();
    }

    // A picture input, and a one-channel output of the picture's size that
    // the recurrent input takes back.
    static bool fits(const shapes& s, const nn::tensor_shape& previous)
    {
        return nn::is_picture_input(s.image) && s.output.channels == 1 && s.output.width == s.image.width
            && s.output.height == s.image.height && previous == s.output;
    }

    void size_buffers(const shapes& s)
    {
        m_shapes = s;
        const auto pixels = static_cast<std::size_t>(s.image.width * s.image.height);
        m_input.assign(pixels * 3, 0.0f);
        m_scratch.assign(pixels * 7, 0);
        m_previous_output.assign(static_cast<std::size_t>(s.output.element_count()), 0.0f);
    }

    const segmentation_model* m_model;
    severity_logger* m_logger;
    loader m_load;
    std::array<std::unique_ptr<Runner>, 2> m_runners;
    std::array<bool, 2> m_tried{};
    shapes m_shapes;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    std::vector<float> m_previous_output;
    bool m_landscape = false;
};

// The loader of a feature's networks through the resource manager.
template<typename Runner>
typename segmentation_state<Runner>::loader model_loader(const segmentation_model& model, severity_logger& logger)
{
    return [&model, &logger](bool landscape) {
        const std::size_t slot = landscape ? 1 : 0;
        return nn::load_runner<Runner>(model.models[slot], model.names[slot], logger, model.mode, model.threads);
    };
}

// One segmentation feature: `Mask` is its result event.
template<typename Derived, typename Runner, typename Mask>
class segmentation_feature : public base<Derived> {
public:
    using loader = typename segmentation_state<Runner>::loader;

    segmentation_feature(const feature_rule& rule, const segmentation_model& model)
        : base<Derived>(rule)
        , m_state(model, this->get_logger(), model_loader<Runner>(model, this->get_logger()))
    {
    }

    // With the networks made by `load`.
    segmentation_feature(const feature_rule& rule, const segmentation_model& model, loader load)
        : base<Derived>(rule)
        , m_state(model, this->get_logger(), std::move(load))
    {
    }

    void process_impl(zyk::frame_data& frame) override
    {
        auto mask = allocate_unique<Mask>();
        if (m_state.process(frame, *mask)) {
            frame.add_event(std::move(mask));
        }
    }

    void reset() override { m_state.reset(); }

    [[nodiscard]] const Runner* runner(bool landscape) const noexcept { return m_state.runner(landscape); }

private:
    segmentation_state<Runner> m_state;
};

// "BackgroundTFL": the background mask (background_mask_event).
template<typename Runner>
class background : public segmentation_feature<background<Runner>, Runner, background_mask_event> {
    using feature = segmentation_feature<background<Runner>, Runner, background_mask_event>;

public:
    static const feature_rule rule;

    background()
        : feature(rule, background_model)
    {
    }
    explicit background(typename feature::loader load)
        : feature(rule, background_model, std::move(load))
    {
    }
};

// "hair_segmentationTFL": the hair mask (hair_mask_event).
template<typename Runner>
class hair_segmentation : public segmentation_feature<hair_segmentation<Runner>, Runner, hair_mask_event> {
    using feature = segmentation_feature<hair_segmentation<Runner>, Runner, hair_mask_event>;

public:
    static const feature_rule rule;

    hair_segmentation()
        : feature(rule, hair_model)
    {
    }
    explicit hair_segmentation(typename feature::loader load)
        : feature(rule, hair_model, std::move(load))
    {
    }
};

template<>
const feature_rule background<nn::tflite_runner>::rule;
template<>
const feature_rule hair_segmentation<nn::tflite_runner>::rule;

} // namespace zyk::features
