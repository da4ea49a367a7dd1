#include "lips.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <algorithm>
#include <cstddef>

namespace zyk::model_adapters::lips {

float window_penalty(int x, int y)
{
    constexpr float centre = static_cast<float>(side) / 2.0F;
    const float dx = (static_cast<float>(x) + 0.5F - centre) / window_x;
    const float dy = (static_cast<float>(y) + 0.5F - centre) / window_y;
    return window_drop * std::max(0.0F, dx * dx + dy * dy - 1.0F);
}

std::vector<std::uint8_t> write()
{
    namespace t = tflite::tools;
    t::model_builder b;
    b.description("lips segmentation (a colour rule, not trained): crop and previous output in, lips planes out");
    const int input = b.tensor({1, side, side, 4}, tflite::element_type::float32, "crop_and_previous");
    // Lean and warmth at once, as channels 0 and 1.
    const int leanings
        = t::pointwise_conv(b, input, 2, {1.0F, -2.0F, 1.0F, 0.0F, 1.0F, 0.0F, -1.0F, 0.0F}, {0.0F, 0.0F});
    const int brightness = t::pointwise_conv(b, input, 1, {1.0F, 1.0F, 1.0F, 0.0F}, {darkness});
    const int ratios = t::div(b, leanings, brightness);
    // The window lowers the lean's logit: a constant added to channel 0.
    std::vector<float> window(static_cast<std::size_t>(side * side * 2), 0.0F);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            window[static_cast<std::size_t>((y * side + x) * 2)] = -window_penalty(x, y);
        }
    }
    const int logits = t::add(b,
        t::pointwise_conv(
            b, ratios, 2, {steepness, 0.0F, 0.0F, steepness}, {-steepness * threshold, -steepness * warmth_threshold}),
        b.constant({1, side, side, 2}, window));
    const int odds = t::logistic(b, logits);
    const int lips_plane = t::mul(
        b, t::slice(b, odds, {0, 0, 0, 0}, {1, side, side, 1}), t::slice(b, odds, {0, 0, 0, 1}, {1, side, side, 2}));
    // Both planes at once: lips and 1 - lips.
    const int planes = t::pointwise_conv(b, lips_plane, 2, {1.0F, -1.0F}, {0.0F, 1.0F});
    b.inputs({input});
    b.outputs({planes});
    return b.finish();
}

} // namespace zyk::model_adapters::lips
