#pragma once

// Boxes round the people in the frame, from a single-shot detector whose
// model ends in its own post-processing: boxes (top, left, bottom, right,
// 0..1 of the input), classes, scores and a detection count. The boxes are
// mapped into camera-image pixels and stored with their scores as a
// zyk::body_box_data_t, clipped to the picture and whole; the pose feature
// picks the confident ones and frames each person by the whole box.

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/types/transformation.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zyk::features {

inline constexpr const char* body_box_model = "flow/ssd_body_box.tflite";
// The class number of a person.
inline constexpr float body_box_person_class = 0.0f;

// One run's outputs as the detector gives them.
struct body_box_outputs {
    // Four floats a slot; the slots are walked row by row over `box_shape`.
    std::span<const float> boxes;
    nn::tensor_shape box_shape;
    std::span<const float> classes;
    std::span<const float> scores;
    // Number of detections; a value that is not a number counts as 0.
    float count = 0.0f;
};

// The number of leading slots the detector reports: its count rounded,
// within 0 and `slots`.
[[nodiscard]] std::size_t body_box_reported_slots(float count, std::size_t slots) noexcept;

// The mapping from box coordinates (0..1 of a width x height input) to the
// picture's pixels: scaled to the input, back through `input` (the picture's
// own space into the input), mirrored when the picture asks for it, then
// through the picture's basis.
[[nodiscard]] transformation body_box_mapping(
    const full_image_t& image, const transformation& input, std::int32_t width, std::int32_t height);

// The reported slots that hold a person, in slot order, each mapped through
// `m` (the box spans its two mapped corners): as `items` clipped to the
// picture of width x height (a box that keeps no area becomes an all-zero
// item), and as `unclipped` rounded to whole pixels.
struct decoded_body_boxes {
    std::vector<body_box_item> items;
    std::vector<body_box_item> unclipped;
};
[[nodiscard]] decoded_body_boxes decode_body_boxes(
    const body_box_outputs& out, const transformation& m, std::int32_t width, std::int32_t height);

class body_box : public base<body_box> {
public:
    static const feature_rule rule;

    // Loads "flow/ssd_body_box.tflite", which must exist.
    body_box();

    // With a runner made elsewhere.
    explicit body_box(std::unique_ptr<nn::runner> runner);

    void process_impl(zyk::frame_data& frame) override;

    // Zeroes the outputs and resets the network.
    void reset() override;

    [[nodiscard]] const nn::runner* runner() const noexcept { return m_network.get(); }

private:
    bool fit(nn::runner& runner);

    nn::runner_holder m_network;
    nn::tensor_shape m_input_shape;
    nn::tensor_shape m_box_shape;
    nn::tensor_shape m_class_shape;
    nn::tensor_shape m_score_shape;
    nn::tensor_shape m_count_shape;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    std::vector<float> m_boxes;
    std::vector<float> m_classes;
    std::vector<float> m_scores;
    std::vector<float> m_count;
    std::int32_t m_face_orientation = 0;
};

} // namespace zyk::features
