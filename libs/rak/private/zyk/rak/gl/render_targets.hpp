#pragma once

// The render targets of the OpenGL back end: one framebuffer per pass with up
// to four colour attachments and an optional depth attachment, each a
// renderbuffer of its own (multisampled when asked) or a texture that shaders
// can sample afterwards.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/gl/handles.hpp>
#include <zyk/rak/gl/resources.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace rak_gl {

namespace pass_flag {
// Bits 0-3: clear colour attachment i when the pass begins.
inline constexpr std::uint32_t clear_depth = 1u << 4;
// Bits 5-8: invalidate colour attachment i when the pass is left.
inline constexpr std::uint32_t invalidate_color0 = 1u << 5;
inline constexpr std::uint32_t invalidate_depth = 1u << 9;
} // namespace pass_flag

inline constexpr std::size_t max_color_attachments = 4;

struct render_target {
    framebuffer_handle framebuffer;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pass_flags = 0;
    std::array<std::array<float, 4>, max_color_attachments> clear_colors{};
    float clear_depth = 0.f;
    // The pass description's size rules.
    std::uint32_t width_rule = 0;
    std::uint32_t height_rule = 0;
    float scale = 0.f;
    std::uint32_t samples = 0;
    std::array<texture_handle, max_color_attachments> color_textures;
    std::array<renderbuffer_handle, max_color_attachments> color_renderbuffers;
    texture_handle depth_texture;
    renderbuffer_handle depth_renderbuffer;
    std::array<GLenum, max_color_attachments> color_formats{};
    GLenum depth_format = 0;
};

// Builds a target from its pass; attachment textures are recorded in their
// slots. Refusals are std::runtime_error with the bare message.
void create_target(render_target& target,
                   std::uint32_t frame_width,
                   std::uint32_t frame_height,
                   const rak::pass_info& pass,
                   const std::vector<rak::texture_info>& textures,
                   std::vector<texture>& slots);

// The texture slots a pass renders into, colour attachments first.
[[nodiscard]] std::vector<std::uint32_t> texture_attachments(const rak::pass_info& pass);
// Whether `name` is one of the target's attachment textures.
[[nodiscard]] bool makes_texture(const render_target& target, GLuint name);
// Follows a new frame size: a frame-relative target whose size changes is
// reallocated and cleared to its clear values.
void resize_target(render_target& target, std::uint32_t frame_width, std::uint32_t frame_height);

// Binds the target for drawing, covers it with the viewport and clears the
// attachments whose load operation asks for it.
void begin_pass(const render_target& target);

// Invalidates the attachments whose store operation is discard; the target
// is bound for drawing.
void end_pass(const render_target& target);

} // namespace rak_gl
