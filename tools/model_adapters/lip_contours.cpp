#include "lip_contours.hpp"

#include "face_mesh.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

namespace zyk::model_adapters::lip_contours {

namespace t = tflite::tools;

const std::array<int, 80>& mesh_points()
{
    static constexpr std::array<int, 80> points{
        61,  146, 91,  181, 84,  17,  314, 405, 321, 375, 291, 185, 40,  39,  37,  0,   267, 269, 270, 409,
        78,  95,  88,  178, 87,  14,  317, 402, 318, 324, 308, 191, 80,  81,  82,  13,  312, 311, 310, 415,
        76,  77,  90,  180, 85,  16,  315, 404, 320, 307, 306, 184, 74,  73,  72,  11,  302, 303, 304, 408,
        62,  96,  89,  179, 86,  15,  316, 403, 319, 325, 292, 183, 42,  41,  38,  12,  268, 271, 272, 407};
    return points;
}

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& attention_model)
{
    t::model_builder b;
    b.description("lip contours: 192x192 RGB in, the 80 refined lip points of the face mesh network with attention out");
    const auto lips = face_mesh::copy_refined_lips(b, attention_model);

    // In front: 0..255 -> 0..1.
    const auto copied_operators = b.operator_count();
    const int image = b.tensor({1, side, side, 3}, tflite::element_type::float32, "image");
    b.rewire(lips.input, t::mul(b, image, t::scalar(b, 1.0F / 255.0F)));
    b.move_operators_to_front(copied_operators);

    // Behind: the points as shares of the crop's side.
    b.inputs({image});
    b.outputs({t::mul(b, lips.lips, t::scalar(b, 1.0F / static_cast<float>(side)))});
    return b.finish();
}

} // namespace zyk::model_adapters::lip_contours
