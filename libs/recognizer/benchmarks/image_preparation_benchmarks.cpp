// Preparing a camera frame for a network: crop, colour order and floats.

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void bm_prepare_1280x720_bgr_into_256x256_floats(benchmark::State& state)
{
    std::vector<std::uint8_t> pixels(1280 * 720 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The product is cut to its low byte, so the values step by 7 and wrap: index 36 gives
        // 252, index 37 gives 259, stored as 3.
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    }
    const zyk::full_image_t image(zyk::bpc8_image_t(
        zyk::image_format(1280, 720), zyk::color_plane_vector(std::move(pixels)), zyk::interfaces::pixel_format::bgr));
    // Both buffers hold 256 x 256 x 3 = 196608 elements and are allocated before the loop, so
    // their allocation stays out of the timing.
    std::vector<std::uint8_t> bytes(256 * 256 * 3);
    std::vector<float> floats(256 * 256 * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zyk::nn::helpers::prepare_float_input(image, floats.data(), bytes.data(), 256, 256, 3, 1.0, 0.0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(bm_prepare_1280x720_bgr_into_256x256_floats)->Unit(benchmark::kMicrosecond);

} // namespace
