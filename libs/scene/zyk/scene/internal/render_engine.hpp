#pragma once

#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/scene/internal/scene_updater.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/data.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zyk {

class render_list;
class scene;

// What the scene needs of the renderer: the scene sets rendering up once and
// draws its render list every frame, and the updaters push changed data
// through the set and update operations. The assets know only the narrow
// faces of gpu_asset_builder.hpp: they register through the engine's asset
// builder, and a segmentation mask writes its blocks through the engine as a
// gpu_parameter_writer.
// The engines themselves live in render/ and include the scene; the scene
// includes only this header.
class render_engine
    : public logged_object
    , public gpu_parameter_writer {
public:
    using updater_list = std::vector<std::unique_ptr<scene_updater>>;
    // Width, height and two values that callers set to 1.
    using extent = std::array<std::uint32_t, 4>;

    render_engine();
    render_engine(size fx_size, size surface_size);
    ~render_engine() override;

    // The engine of the given back end: the first size is the fx size, the
    // second the surface size. WebGL 1 raises "cannot create WebGL1 backend
    // on current platfrorm."; a value outside the three raises too.
    [[nodiscard]] static std::unique_ptr<render_engine> create(
        size fx_size, size surface_size, interfaces::render_backend_type backend);

    // The window surface or framebuffer that the picture is presented to.
    virtual void set_surface_size(size surface_size);
    // The effect's own frame: render targets, read-back and projection. A
    // size with a side of 0 is ignored.
    virtual void set_fx_size(size fx_size);

    // Encodes and executes the render list (null: nothing to draw).
    virtual void draw(render_list* list) = 0;
    // Draws, then copies the fx-size RGBA picture into `destination`, which
    // holds at least fx width x height x 4 bytes.
    virtual void draw_and_read_pixels(render_list* list, std::uint8_t* destination) = 0;
    // Copies the last picture into the bound framebuffer (OpenGL only).
    virtual void present_to_framebuffer(std::uint32_t width, std::uint32_t height) = 0;
    // Reads the last picture back as RGBA bytes; `destination` is replaced by
    // a larger buffer when it is too small.
    virtual void read_pixels(data_t& destination) = 0;

    // Appends the engine's updaters to the scene. This base appends the seven
    // generic ones (transform extractor, visibility, transform updater, mesh
    // animation, images, action units, triggers; defined beside them in
    // render/generic_updaters.cpp); an engine that overrides it calls it
    // first, then appends its own, declares its uniform blocks with
    // scene::set_uniform_block_id and numbers the entities.
    virtual void create_updaters(scene& scene);
    // What the scene's assets, parameter blocks and the engine's own uniform
    // blocks register through; it lives as long as the engine.
    [[nodiscard]] virtual gpu_asset_builder& get_asset_builder() = 0;
    // Creates the GPU objects once every asset is registered.
    virtual void build(void* native_surface, scene& scene) = 0;
    // Creates the GPU objects of what registered since (assets built after
    // set-up); nothing before build. This base has nothing to create.
    virtual void update_gpu_resources() {}
    virtual void postprocess(scene& scene);

    // Makes a registered texture sample an existing OpenGL texture.
    virtual void set_native_texture(std::uint32_t texture_id, std::uint32_t native_texture) = 0;
    // Uploads new pixels into a registered texture; only the extent's width
    // and height are used.
    virtual void update_texture(
        std::uint32_t texture_id, const extent& extent, pixel_format_code format, const data_t& data) = 0;
    // update_parameters (gpu_parameter_writer) writes one block of a
    // parameter list.
    // Binds one of a sampler's candidate textures.
    virtual void set_shader_texture(std::uint32_t shader_id, std::uint32_t sampler_index, std::uint32_t texture_id) = 0;
    // Rewrites a mesh's dynamic vertex buffer.
    virtual void update_vertex_buffer(std::uint32_t mesh_id, const data_t& data) = 0;

    [[nodiscard]] size get_surface_size() const noexcept { return m_surface_size; }
    [[nodiscard]] size get_fx_size() const noexcept { return m_fx_size; }

protected:
    // The scene's updater list, which create_updaters appends to.
    static updater_list& get_updaters(scene& scene);

private:
    size m_surface_size;
    size m_fx_size;
};

} // namespace zyk
