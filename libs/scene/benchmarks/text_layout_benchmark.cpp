// Text drawn by the text texture with DejaVu Sans: a long text in a narrow
// texture needs many lines, and the layout looks for their count without
// walking the text once for every count below it. The time per character
// should stay about flat as the text grows.

#include <zyk/scene/internal/assets/text_texture.hpp>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::vector<std::uint8_t>& font()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void long_text_in_a_narrow_texture(benchmark::State& state)
{
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += "words ";
    }
    constexpr std::uint32_t width = 32;
    constexpr std::uint32_t height = 4096;
    std::vector<std::uint8_t> pixels(std::size_t{width} * height);
    for (auto _ : state) {
        zyk::assets::text_texture::render_text(font(), text.data(), text.size(), pixels.data(), width, height, 0);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(long_text_in_a_narrow_texture)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

void caption(benchmark::State& state)
{
    const std::string text = "Hello, world!\nTesmar";
    std::vector<std::uint8_t> pixels(256 * 64);
    for (auto _ : state) {
        zyk::assets::text_texture::render_text(font(), text.data(), text.size(), pixels.data(), 256, 64, 0);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(caption)->Unit(benchmark::kMicrosecond);

} // namespace
