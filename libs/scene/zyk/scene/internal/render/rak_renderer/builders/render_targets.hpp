#pragma once

// What the renderer's own passes have in common: a texture that only a pass
// writes, a pass with one colour attachment writing such a texture, and the
// render state of full-screen and offscreen drawing.

#include <zyk/scene/internal/types.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace zyk {

class backend_context;

// A texture made by the textures builder without pixels, sized by the pass
// that writes it.
std::uint32_t build_target_texture(backend_context& context, const std::string& name);

// One triangle that covers the whole target: three vec2 positions.
inline constexpr std::array<float, 6> fullscreen_triangle{-1, -1, 3, -1, -1, 3};

struct target_pass {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;
    std::uint32_t samples = 1;
    std::string attachment_name;
    pixel_format_code format = pixel_format_code::rgba8;
    zyk::load_operation load = zyk::load_operation::clear;
    std::array<float, 4> clear_color{0, 0, 0, 1};
    // invalid_id: the attachment has no texture.
    std::uint32_t texture_id = invalid_id;
};

// A pass of one colour attachment (stored) and no depth.
[[nodiscard]] pass_description describe_target_pass(const target_pass& pass);

// A shader of the renderer: blending off, no depth, colour written.
[[nodiscard]] shader_description describe_builtin_shader(std::string name, std::string vertex_source,
    std::string fragment_source, bool back_faces);

} // namespace zyk
