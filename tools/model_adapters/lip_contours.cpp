/*
 * Puts a scaling in front of the copied lips part of the attention network and another behind it;
 * the crop already has the network's side, so nothing is resized.
 */
#include "lip_contours.hpp"

#include "face_mesh.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

namespace zyk::model_adapters::lip_contours {

namespace t = tflite::tools;

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& attention_model)
{
    t::model_builder b;
    b.description("lip contours: 192x192 RGB in, the 80 refined lip points of the face mesh network with attention out");
    const auto lips = face_mesh::copy_refined_lips(b, attention_model);

    // In front: 0..255 -> 0..1.
    const auto copied_operators = b.operator_count();
    const int image = b.tensor({1, side, side, 3}, tflite::element_type::float32, "image");
    b.rewire(lips.input, t::mul(b, image, t::scalar(b, 1.0F / 255.0F)));
    // Must precede the output's scaling below, which reads the copied operators' result and so has
    // to stay behind them.
    b.move_operators_to_front(copied_operators);

    // Behind: the points as shares of the crop's side.
    b.inputs({image});
    // A point at x = 48 comes out as 0.25.
    b.outputs({t::mul(b, lips.lips, t::scalar(b, 1.0F / static_cast<float>(side)))});
    return b.finish();
}

} // namespace zyk::model_adapters::lip_contours
