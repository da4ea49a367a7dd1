#pragma once

// Texture slots of the WebGPU back end. A slot holds one texture of the
// effect (one per entry of rak::fx_resources::textures_): filled by a render
// target that renders into it, by the KTX reader, or by a texture update.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/wgpu/formats.hpp>
#include <zyk/rak/wgpu/handles.hpp>

#include <cstdint>
#include <vector>

namespace rak_wgpu {

struct texture_slot {
    texture_handle texture;
    texture_view_handle view;
    sampler_handle sampler;
    native::texture_format format = native::texture_format::undefined;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Only for textures that are multisampled colour attachments: the
    // multisampled image resolved into `texture`.
    texture_handle msaa_texture;
    texture_view_handle msaa_view;
};

// Texture and view of one image: 2d, one mip level, one layer.
struct texture_image {
    const char* texture_label;
    const char* view_label;
    native::texture_format format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t samples;
    std::uint64_t usage;
    native::texture_aspect aspect = native::texture_aspect::all;
};
void create_texture_image(native::device_t device,
                          const texture_image& image,
                          texture_handle& texture,
                          texture_view_handle& view);

// Transparent black 1 x 1 textures (what WebGPU makes is cleared) for what
// a shader samples without having been given a texture, one per view
// dimension and sample type, and their sampler (nearest filters); each made
// at first use and kept with the effect's resources.
class empty_textures {
public:
    // A float sample type is taken by rgba8unorm, sint by rgba8sint, uint by
    // rgba8uint; a cube is 6 layers.
    [[nodiscard]] native::texture_view_t view(native::device_t device,
                                              native::texture_view_dimension dimension,
                                              native::texture_sample_type sample_type);
    [[nodiscard]] native::sampler_t sampler(native::device_t device);

private:
    struct made {
        native::texture_view_dimension dimension;
        native::texture_sample_type sample_type;
        texture_handle texture;
        texture_view_handle view;
    };
    std::vector<made> m_made;
    sampler_handle m_sampler;
};

// The sampler of a texture description ("tex sampler"). A texture whose
// format cannot be filtered is sampled with nearest filters.
[[nodiscard]] sampler_handle create_texture_sampler(native::device_t device,
                                                    const rak::texture_info& info,
                                                    native::texture_format format);

// New pixels for a slot: re-creates its texture ("dyn_tex") when format or
// size differ, then writes the tightly packed rows. Returns whether the
// texture was re-created. Formats outside the colour attachment mapping
// raise its error; swapchain raises "unknown/unsupported texture color format".
bool update_texture_slot(texture_slot& slot,
                         native::device_t device,
                         native::queue_t queue,
                         rak::attachment_format format,
                         std::uint32_t width,
                         std::uint32_t height,
                         const std::uint8_t* pixels);

} // namespace rak_wgpu
