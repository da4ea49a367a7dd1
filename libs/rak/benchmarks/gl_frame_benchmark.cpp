// One frame of a four-pass effect at 720x1280 on the OpenGL back end, with
// read-back. Needs an X display (scripts/xvfb.sh).

#include <zyk/rak/zyk_fx_gpu.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/gl_shaders.hpp>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Size of the final frame; the camera picture has the same size, and passes scale from it.
constexpr std::uint32_t width = 720;
constexpr std::uint32_t height = 1280;

using zyk::testing::fullscreen_vertex;

// Wraps the statements of a main() in the declarations the effect's shaders share. The members of
// the uniform block stand in the same order as the parameters in four_passes(); keep the two lists
// in step.
std::string fragment(const std::string& body)
{
    return "#version 430 core\n"
           "layout(std140, binding = 0) uniform rak_global { vec4 tint; mat4 transform; vec4 params; };\n"
           "uniform sampler2D source;\nin vec2 uv;\nout vec4 color;\nvoid main() { " +
           body + " }\n";
}

// Describes a shader whose one sampler, "source", reads the texture with the given index. The name
// must match the sampler declared by fragment().
rak::shader_info shader(const char* name, const std::string& body, std::uint32_t texture, rak::blend_mode blend)
{
    rak::shader_info s;
    s.name_ = name;
    s.vertex_code_ = fullscreen_vertex;
    s.fragment_code_ = fragment(body);
    s.blend_ = blend;
    s.sampler_textures_ = {{"source", {texture}, false, 0}};
    return s;
}

// Describes a pass with one RGBA8 colour attachment. The texture index names the output that later
// passes can sample; rak::no_index marks the final pass, which writes to none of the effect's
// textures.
rak::pass_info pass(float scale, std::uint32_t texture)
{
    rak::pass_info p;
    p.scale_ = scale;
    rak::attachment_info a;
    a.format_ = rak::attachment_format::rgba8;
    a.texture_idx_ = texture;
    p.color_attachments_ = {a};
    return p;
}

// Camera picture -> half-size blur -> full-size combine -> blended overlay
// on the final pass.
rak::fx_resources four_passes()
{
    rak::fx_resources r;
    r.textures_.resize(4); // 0 the camera picture, 1-3 pass outputs
    for (auto& t : r.textures_) {
        t.min_filter_ = rak::filter::linear;
        t.mag_filter_ = rak::filter::linear;
    }
    // Each of the first three passes writes the texture that the next one samples: 1, then 2 at
    // 360x640, then 3.
    r.passes_ = {pass(1.f, 1), pass(0.5f, 2), pass(1.f, 3), pass(1.f, rak::no_index)};
    // Draw commands pick shaders by their position in this list, so reordering it changes what the
    // commands draw. With the benchmark's input of 128 in each channel, the camera shader gives
    // about (128, 115, 102, 128), the blur leaves a flat picture as it is, and the combine step
    // moves it a fifth of the way to white, about (153, 143, 133, 153).
    r.shaders_ = {
        shader("camera", "color = texture(source, uv) * tint;", 0, rak::blend_mode::off),
        shader("blur",
               "vec2 d = params.xy; color = 0.25 * (texture(source, uv + d) + texture(source, uv - d) +"
               " texture(source, uv + vec2(d.x, -d.y)) + texture(source, uv - vec2(d.x, -d.y)));",
               1, rak::blend_mode::off),
        shader("combine", "color = mix(texture(source, uv), vec4(1.0), 0.2);", 2, rak::blend_mode::off),
        shader("present", "color = texture(source, (transform * vec4(uv, 0.0, 1.0)).xy);", 3, rak::blend_mode::off),
        shader("overlay", "color = vec4(uv, 0.5, 0.3);", 3, rak::blend_mode::alpha),
    };
    // Three vertices with no vertex source: the positions have to come from the vertex shader.
    rak::drawable triangle;
    triangle.count_ = 3;
    r.drawables_ = {triangle};
    r.parameters_ = {{"tint", rak::parameter_type::vec4},
                     {"transform", rak::parameter_type::mat4},
                     {"params", rak::parameter_type::vec4}};
    return r;
}

void gl_four_pass_frame_with_read_back(benchmark::State& state)
{
    // The context has to be current before the entry points are loaded and the device is created.
    zyk::testing::gl_context::current();
    if (zyk::gl::load_gl() == 0) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::opengl, width, height, four_passes());
    std::vector<std::uint8_t> camera(std::size_t{width} * height * 4, 128);
    const float tint[4] = {1.f, 0.9f, 0.8f, 1.f};
    const float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // One texel of the full-size picture, 1/720 by 1/1280, which the blur uses as its sampling
    // offset.
    const float params[4] = {1.f / width, 1.f / height, 0, 0};
    // The first argument is the position in parameters_: 0 tint, 1 transform, 2 params. Each array
    // must hold the whole value, 4 floats for a vec4 and 16 for a mat4.
    device->update_parameters(0, reinterpret_cast<const std::uint8_t*>(tint));
    device->update_parameters(1, reinterpret_cast<const std::uint8_t*>(transform));
    device->update_parameters(2, reinterpret_cast<const std::uint8_t*>(params));

    using rak::command_type;
    // Each begin_pass opens the pass that the draws after it go to. The last pass gets two draws,
    // and their order matters: the overlay blends over what "present" has drawn.
    const std::vector<rak::render_command> commands = {
        {1, command_type::begin_pass, 0, 0, rak::no_index}, {1, command_type::draw, 0, 0, 0},
        {1, command_type::begin_pass, 0, 1, rak::no_index}, {1, command_type::draw, 1, 0, 0},
        {1, command_type::begin_pass, 0, 2, rak::no_index}, {1, command_type::draw, 2, 0, 0},
        {1, command_type::begin_pass, 0, 3, rak::no_index}, {1, command_type::draw, 3, 0, 0},
        {1, command_type::draw, 4, 0, 1},
    };
    std::vector<std::uint8_t> frame(std::size_t{width} * height * 4);
    for (auto _ : state) {
        // The upload is inside the loop, so its cost counts towards the frame time.
        device->update_texture(0, rak::attachment_format::rgba8, width, height, camera.data());
        device->draw_and_read_pixels(commands, 1, frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(gl_four_pass_frame_with_read_back)->Unit(benchmark::kMillisecond);

// The read-back alone: the drawn frame copied out, top row first.
void gl_read_back(benchmark::State& state)
{
    zyk::testing::gl_context::current();
    if (zyk::gl::load_gl() == 0) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::opengl, width, height, four_passes());
    using rak::command_type;
    // Draws only the overlay in the final pass. Its shader body never reads "source", so the
    // earlier passes need not have run.
    const std::vector<rak::render_command> commands = {
        {1, command_type::begin_pass, 0, 3, rak::no_index},
        {1, command_type::draw, 4, 0, 1},
    };
    // Drawn once, before the loop, so that the iterations time read_pixels() and not the drawing.
    device->draw(commands, 1, false);
    std::vector<std::uint8_t> frame(std::size_t{width} * height * 4);
    for (auto _ : state) {
        device->read_pixels(frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
    // Each iteration copies 720 * 1280 * 4 = 3686400 bytes, which gives the throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(gl_read_back)->Unit(benchmark::kMillisecond);

} // namespace
