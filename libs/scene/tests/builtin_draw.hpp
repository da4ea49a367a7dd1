#pragma once

// A built-in material made by the whole shader pipeline (header, SDK include
// files, and for WebGPU the SPIR-V compiler) drawn by a real GPU device: the
// include files' bindings and locations and the header's uniform block must
// match what each back end binds. The OpenGL and WebGPU test programs draw
// the same frames and expect the same pictures.

#include "shader_pipeline_fixture.hpp"

#include <zyk/rak/zyk_fx_gpu.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zyk::testing::camera_draw {

inline constexpr std::uint32_t size = 4;

// The camera material over the full-screen triangle into the frame: shader
// 0 is its YUV program, shader 1 its RGBA program (built with the variant
// define). The samplers tex_y, tex_uv and tex_rgb take textures 0, 1 and 2
// in both.
inline ::rak::fx_resources camera_frame(zyk::backend_context_type backend, bool capture_log = true)
{
    zyk::testing::shader_pipeline pipeline(backend, capture_log);
    pipeline.add_scene_lists();
    pipeline.fx.textures_.resize(3);

    zyk::pass_description frame;
    frame.name = "frame";
    zyk::attachment_description colour;
    colour.format = backend == zyk::backend_context_type::wgpu ? zyk::pixel_format_code::swapchain
                                                          : zyk::pixel_format_code::rgba8;
    frame.color_attachments = {colour};
    zyk::passes_builder(pipeline.fx, pipeline.manager, pipeline.context).build(frame);

    for (const bool rgba : {false, true}) {
        const auto [vertex, fragment] = pipeline.process_builtin(zyk::testing::builtin_materials[0], rgba);
        ::rak::shader_info shader;
        shader.name_ = rgba ? "camera rgba" : "camera yuv";
        shader.vertex_code_ = vertex;
        shader.fragment_code_ = fragment;
        shader.sampler_textures_ = {{"tex_y", {0}, false, 0}, {"tex_uv", {1}, false, 0}, {"tex_rgb", {2}, false, 0}};
        pipeline.fx.shaders_.push_back(shader);
    }

    const auto triangle = zyk::asset_manager::make_full_screen_triangle(false);
    ::rak::vertex_source source;
    source.static_attributes_ = {::rak::attrib_type::float2};
    source.static_data_.assign(triangle.vertices.bytes.begin(), triangle.vertices.bytes.end());
    pipeline.fx.vertex_sources_.push_back(source);
    pipeline.fx.drawables_.push_back({0, ::rak::no_index, 3, 0});
    return pipeline.fx;
}

// Index of a parameter of the camera material by name.
inline std::uint32_t parameter(const ::rak::fx_resources& fx, const std::string& name)
{
    for (std::uint32_t i = 0; i < fx.parameters_.size(); ++i) {
        if (fx.parameters_[i].name_ == name) {
            return i;
        }
    }
    ADD_FAILURE() << name;
    return 0;
}

// Two frames: an RGBA camera picture (red, green over blue, white) drawn by
// the RGBA program, then a mid-grey YUV picture drawn by the YUV program,
// each with the other format's texture holding something else. Returns both
// read-backs, top row first.
inline std::array<std::vector<std::uint8_t>, 2> draw_frames(zyk::rak::fx_gpu& device, const ::rak::fx_resources& fx)
{
    const auto set = [&](const char* name, std::array<float, 4> value) {
        device.update_parameters(parameter(fx, name), reinterpret_cast<const std::uint8_t*>(value.data()));
    };
    const std::uint8_t y = 128;
    const std::uint8_t uv[2] = {128, 128};
    const std::uint8_t rgb[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    device.update_texture(0, ::rak::attachment_format::r8, 1, 1, &y);
    device.update_texture(1, ::rak::attachment_format::rg8, 1, 1, uv);
    device.update_texture(2, ::rak::attachment_format::rgba8, 2, 2, rgb);
    set("zyk_camera_orientation", {1, 0, 0, 1});
    set("zyk_camera_scale", {1, 0, 0, 1});

    std::array<std::vector<std::uint8_t>, 2> frames;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint32_t shader = i == 0 ? 1 : 0;
        const std::vector<::rak::render_command> commands{
            {~0ull, ::rak::command_type::begin_pass, 0, 0, ::rak::no_index},
            {~0ull, ::rak::command_type::draw, shader, 0, 0}};
        set("zyk_rgba_camera", {i == 0 ? 1.f : 0.f, 0, 0, 1});
        frames[i].resize(size * size * 4);
        device.draw_and_read_pixels(commands, ~0ull, frames[i].data());
    }
    return frames;
}

inline std::array<int, 4> texel(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y)
{
    const auto* p = &pixels[(std::size_t{y} * size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

inline void expect_camera_frames(const std::array<std::vector<std::uint8_t>, 2>& frames, const char* backend)
{
    SCOPED_TRACE(backend);
    // The picture's first row lies at the bottom of the frame.
    EXPECT_EQ(texel(frames[0], 0, 3), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(texel(frames[0], 3, 3), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(texel(frames[0], 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(texel(frames[0], 3, 0), (std::array<int, 4>{255, 255, 255, 255}));
    for (const auto& [x, y] : {std::pair{0u, 0u}, {2u, 1u}, {3u, 3u}}) {
        const auto grey = texel(frames[1], x, y);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(grey[static_cast<std::size_t>(c)], 128, 2) << x << "," << y;
        }
        EXPECT_EQ(grey[3], 255);
    }
}

} // namespace zyk::testing::camera_draw
