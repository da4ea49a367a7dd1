#pragma once

#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/scene/internal/scene_updater.hpp>

#include <memory>
#include <vector>

namespace zyk {

// The updaters that push each frame's changes to the GPU device through the
// render engine: changed pixels, parameters and globals, face meshes, bone
// textures and animation values, model-view matrices and the projection,
// morph data and sampler choices. They run after the generic updaters.

// Pixels of the images that change.
class rak_images_updater : public scene_updater {
public:
    explicit rak_images_updater(interfaces::render_backend_type gapi)
        : scene_updater("rak stream image scene_updater.")
        , m_gapi(gapi)
    {
    }
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;

private:
    interfaces::render_backend_type m_gapi;
};

// Material parameters, the screen size and the frame's rotation.
class rak_parameters_updater : public scene_updater {
public:
    rak_parameters_updater() : scene_updater("rak parameters scene_updater.") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// Tracked face vertices into the face meshes.
class rak_faces_updater : public scene_updater {
public:
    rak_faces_updater() : scene_updater("rak faces scene_updater.") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// Bone textures and the per-entity animation values.
class rak_animation_updater : public scene_updater {
public:
    rak_animation_updater() : scene_updater("rak animation scene_updater.") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// Per-entity model-view matrices and the projection.
class rak_mvp_updater : public scene_updater {
public:
    explicit rak_mvp_updater(interfaces::render_backend_type gapi)
        : scene_updater("rak matrices scene_updater.")
        , m_gapi(gapi)
    {
    }
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;

private:
    interfaces::render_backend_type m_gapi;
};

// Mesh-morph weights and the beauty morph's warp.
class rak_morphs_updater : public scene_updater {
public:
    rak_morphs_updater() : scene_updater("rak_morphs_updater") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;

    // The warp of the last beauty morph: for each record the unmorphed and
    // the morphed position (x, y, z each). Process-wide and rewritten every
    // frame, so one effect is drawn at a time.
    [[nodiscard]] static const std::vector<float>& beauty_output();
};

// The texture bound to each sampler of each material.
class rak_materials_updater : public scene_updater {
public:
    rak_materials_updater() : scene_updater("rak_materials_updater") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// The seven, in the order they run, for an engine on `gapi`.
[[nodiscard]] std::vector<std::unique_ptr<scene_updater>> make_rak_updaters(interfaces::render_backend_type gapi);

} // namespace zyk
