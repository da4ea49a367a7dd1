#pragma once

// Background and hair segmentation of the whole frame. Each feature keeps one
// recurrent network for upright frames and one for sideways frames, each
// loaded the first time its orientation comes, feeds the network its own
// previous output and stores the result as a byte mask over the network's
// input (background: 255 is background; hair: 255 is hair).

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>

#include <zyk/types/events.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <cstdint>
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
class segmentation_state {
public:
    // Makes the runner of an orientation (false: upright); null when the
    // model cannot be used.
    using loader = std::function<std::unique_ptr<nn::runner>(bool landscape)>;

    segmentation_state(const segmentation_model& model, severity_logger& logger, loader load);

    // Segments the frame's picture into `mask`; false (nothing written) when
    // the frame has no picture it may skip or the orientation's network is
    // not available.
    bool process(frame_data& frame, transformed_mask<byte_vector>& mask);

    // Zeroes the recurrent input and resets the loaded networks.
    void reset();

    [[nodiscard]] const nn::runner* runner(bool landscape) const noexcept
    {
        return m_networks[landscape ? 1 : 0].get();
    }

private:
    struct shapes {
        nn::tensor_shape image;
        nn::tensor_shape output;
    };

    [[nodiscard]] shapes runner_shapes(const nn::runner& runner) const;

    // The orientation's network, loaded on its first frame; none when it is
    // not available.
    nn::runner* runner_for(bool landscape);
    // Whether a loaded network fits: sizes the buffers when it does, else
    // says why not.
    bool fit(nn::runner& runner, std::size_t slot);
    void size_buffers(const shapes& s);

    const segmentation_model* m_model;
    severity_logger* m_logger;
    loader m_load;
    std::array<nn::runner_holder, 2> m_networks;
    std::array<bool, 2> m_tried{};
    shapes m_shapes;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    std::vector<float> m_previous_output;
    bool m_landscape = false;
};

// The loader of a feature's networks through the resource manager.
[[nodiscard]] segmentation_state::loader model_loader(const segmentation_model& model, severity_logger& logger);

// "BackgroundTFL": the background mask (background_mask_event).
class background : public base<background> {
public:
    static const feature_rule rule;

    background();
    // With the networks made by `load`.
    explicit background(segmentation_state::loader load);

    void process_impl(zyk::frame_data& frame) override;
    void reset() override { m_state.reset(); }

    [[nodiscard]] const nn::runner* runner(bool landscape) const noexcept { return m_state.runner(landscape); }

private:
    segmentation_state m_state;
};

// "hair_segmentationTFL": the hair mask (hair_mask_event).
class hair_segmentation : public base<hair_segmentation> {
public:
    static const feature_rule rule;

    hair_segmentation();
    // With the networks made by `load`.
    explicit hair_segmentation(segmentation_state::loader load);

    void process_impl(zyk::frame_data& frame) override;
    void reset() override { m_state.reset(); }

    [[nodiscard]] const nn::runner* runner(bool landscape) const noexcept { return m_state.runner(landscape); }

private:
    segmentation_state m_state;
};

} // namespace zyk::features
