#pragma once

// The render targets of the WebGPU back end: one render pass per pass of the
// description, its colour attachments (texture slots, images of its own or
// the frame's main draw texture) and an optional depth attachment.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/wgpu/textures.hpp>

#include <cstdint>
#include <vector>

namespace rak_wgpu {

// One render pass and the images it renders into.
struct render_target {
    // Current size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The pass description: 0 derives a size from the frame size.
    std::uint32_t pass_width = 0;
    std::uint32_t pass_height = 0;
    float scale = 1.f;
    std::uint32_t samples = 1;
    std::vector<native::render_pass_color_attachment> color_attachments;
    native::render_pass_depth_stencil_attachment depth_attachment;
    bool has_depth = false;
    // Images made for attachments without a texture slot: colour attachments
    // in order, then depth.
    std::vector<texture_handle> own_textures;
    std::vector<texture_view_handle> own_views;
    std::vector<native::texture_format> color_formats;
    // The slot of each colour attachment (rak::no_index: an own image or the
    // framebuffer attachment).
    std::vector<std::uint32_t> color_texture_indices;
    native::texture_format depth_format = native::texture_format::undefined;
    std::uint32_t depth_texture_index = rak::no_index;
    // The attachment that renders into the main draw texture, if any.
    std::uint32_t framebuffer_attachment = rak::no_index;

    // Points the attachments at the current images of their slots and the
    // framebuffer attachment at `framebuffer_view`.
    void attach(const std::vector<texture_slot>& textures, native::texture_view_t framebuffer_view);
    // The pass descriptor over the attachments (valid while the target is
    // unchanged).
    [[nodiscard]] native::render_pass_descriptor descriptor() const;
};

// The pass's sample count when the device renders that many samples into
// every attachment format of the pass, else 1: such a pass is drawn
// single-sampled rather than refused (which would leave the whole frame
// undrawn).
[[nodiscard]] std::uint32_t supported_sample_count(native::device_t device, const rak::pass_info& pass);

// The render target of `pass`, with the sample count above.
[[nodiscard]] render_target build_render_target(native::device_t device,
                                                std::uint32_t frame_width,
                                                std::uint32_t frame_height,
                                                const rak::pass_info& pass,
                                                std::vector<texture_slot>& textures);
void resize_render_target(render_target& target,
                          native::device_t device,
                          std::uint32_t frame_width,
                          std::uint32_t frame_height,
                          std::vector<texture_slot>& textures);

} // namespace rak_wgpu
