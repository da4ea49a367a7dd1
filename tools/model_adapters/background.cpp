/*
 * Copies the network's graph into a builder, checks its shapes there, then declares a second input
 * beside the copied one, leaving the copied operators and output as they were.
 */
#include "background.hpp"

#include <zyk/tflite/tools/graph_copier.hpp>

namespace zyk::model_adapters::background {

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model)
{
    tflite::tools::model_builder b;
    b.description("background segmentation: picture and previous mask in, person mask out");
    const auto graph = tflite::tools::copy_model_file(public_model, b);
    if (graph.inputs.size() != 1 || graph.outputs.size() != 1) {
        throw tflite::model_error("The segmentation model should have one input and one output");
    }
    const auto image = b.shape_of(graph.inputs[0]);
    const auto mask = b.shape_of(graph.outputs[0]);
    // The rank tests come first so that the indexing stays in range. A picture of [1, 144, 256, 3]
    // passes only with a mask of 144 by 256 and one channel.
    if (image.size() != 4 || mask.size() != 4 || image[3] != 3 || mask[3] != 1 || image[1] != mask[1]
        || image[2] != mask[2]) {
        throw tflite::model_error("The segmentation model should map an RGB picture to a mask of its size");
    }
    const int previous = b.tensor(mask, tflite::element_type::float32, "previous_mask");
    b.inputs({graph.inputs[0], previous});
    b.outputs(graph.outputs);
    return b.finish();
}

} // namespace zyk::model_adapters::background
