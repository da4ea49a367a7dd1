#include "video_encoder.hpp"

#include <zyk/testing/temp_folder.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Frames per second of encoding drawn 720 x 1280 pictures (colour conversion
// and MPEG-4 encoding with the derived bit rate), as offline video processing
// does.
void encode_720x1280(benchmark::State& state)
{
    const int width = 720, height = 1280;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
    zyk::testing::temp_folder folder;
    zyk::viewer::video_encoder encoder;
    if (!encoder.open(folder.str() + "/bench.mp4", "mpeg4", width, height, 0.0, 30, 0)) {
        state.SkipWithError("the encoder did not open");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        pixels[static_cast<std::size_t>(frame % 1000) * 4] ^= 0xff; // pictures change a little
        benchmark::DoNotOptimize(encoder.encode_frame(++frame, pixels.data(), 4, 0));
    }
    encoder.finish();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(encode_720x1280)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
