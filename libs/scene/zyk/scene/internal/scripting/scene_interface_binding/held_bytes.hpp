#pragma once

// What a scene object holds that effect scripts can make grow (the texts
// they copy into it, the pixels of the images they make and load), in
// bytes, as the script API counts it against a script's memory limit. Read
// from the scene's own implementations without calling the object's
// operations; objects of other implementations hold nothing here.

#include <cstddef>

namespace zyk::interfaces {
class asset_manager;
class attachment;
class audio_track;
class camera;
class component;
class cubemap;
class entity;
class face;
class face_morphing;
class face_tracker;
class image;
class layer;
class material;
class mesh;
class mesh_instance;
class morphing;
class parameter;
class render_list;
class render_target;
class scene;
class texture;
class transformation_3d;
class video;
class weighted_lut;
} // namespace zyk::interfaces

namespace zyk::scripting {

[[nodiscard]] std::size_t held_bytes(interfaces::entity& entity);
[[nodiscard]] std::size_t held_bytes(interfaces::layer& layer);
[[nodiscard]] std::size_t held_bytes(interfaces::render_list& list);
[[nodiscard]] std::size_t held_bytes(interfaces::parameter& parameter);
[[nodiscard]] std::size_t held_bytes(interfaces::image& image);
[[nodiscard]] std::size_t held_bytes(interfaces::texture& texture);
// The picture a LUT was read from and its copies; a cube map's file and
// its copies; a video's pictures.
[[nodiscard]] std::size_t held_bytes(interfaces::weighted_lut& lut);
[[nodiscard]] std::size_t held_bytes(interfaces::cubemap& cubemap);
[[nodiscard]] std::size_t held_bytes(interfaces::video& video);
[[nodiscard]] std::size_t held_bytes(interfaces::render_target& target);
[[nodiscard]] std::size_t held_bytes(interfaces::material& material);
[[nodiscard]] std::size_t held_bytes(interfaces::mesh_instance& instance);
// An audio track's file path; the names of faces, morphs and meshes.
[[nodiscard]] std::size_t held_bytes(interfaces::audio_track& track);
[[nodiscard]] std::size_t held_bytes(interfaces::face& face);
[[nodiscard]] std::size_t held_bytes(interfaces::morphing& morphing);
[[nodiscard]] std::size_t held_bytes(interfaces::mesh& mesh);
// No texts of their own.
[[nodiscard]] inline std::size_t held_bytes(interfaces::face_morphing& /*morphing*/) { return 0; }
[[nodiscard]] inline std::size_t held_bytes(interfaces::face_tracker& /*tracker*/) { return 0; }
[[nodiscard]] inline std::size_t held_bytes(interfaces::transformation_3d& /*transformation*/) { return 0; }

} // namespace zyk::scripting
