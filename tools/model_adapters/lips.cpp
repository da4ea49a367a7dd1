#include "lips.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

namespace zyk::model_adapters::lips {

std::vector<std::uint8_t> write()
{
    tflite::tools::model_builder b;
    b.description("lips segmentation (a colour rule, not trained): crop and previous output in, lips planes out");
    const int input = b.tensor({1, side, side, 4}, tflite::element_type::float32, "crop_and_previous");
    const int red_minus_green = tflite::tools::pointwise_conv(b, input, 1, {1.0F, -1.0F, 0.0F, 0.0F}, {0.0F});
    // The 1 keeps black pixels away from a division by zero.
    const int brightness = tflite::tools::pointwise_conv(b, input, 1, {1.0F, 1.0F, 1.0F, 0.0F}, {1.0F});
    const int redness = tflite::tools::div(b, red_minus_green, brightness);
    // Both planes at once: the second is logistic(-x) = 1 - logistic(x).
    const int logits = tflite::tools::pointwise_conv(
        b, redness, 2, {steepness, -steepness}, {-steepness * threshold, steepness * threshold});
    const int planes = tflite::tools::logistic(b, logits);
    b.inputs({input});
    b.outputs({planes});
    return b.finish();
}

} // namespace zyk::model_adapters::lips
