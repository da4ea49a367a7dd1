#include "pose.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_copier.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <cstddef>
#include <string>

namespace zyk::model_adapters::pose {

using tflite::model_error;
namespace t = tflite::tools;

namespace {

// [1, 1, 1, joints]: value `value` of each joint's landmark, picked out of
// the flat landmark output by a fully connected layer of 0/1 weights.
int landmark_values_of(t::model_builder& b, int landmarks, int value)
{
    const auto inputs = static_cast<std::size_t>(b.shape_of(landmarks)[1]);
    std::vector<float> weights(joints * inputs, 0.0F);
    for (std::size_t j = 0; j < joint_landmarks.size(); ++j) {
        weights[j * inputs + static_cast<std::size_t>(joint_landmarks[j] * landmark_values + value)] = 1.0F;
    }
    return t::reshape(b, t::fully_connected(b, landmarks, joints, weights), {1, 1, 1, joints});
}

// ((cell x step - landmark) / spread)^2 along one axis of `cells` cells:
// [1, cells, 1, joints] for rows, [1, 1, cells, joints] for columns.
int squared_distance(t::model_builder& b, int landmark, int cells, float step, bool rows)
{
    std::vector<float> centres(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) {
        centres[static_cast<std::size_t>(i)] = static_cast<float>(i) * step;
    }
    const int grid = b.constant(rows ? tflite::shape_t{1, cells, 1, 1} : tflite::shape_t{1, 1, cells, 1}, centres);
    const int d = t::mul(b, t::sub(b, grid, landmark), t::scalar(b, 1.0F / spread));
    return t::mul(b, d, d);
}

} // namespace

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model)
{
    t::model_builder b;
    b.description("pose estimation: RGB 0..255 in, landmarks and 14 joint heat maps out");
    const auto graph = t::copy_model_file(public_model, b);
    if (graph.inputs.size() != 1) {
        throw model_error("The pose network should have one input");
    }
    const auto input_shape = b.shape_of(graph.inputs[0]);
    if (input_shape.size() != 4 || input_shape[3] != 3) {
        throw model_error("The pose network should take an RGB picture");
    }
    // The landmarks: the 2-D output; the heat maps, whose size the joint
    // maps keep: the 4-D output with more channels than the joints (the
    // other 4-D output is a one-channel mask).
    int landmarks = -1;
    int heatmaps = -1;
    for (const int o : graph.outputs) {
        const auto& s = b.shape_of(o);
        if (s.size() == 2 && s[1] > 1 && landmarks < 0) {
            landmarks = o;
        } else if (s.size() == 4 && s[3] > joints && heatmaps < 0) {
            heatmaps = o;
        }
    }
    if (landmarks < 0 || heatmaps < 0) {
        throw model_error("The pose network has no landmark output or no heat maps");
    }
    const int values = b.shape_of(landmarks)[1];
    for (const int l : joint_landmarks) {
        if ((l + 1) * landmark_values > values) {
            throw model_error("The pose network's landmarks lack landmark " + std::to_string(l));
        }
    }

    // In front: 0..255 -> 0..1.
    const auto copied_operators = b.operator_count();
    const int image = b.tensor(input_shape, tflite::element_type::float32, "image");
    b.rewire(graph.inputs[0], t::mul(b, image, t::scalar(b, 1.0F / 255.0F)));
    b.move_operators_to_front(copied_operators);

    // Behind: a bump round each joint's landmark, as high as the network's
    // confidence that the joint is visible.
    const int map_height = b.shape_of(heatmaps)[1];
    const int map_width = b.shape_of(heatmaps)[2];
    const int dx2 = squared_distance(b, landmark_values_of(b, landmarks, 0), map_width,
        static_cast<float>(input_shape[2]) / static_cast<float>(map_width), false);
    const int dy2 = squared_distance(b, landmark_values_of(b, landmarks, 1), map_height,
        static_cast<float>(input_shape[1]) / static_cast<float>(map_height), true);
    const int falloff = t::add(b, t::add(b, dx2, t::scalar(b, 1.0F)), dy2);
    const int confidence = t::logistic(b, landmark_values_of(b, landmarks, visibility_value));

    b.inputs({image});
    b.outputs({landmarks, t::div(b, confidence, falloff)});
    return b.finish();
}

} // namespace zyk::model_adapters::pose
