#pragma once

// What the assets need of the renderer, and no more: each asset registers
// its GPU resources through the build operations when the scene's assets are
// built, and a segmentation mask writes its uniform blocks every frame. The
// render engine implements it (render/render_engine.hpp); the assets and the
// asset manager know only this.

#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <span>

namespace zyk {

class gpu_asset_builder {
public:
    virtual ~gpu_asset_builder() = default;

    // Each build operation answers the id of what it registered; the bytes
    // that a description refers to need only live until the call returns.
    virtual std::uint32_t build_texture(const texture_description& description) = 0;
    virtual std::uint32_t build_parameters(const uniform_block_description& description) = 0;
    virtual std::uint32_t build_shader(const shader_description& description) = 0;
    virtual std::uint32_t build_pass(const pass_description& description) = 0;
    virtual std::uint32_t build_mesh(const mesh_description& description) = 0;
    virtual std::uint32_t build_face(const face_description& description) = 0;
    virtual std::uint32_t build_morph(const morph_description& description) = 0;

    // Writes one block (a vec4 or a whole matrix) of a parameter list.
    virtual void update_parameters(
        std::uint32_t params_list_id, std::uint32_t block_index, std::span<const std::uint8_t> bytes) = 0;

protected:
    gpu_asset_builder() = default;
    gpu_asset_builder(const gpu_asset_builder&) = default;
    gpu_asset_builder& operator=(const gpu_asset_builder&) = default;
};

} // namespace zyk
