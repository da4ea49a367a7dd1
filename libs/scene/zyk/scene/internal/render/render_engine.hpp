#pragma once

#include <zyk/scene/internal/render/scene_updater.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zyk {

class render_list;
class scene;

// What the scene and its assets need of the renderer: assets register their
// GPU resources through the build operations, the scene sets rendering up
// once and draws its render list every frame.
class render_engine : public logged_object {
public:
    using updater_list = std::vector<std::unique_ptr<scene_updater>>;

    render_engine();
    ~render_engine() override;

    // Encodes and executes the render list (null: nothing to draw).
    virtual void draw(render_list* list) = 0;
    // Appends the engine's updaters to the scene, declares the engine's
    // uniform blocks with scene::set_uniform_block_id and numbers the
    // entities below the root.
    virtual void create_updaters(scene& scene) = 0;
    // Creates the GPU objects once every asset is registered.
    virtual void build(void* native_surface, scene& scene) = 0;
    virtual void postprocess(scene& scene);

    virtual std::uint32_t build_texture(const texture_description& description) = 0;
    virtual std::uint32_t build_parameters(const uniform_block_description& description) = 0;
    virtual std::uint32_t build_shader(const shader_description& description) = 0;
    virtual std::uint32_t build_pass(const pass_description& description) = 0;
    virtual std::uint32_t build_mesh(const mesh_description& description) = 0;
    virtual std::uint32_t build_face(const face_description& description) = 0;
    virtual std::uint32_t build_morph(const morph_description& description) = 0;

    // Writes block `block` of the parameter list `params_id`: one vec4 or a
    // whole matrix, as the block's type says.
    virtual void update_parameters(std::uint32_t params_id, std::uint32_t block, const void* bytes, std::size_t size) = 0;

protected:
    // The scene's updater list, which create_updaters appends to.
    static updater_list& get_updaters(scene& scene);
};

} // namespace zyk
