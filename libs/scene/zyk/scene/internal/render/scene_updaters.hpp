#pragma once

#include <zyk/scene/internal/scene_updater.hpp>

#include <memory>

namespace zyk {

class entity;
namespace components {
class face_tracker;
}

// The index of the face asset a tracker follows, -1 when it follows none.
[[nodiscard]] std::int64_t tracked_face_index(components::face_tracker& tracker);

// Face poses into the matrices of tracking entities and the camera's
// projection.
class xform_extractor : public scene_updater {
public:
    xform_extractor() : scene_updater("xform_extractor") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// Face presence into the visibility of everything below each tracker.
class entities_visibility : public scene_updater {
public:
    entities_visibility() : scene_updater("entities_visibility") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// World matrices, parents before children.
class xform_updater : public scene_updater {
public:
    xform_updater() : scene_updater("xform_updater") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// Animation playback or physics of every mesh instance.
class mesh_animation : public scene_updater {
public:
    mesh_animation() : scene_updater("mesh_animation") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// The camera picture into the camera textures and the camera material;
// segmentation masks follow their frame results.
class images_updater : public scene_updater {
public:
    images_updater() : scene_updater("images_updater") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// The first face's action units into the "zyk_AU" block.
class action_units_updater : public scene_updater {
public:
    action_units_updater() : scene_updater("action_units_updater") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

// The face triggers into the first face tracker.
class triggers_updater : public scene_updater {
public:
    triggers_updater() : scene_updater("triggers_updater") {}
    void update(scene& scene, const frame_data& frame, const std::array<float, 4>& rotation,
        std::uint64_t time_ns) override;
};

} // namespace zyk
