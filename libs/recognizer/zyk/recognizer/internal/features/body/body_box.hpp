#pragma once

// Boxes round the people in the frame, from a single-shot detector whose
// model ends in its own post-processing: boxes (top, left, bottom, right,
// 0..1 of the input), classes, scores and a detection count. The boxes are
// mapped into camera-image pixels and stored with their scores as a
// zyk::body_box_data_t; the pose feature picks the confident ones.

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner_loading.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/types/transformation.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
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
// `m` (the box spans its two mapped corners) and clipped to the picture of
// width x height; a box that keeps no area becomes an all-zero item.
[[nodiscard]] std::vector<body_box_item> decode_body_boxes(
    const body_box_outputs& out, const transformation& m, std::int32_t width, std::int32_t height);

template<typename Runner>
class body_box : public base<body_box<Runner>> {
public:
    static const feature_rule rule;

    // Loads "flow/ssd_body_box.tflite", which must exist.
    body_box()
        : base<body_box<Runner>>(rule)
    {
        static_cast<void>(resource_manager::instance().find(body_box_model, true));
        use_runner(std::make_unique<Runner>(body_box_model, "body_box", nn::tflite_runner::mode::gpu, 1U));
    }

    // With a runner made elsewhere.
    explicit body_box(std::unique_ptr<Runner> runner)
        : base<body_box<Runner>>(rule)
    {
        use_runner(std::move(runner));
    }

    void process_impl(zyk::frame_data& frame) override
    {
        if (m_runner == nullptr || !m_runner->is_valid()) {
            return;
        }
        const auto& image = frame.get_event<full_image_t>();
        const image_format& format = image.get_format();
        if (format.face_orientation != m_face_orientation) {
            m_face_orientation = format.face_orientation;
            reset();
        }
        const auto width = static_cast<std::int32_t>(m_input_shape.width);
        const auto height = static_cast<std::int32_t>(m_input_shape.height);
        const nn::helpers::input_transform t = nn::helpers::prepare_float_input(
            image, m_input.data(), m_scratch.data(), width, height, 3, 2.0 / 255.0, -1.0);
        m_runner->push_input(m_input.data(), m_input_shape).invoke();
        m_runner->pop_output(m_boxes.data(), m_box_shape)
            .pop_output(m_classes.data(), m_class_shape)
            .pop_output(m_scores.data(), m_score_shape)
            .pop_output(m_count.data(), m_count_shape);

        const body_box_outputs out{m_boxes, m_box_shape, m_classes, m_scores, m_count.front()};
        auto boxes = decode_body_boxes(out, body_box_mapping(image, t.transform, width, height),
            static_cast<std::int32_t>(format.width), static_cast<std::int32_t>(format.height));
        frame.add_event(allocate_unique<body_box_data_t>(std::move(boxes)));
    }

    // Zeroes the outputs and resets the network.
    void reset() override
    {
        for (auto* buffer : {&m_boxes, &m_classes, &m_scores, &m_count}) {
            std::fill(buffer->begin(), buffer->end(), 0.0f);
        }
        if (m_runner != nullptr) {
            m_runner->reset();
        }
    }

    [[nodiscard]] const Runner* runner() const noexcept { return m_runner.get(); }

private:
    void use_runner(std::unique_ptr<Runner> runner)
    {
        if (runner == nullptr || !runner->is_valid()) {
            return;
        }
        m_input_shape = runner->get_input_shape(0);
        ZYK_ASSERT_MSG(nn::is_picture_input(m_input_shape), "The body box network must take an RGB picture");
        m_box_shape = runner->get_output_shape(0);
        m_class_shape = runner->get_output_shape(1);
        m_score_shape = runner->get_output_shape(2);
        m_count_shape = runner->get_output_shape(3);
        if (m_count_shape.element_count() < 1) {
            // Nothing would tell how many of the boxes were found.
            ZYK_LOG(this->get_logger(), severity_level::warning)
                << "The network " << body_box_model << " is off: its count output (3) holds no value";
            return;
        }
        const auto pixels = static_cast<std::size_t>(m_input_shape.width * m_input_shape.height);
        m_input.assign(pixels * 3, 0.0f);
        m_scratch.assign(pixels * 7, 0);
        m_boxes.assign(static_cast<std::size_t>(m_box_shape.element_count()), 0.0f);
        m_classes.assign(static_cast<std::size_t>(m_class_shape.element_count()), 0.0f);
        m_scores.assign(static_cast<std::size_t>(m_score_shape.element_count()), 0.0f);
        m_count.assign(static_cast<std::size_t>(m_count_shape.element_count()), 0.0f);
        m_runner = std::move(runner);
    }

    std::unique_ptr<Runner> m_runner;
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

template<>
const feature_rule body_box<nn::tflite_runner>::rule;

} // namespace zyk::features
