#pragma once

#include <zyk/scene/interfaces/image.hpp>

#include <memory>
#include <string>

namespace zyk::interfaces {

class audio_track;
class face;
class material;
class mesh;
class morphing;
class render_target;

// Creates, names and owns the assets of one effect. A find returns null
// when nothing has that name and never creates.
class asset_manager {
public:
    virtual ~asset_manager() = default;

    virtual std::shared_ptr<image> create_image(const std::string& name, image_type type) = 0;
    virtual std::shared_ptr<image> create_segmentation_mask(const std::string& name, segmentation_mask_type type) = 0;
    virtual std::shared_ptr<render_target> create_render_target(const std::string& name) = 0;
    virtual std::shared_ptr<audio_track> create_audio_track(const std::string& name) = 0;
    virtual std::shared_ptr<face> create_face(const std::string& name) = 0;
    virtual std::shared_ptr<morphing> create_morph(const std::string& name) = 0;
    virtual std::shared_ptr<mesh> create_mesh(const std::string& name) = 0;
    // Fills a mesh from a ".ksm2" file or from a "$builtin$" generator.
    virtual void upload_mesh_data(const std::shared_ptr<mesh>& mesh, const std::string& file_name) = 0;
    virtual std::shared_ptr<material> create_material(const std::string& name) = 0;
    // Loads the shaders "<name>.vert" and "<name>.frag", or fills a
    // "$builtin$" material.
    virtual void upload_material_data(const std::shared_ptr<material>& material, const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<image> find_image(const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<render_target> find_render_target(const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<audio_track> find_audio_track(const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<face> find_face(const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<morphing> find_morph(const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<mesh> find_mesh(const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<material> find_material(const std::string& name) = 0;
};

} // namespace zyk::interfaces
