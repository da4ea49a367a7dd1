// One frame of a three-pass effect at 720x1280 on the WebGPU back end: a new
// camera picture uploaded, a half-size pass, a full-size pass and the frame
// pass, then the frame read back. Needs an X display (scripts/xvfb.sh).

#include "../tests/wgpu/wgpu_window.hpp"

#include <zyk/rak/zyk_fx_gpu.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Size of the frame and of the camera picture; the window's own size is separate.
constexpr std::uint32_t width = 720;
constexpr std::uint32_t height = 1280;

// Reads a whole compiled shader as raw bytes. Binary mode keeps the bytes unchanged, and a file
// that cannot be opened throws instead of yielding an empty shader.
std::string spirv(const std::string& name)
{
    std::ifstream file(std::string(ZYK_WGPU_TEST_SPIRV_DIR) + "/" + name + ".spv", std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing shader " + name);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Describes a pass with one colour attachment. The frame pass uses the swapchain format and
// rak::no_index, as it writes to none of the effect's textures.
rak::pass_info pass(float scale, rak::attachment_format format, std::uint32_t texture)
{
    rak::pass_info p;
    p.scale_ = scale;
    rak::attachment_info a;
    a.format_ = format;
    a.texture_idx_ = texture;
    p.color_attachments_ = {a};
    return p;
}

// Camera picture (texture 0) -> half-size pass (texture 1) -> full-size pass
// (texture 2) -> the frame.
rak::fx_resources three_passes()
{
    rak::fx_resources r;
    r.textures_.resize(3);
    for (auto& t : r.textures_) {
        t.min_filter_ = rak::filter::linear;
        t.mag_filter_ = rak::filter::linear;
    }
    r.passes_ = {pass(0.5f, rak::attachment_format::rgba8, 1), pass(1.f, rak::attachment_format::rgba8, 2),
                 pass(1.f, rak::attachment_format::swapchain, rak::no_index)};
    // Shader i samples texture i and is drawn in pass i, which writes texture i + 1, except that
    // the last pass writes the frame. All three use the same code and differ only in their source.
    for (std::uint32_t source = 0; source < 3; ++source) {
        rak::shader_info s;
        s.name_ = "copy " + std::to_string(source);
        s.vertex_code_ = spirv("position.vert");
        s.fragment_code_ = spirv("sample.frag");
        s.sampler_textures_ = {{"source", {source}, false, 0}};
        r.shaders_.push_back(s);
    }
    rak::vertex_source quad;
    // Two triangles covering clip space from -1 to 1. Six vertices of one float2 each make 12
    // floats, or 48 bytes, and the drawable's count of 6 must match.
    const float xy[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    quad.static_data_.resize(sizeof(xy));
    std::memcpy(quad.static_data_.data(), xy, sizeof(xy));
    quad.static_attributes_ = {rak::attrib_type::float2};
    r.vertex_sources_ = {quad};
    r.drawables_ = {{0, rak::no_index, 6, 0}};
    return r;
}

void wgpu_frame_with_read_back(benchmark::State& state)
{
    // Declared before the device, which is created with its handle, so the window is destroyed
    // after the device.
    rak_wgpu::testing::test_window window(64, 64);
    auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::wgpu, width, height, three_passes(), window.handle());
    // The passes must run in this order, since each samples what the one before it has written.
    const std::vector<rak::render_command> commands{
        {1, rak::command_type::begin_pass, 0, 0, rak::no_index}, {1, rak::command_type::draw, 0, 0, 0},
        {1, rak::command_type::begin_pass, 0, 1, rak::no_index}, {1, rak::command_type::draw, 1, 0, 0},
        {1, rak::command_type::begin_pass, 0, 2, rak::no_index}, {1, rak::command_type::draw, 2, 0, 0},
    };
    std::vector<std::uint8_t> camera(std::size_t{width} * height * 4, 128);
    std::vector<std::uint8_t> frame(camera.size());
    for (auto _ : state) {
        // Changes one byte so that no upload repeats the one before it. The value wraps from 255
        // to 0.
        camera[0] = static_cast<std::uint8_t>(camera[0] + 1);
        device->update_texture(0, rak::attachment_format::rgba8, width, height, camera.data());
        // Drawing and read-back are timed together with the upload above.
        device->draw_and_read_pixels(commands, 1, frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(wgpu_frame_with_read_back)->Unit(benchmark::kMillisecond);

// The read-back alone: the drawn frame copied out as RGBA.
void wgpu_read_back(benchmark::State& state)
{
    rak_wgpu::testing::test_window window(64, 64);
    auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::wgpu, width, height, three_passes(), window.handle());
    // The last pass alone is enough to have a frame to copy. Texture 2 has not been drawn by then,
    // so the picture itself carries no meaning here.
    const std::vector<rak::render_command> commands{
        {1, rak::command_type::begin_pass, 0, 2, rak::no_index},
        {1, rak::command_type::draw, 2, 0, 0},
    };
    // Outside the loop, so that only read_pixels() is timed; each iteration reads the same frame
    // again.
    device->draw(commands, 1, false);
    std::vector<std::uint8_t> frame(std::size_t{width} * height * 4);
    for (auto _ : state) {
        device->read_pixels(frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
    // Counts 720 * 1280 * 4 = 3686400 bytes for each iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(wgpu_read_back)->Unit(benchmark::kMillisecond);

} // namespace
