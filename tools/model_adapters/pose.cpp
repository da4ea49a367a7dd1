#include "pose.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_copier.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <cstddef>
#include <string>

namespace zyk::model_adapters::pose {

using tflite::model_error;
namespace t = tflite::tools;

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
    // The landmarks: the 2-D output; the heat maps: the 4-D output with more
    // channels than the joints (the other 4-D output is a one-channel mask).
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
    const int channels = b.shape_of(heatmaps)[3];
    for (const int c : joint_channels) {
        if (c >= channels) {
            throw model_error("The pose network's heat maps lack channel " + std::to_string(c));
        }
    }

    // In front: 0..255 -> 0..1.
    const auto copied_operators = b.operator_count();
    const int image = b.tensor(input_shape, tflite::element_type::float32, "image");
    b.rewire(graph.inputs[0], t::mul(b, image, t::scalar(b, 1.0F / 255.0F)));
    b.move_operators_to_front(copied_operators);

    // Behind: the joints' channels, as confidences.
    std::vector<float> weights(static_cast<std::size_t>(joints * channels), 0.0F);
    for (std::size_t j = 0; j < joint_channels.size(); ++j) {
        weights[j * static_cast<std::size_t>(channels) + static_cast<std::size_t>(joint_channels[j])] = 1.0F;
    }
    const int selected = t::pointwise_conv(b, heatmaps, joints, weights, std::vector<float>(joints, 0.0F));

    b.inputs({image});
    b.outputs({landmarks, t::logistic(b, selected)});
    return b.finish();
}

} // namespace zyk::model_adapters::pose
