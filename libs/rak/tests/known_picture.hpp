#pragma once

// The known picture both back ends draw: two passes, a dynamic texture,
// uniforms and a mesh. Pass 0 (4x4, rendered into texture 1) is cleared blue
// and gets a quad over its left half coloured by vertex colour x tint. Pass 1
// (the 8x4 frame) shows the dynamic texture in its top half and pass 0 plus
// `add` in its bottom half. Only the shader texts and the frame's attachment
// format differ between the back ends: OpenGL shows the last pass of the
// frame, WebGPU what was rendered into its swapchain attachment.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/zyk_fx_gpu.hpp>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace rak_test {

struct known_picture_shaders {
    // Takes the vertex colour at location 0 and the position at location 1.
    std::string mesh_vertex;
    // Vertex colour x tint.
    std::string mesh_fragment;
    // A full-screen triangle of three vertices without vertex buffers.
    std::string compose_vertex;
    // Samplers "picture" (texture 0) and "first_pass" (texture 1).
    std::string compose_fragment;
};

// The OpenGL texts.
inline known_picture_shaders gl_known_picture_shaders()
{
    const std::string block =
        "layout(std140, binding = 0) uniform rak_global { vec4 tint; mat4 unused; vec4 add; };\n";
    return {R"(#version 430 core
layout(location = 0) in vec4 vertex_color;
layout(location = 1) in vec2 position;
out vec4 c;
void main() { c = vertex_color; gl_Position = vec4(position, 0.0, 1.0); }
)",
            "#version 430 core\n" + block + "in vec4 c; out vec4 color; void main() { color = c * tint; }\n",
            R"(#version 430 core
out vec2 uv;
void main() {
    const vec2 p[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(p[gl_VertexID], 0.0, 1.0);
    uv = p[gl_VertexID] * 0.5 + 0.5;
}
)",
            "#version 430 core\n" + block + R"(
uniform sampler2D picture;
uniform sampler2D first_pass;
in vec2 uv;
out vec4 color;
void main() {
    if (gl_FragCoord.y >= 2.0) color = texture(picture, uv);
    else color = texture(first_pass, uv) + add;
}
)"};
}

inline rak::fx_resources known_picture(const known_picture_shaders& shaders,
                                       rak::attachment_format frame_format = rak::attachment_format::rgba8)
{
    const auto attachment = [](std::uint32_t texture_idx, std::array<float, 4> clear) {
        rak::attachment_info a;
        a.format_ = rak::attachment_format::rgba8;
        std::copy(clear.begin(), clear.end(), a.clear_value_);
        a.texture_idx_ = texture_idx;
        return a;
    };
    const auto shader = [](std::string name, std::string vertex, std::string fragment) {
        rak::shader_info s;
        s.name_ = std::move(name);
        s.vertex_code_ = std::move(vertex);
        s.fragment_code_ = std::move(fragment);
        return s;
    };

    rak::fx_resources r;
    r.textures_.resize(2); // 0 dynamic, 1 attachment of pass 0; both nearest
    rak::pass_info first;
    first.width_ = 4;
    first.height_ = 4;
    first.color_attachments_ = {attachment(1, {0, 0, 1, 1})};
    r.passes_.push_back(first);
    rak::pass_info frame;
    frame.scale_ = 1.f;
    frame.color_attachments_ = {attachment(rak::no_index, {0, 0, 0, 1})};
    frame.color_attachments_[0].format_ = frame_format;
    r.passes_.push_back(frame);

    r.shaders_.push_back(shader("mesh", shaders.mesh_vertex, shaders.mesh_fragment));
    auto compose = shader("compose", shaders.compose_vertex, shaders.compose_fragment);
    compose.sampler_textures_ = {{"picture", {0}, false, 0}, {"first_pass", {1}, false, 0}};
    r.shaders_.push_back(compose);

    rak::vertex_source mesh;
    mesh.dynamic_attributes_ = {rak::attrib_type::ubyte4_norm};
    mesh.dynamic_vb_size_ = 4 * 4;
    mesh.static_attributes_ = {rak::attrib_type::float2};
    const float positions[] = {-1, -1, 0, -1, 0, 1, -1, 1};
    mesh.static_data_.resize(sizeof(positions));
    std::memcpy(mesh.static_data_.data(), positions, sizeof(positions));
    r.vertex_sources_.push_back(mesh);

    rak::index_source quad;
    const std::uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    quad.data_.resize(sizeof(indices));
    std::memcpy(quad.data_.data(), indices, sizeof(indices));
    r.index_sources_.push_back(quad);

    r.drawables_.push_back({0, 0, 6, 0});
    r.drawables_.push_back({rak::no_index, rak::no_index, 3, 0});
    r.parameters_ = {{"tint", rak::parameter_type::vec4},
                     {"unused", rak::parameter_type::mat4},
                     {"add", rak::parameter_type::vec4}};
    return r;
}

// The part of the known picture a device is made from when it takes the rest
// later (add_resources): both textures, pass 0 with its mesh, and the first
// parameter.
inline rak::fx_resources known_picture_start(const rak::fx_resources& whole)
{
    rak::fx_resources start = whole;
    start.passes_.resize(1);
    start.shaders_.resize(1);
    start.drawables_.resize(1);
    start.parameters_.resize(1);
    return start;
}

// The known picture with a third texture made later, a candidate of the
// compose shader's "picture" sampler.
inline rak::fx_resources known_picture_with_late_texture(const rak::fx_resources& whole)
{
    rak::fx_resources later = whole;
    later.textures_.emplace_back();
    later.shaders_[1].sampler_textures_[0].textures_.push_back(2);
    return later;
}

// A blue and a white texel for the late texture.
inline void feed_late_texture(zyk::rak::fx_gpu& device)
{
    const std::uint8_t texels[] = {0, 0, 255, 255, 255, 255, 255, 255};
    device.update_texture(2, rak::attachment_format::rgba8, 2, 1, texels);
    device.set_shader_texture(1, 0, 1);
}

// The frame's inputs: a red and a green texel, white vertices, tint magenta,
// add green.
inline void feed_known_picture(zyk::rak::fx_gpu& device)
{
    const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255};
    device.update_texture(0, rak::attachment_format::rgba8, 2, 1, texels);
    const std::vector<std::uint8_t> white(16, 255);
    device.update_vertex_buffer(0, white.data());
    const float tint[4] = {1, 0, 1, 1};
    const float add[4] = {0, 1, 0, 0};
    device.update_parameters(0, reinterpret_cast<const std::uint8_t*>(tint));
    device.update_parameters(2, reinterpret_cast<const std::uint8_t*>(add));
}

// The commands of the frame: pass 0 with the mesh, then the frame composed.
inline std::vector<rak::render_command> known_picture_commands()
{
    return {{~0ull, rak::command_type::begin_pass, 0, 0, rak::no_index},
            {~0ull, rak::command_type::draw, 0, 0, 0},
            {~0ull, rak::command_type::begin_pass, 0, 1, rak::no_index},
            {~0ull, rak::command_type::draw, 1, 1, 0}};
}

// The RGBA8 texel of the 8x4 picture at (x, y), top row first: red and green
// texels on top (blue and white with the late texture), pass 0 (white x
// magenta over blue) plus green below.
inline std::array<std::uint8_t, 4> known_picture_texel(std::uint32_t x, std::uint32_t y, bool late_texture = false)
{
    if (y < 2 && late_texture) {
        return x < 4 ? std::array<std::uint8_t, 4>{0, 0, 255, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    }
    if (y < 2) {
        return x < 4 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 255, 0, 255};
    }
    return x < 4 ? std::array<std::uint8_t, 4>{255, 255, 255, 255} : std::array<std::uint8_t, 4>{0, 255, 255, 255};
}

} // namespace rak_test
