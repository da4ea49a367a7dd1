/*
 * Writes a small graph that scores each pixel on its own, from its darkness and its previous mask
 * value, with weights worked out from three constants.
 */
#include "hair.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

namespace zyk::model_adapters::hair {

namespace {

// logistic(steepness x (threshold - luma) + lean x (previous - 1/2)).
constexpr float steepness = 12.0F;
constexpr float threshold = 0.3F;
constexpr float lean = 2.0F;

} // namespace

std::vector<std::uint8_t> write(int width, int height)
{
    tflite::tools::model_builder b;
    b.description("hair segmentation (written, not trained): previous mask and picture in, hair mask out");
    const int previous = b.tensor({1, height, width, 1}, tflite::element_type::float32, "previous_mask");
    const int image = b.tensor({1, height, width, 3}, tflite::element_type::float32, "image");
    // The bias gathers both constant terms, 12 x 0.3 - 2 / 2 = 2.6.
    const int darkness = tflite::tools::pointwise_conv(b, image, 1,
        {-steepness * 0.299F, -steepness * 0.587F, -steepness * 0.114F}, {steepness * threshold - lean / 2.0F});
    const int leaned = tflite::tools::add(b, darkness, tflite::tools::mul(b, previous, tflite::tools::scalar(b, lean)));
    const int mask = tflite::tools::logistic(b, leaned);
    b.inputs({previous, image});
    b.outputs({mask});
    return b.finish();
}

} // namespace zyk::model_adapters::hair
