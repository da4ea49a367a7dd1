#pragma once

// What the assets need of the renderer, and no more. Each asset registers its
// GPU resources through a gpu_asset_builder when the scene's assets are
// built; the renderer's assets builder implements it
// (render/rak_renderer/assets_builder.hpp), and the scene hands it to the
// asset manager. A segmentation mask also writes its uniform blocks every
// frame, through a gpu_parameter_writer: the render engine, which holds the
// GPU device. The assets and the asset manager know only these two.

#include <zyk/scene/internal/types.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zyk {

class gpu_asset_builder {
public:
    virtual ~gpu_asset_builder() = default;

    // What building and drawing one shader program of sources that hold
    // `code_bytes` of code (outside comments and blank space) in
    // `source_bytes`, to which their macros add `macro_bytes` once expanded,
    // costs the process, at an estimate (the compiled program,
    // or its SPIR-V and the pipeline of its first draw, and the copies of
    // its sources), with the declaration of every parameter that programs
    // declare then: those of the blocks registered and those expected. 0
    // when the builder cannot tell.
    [[nodiscard]] virtual std::size_t program_bytes(
        std::size_t /*code_bytes*/, std::size_t /*macro_bytes*/, std::size_t /*source_bytes*/) const noexcept
    {
        return 0;
    }
    // Parameters that a block will hold once it is registered (those of a
    // material not built yet), and the bytes they take in it, or fewer
    // (negative): programs built before it declare them all the same.
    virtual void expect_parameters(std::ptrdiff_t /*count*/, std::ptrdiff_t /*bytes*/) noexcept {}
    // All the effect's parameters reach the shaders in one uniform block.
    // Refuses (std::length_error: `what`, the parameter and what holds it,
    // and the limit) a parameter of `bytes` that would take them past the
    // largest block of the back end: the blocks registered, the parameters
    // expected and this one. Nothing when the limit is not known.
    virtual void check_parameter_room(const std::string& /*what*/, std::size_t /*bytes*/) const {}

    // Each build operation answers the id of what it registered; the bytes
    // that a description refers to need only live until the call returns.
    // build_parameters refuses (std::length_error) a block that would take
    // the blocks registered past the back end's largest uniform block.
    virtual std::uint32_t build_texture(const texture_description& description) = 0;
    virtual std::uint32_t build_parameters(const uniform_block_description& description) = 0;
    virtual std::uint32_t build_shader(const shader_description& description) = 0;
    virtual std::uint32_t build_pass(const pass_description& description) = 0;
    virtual std::uint32_t build_mesh(const mesh_description& description) = 0;
    virtual std::uint32_t build_face(const face_description& description) = 0;
    virtual std::uint32_t build_morph(const morph_description& description) = 0;

    // The largest side of a texture that the GPU back end makes (0: not
    // known). Pictures and videos larger than it are refused before they
    // are decoded.
    [[nodiscard]] virtual std::uint32_t largest_texture_side() const { return 0; }

protected:
    gpu_asset_builder() = default;
    gpu_asset_builder(const gpu_asset_builder&) = default;
    gpu_asset_builder& operator=(const gpu_asset_builder&) = default;
};

class gpu_parameter_writer {
public:
    virtual ~gpu_parameter_writer() = default;

    // Writes one block (a vec4 or a whole matrix) of a parameter list that
    // build_parameters registered.
    virtual void update_parameters(
        std::uint32_t params_list_id, std::uint32_t block_index, std::span<const std::uint8_t> bytes) = 0;

protected:
    gpu_parameter_writer() = default;
    gpu_parameter_writer(const gpu_parameter_writer&) = default;
    gpu_parameter_writer& operator=(const gpu_parameter_writer&) = default;
};

} // namespace zyk
