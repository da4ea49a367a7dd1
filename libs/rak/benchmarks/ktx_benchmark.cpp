// Software decoding of a KTX file for WebGPU: one 1024x1024 level of ETC2
// RGBA8 (EAC alpha) and of EAC R11, decoded and handed to a queue write.

#include <zyk/rak/wgpu/ktx.hpp>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Builds a one-level file in memory: identifier, header words, data size, then the blocks. The
// size must be a multiple of 4, as blocks cover 4x4 pixels: 1024 gives 256 * 256 blocks, or
// 1048576 bytes at 16 bytes each.
std::vector<std::uint8_t> ktx_file(std::uint32_t gl_internal_format, std::uint32_t size, std::size_t block_size)
{
    std::vector<std::uint8_t> file = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    const std::uint32_t data_size = (size / 4) * (size / 4) * static_cast<std::uint32_t>(block_size);
    for (std::uint32_t v : {0x04030201u, 0u, 1u, 0u, gl_internal_format, 0u, size, size, 0u, 0u, 1u, 1u, 0u,
                            data_size}) {
        for (int i = 0; i < 4; ++i) {
            // Low byte first, so 0x04030201 is stored as 01 02 03 04 on any host.
            file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    // The fixed seed gives the same blocks on every run, which keeps timings comparable.
    std::mt19937 random(1);
    for (std::uint32_t i = 0; i < data_size; ++i) {
        file.push_back(static_cast<std::uint8_t>(random()));
    }
    return file;
}

void decode_file(benchmark::State& state, std::uint32_t gl_internal_format, std::size_t block_size)
{
    const auto file = ktx_file(gl_internal_format, 1024, block_size);
    for (auto _ : state) {
        // A new reader each time, so parsing the header is timed along with decoding.
        rak_wgpu::ktx_texture_reader reader(file.data(), file.size());
        reader.for_each_layer([](const rak_wgpu::ktx_layer_data& layer) { benchmark::DoNotOptimize(layer.data[0]); });
    }
    // Items are pixels here, not files.
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}

void etc2_rgba8_1024(benchmark::State& state) { decode_file(state, 0x9278, 16); }
void eac_r11_1024(benchmark::State& state) { decode_file(state, 0x9270, 8); }

BENCHMARK(etc2_rgba8_1024)->Unit(benchmark::kMillisecond);
BENCHMARK(eac_r11_1024)->Unit(benchmark::kMillisecond);

} // namespace
