// Wrapping a camera-sized picture as KTX: rows that need no padding are
// copied in one piece, padded rows one by one.

#include <zyk/scene/internal/render/rak_renderer/misc/ktx_conversion.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void convert(benchmark::State& state, zyk::pixel_format_code format, std::uint32_t width, std::uint32_t height)
{
    zyk::ktx_meta meta;
    meta.pixel_format = format;
    meta.width = width;
    meta.height = height;
    const std::vector<std::uint8_t> pixels(std::size_t{width} * height * zyk::ktx_bytes_per_pixel(format), 0x5A);
    for (auto _ : state) {
        auto file = zyk::convert_to_ktx(pixels.data(), pixels.size(), meta);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

void ktx_rgba8_1280x720(benchmark::State& state)
{
    convert(state, zyk::pixel_format_code::rgba8, 1280, 720);
}
void ktx_r8_padded_1279x720(benchmark::State& state)
{
    convert(state, zyk::pixel_format_code::r8, 1279, 720);
}

BENCHMARK(ktx_rgba8_1280x720);
BENCHMARK(ktx_r8_padded_1279x720);

} // namespace
