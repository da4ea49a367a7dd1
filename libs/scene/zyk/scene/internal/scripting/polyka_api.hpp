#pragma once

#include <zyk/scene/interfaces/types.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyk::interfaces {
class entity;
class material;
class scene;
} // namespace zyk::interfaces

namespace zyk::scripting {

// Material name -> legacy sampler index -> sampler name.
using legacy_sampler_map = std::unordered_map<std::string, std::unordered_map<int, std::string>>;

// The face of the last frame that had one, as legacy scripts read it.
struct legacy_face_state {
    bool mouth_open = false;
    bool smile = false;
    bool brows_raised = false;
    bool brows_shifted = false;
    bool left_eye_open = false;
    bool right_eye_open = false;
    // The head's model-view matrix, in the face record's order.
    std::array<float, 16> modelview{};
    bool modelview_valid = false;
};

// The native object behind the legacy scripts' `zyk.PolykaApi` (one per
// legacy binding): the drawing and visible sizes, sounds and videos by
// asset name, the face triggers and model-view of the last frame with a
// face, a clock, logging and the segmentation masks. Render thread only.
class polyka_api : public logged_object {
public:
    // The scene must outlive the object. Sound files are those that `files`
    // resolves (inside the effect folder); without it no file is loaded.
    polyka_api(interfaces::scene* scene, effect_file_resolver files);

    void set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_legacy_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
        const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_legacy_map(const legacy_sampler_map& samplers);
    void set_base_path(const std::string& path);

    [[nodiscard]] const std::vector<std::shared_ptr<interfaces::entity>>& get_legacy_entities() const noexcept
    {
        return m_legacy_entities;
    }
    [[nodiscard]] const std::vector<std::shared_ptr<interfaces::material>>& get_face_materials() const noexcept
    {
        return m_face_materials;
    }
    [[nodiscard]] const std::vector<std::shared_ptr<interfaces::entity>>& get_face_entities() const noexcept
    {
        return m_face_entities;
    }
    [[nodiscard]] const legacy_sampler_map& get_legacy_map() const noexcept { return m_samplers; }
    [[nodiscard]] const std::string& get_base_path() const noexcept { return m_base_path; }
    [[nodiscard]] interfaces::scene* get_scene() const noexcept { return m_scene; }

    // Written by the binding before a frame with a face reaches the script.
    legacy_face_state face;

    // Script methods.
    [[nodiscard]] std::int64_t drawing_area_width() const;
    [[nodiscard]] std::int64_t drawing_area_height() const;
    [[nodiscard]] std::int64_t visible_area_width() const;
    [[nodiscard]] std::int64_t visible_area_height() const;
    void play_sound(const std::string& name, bool loop, double unused);
    void play_sound_range(const std::string& name, float from, float to, bool loop, double unused);
    void stop_sound(const std::string& name);
    void pause_sound(const std::string& name);
    void set_sound_volume(const std::string& name, float volume);
    void play_video(const std::string& name, bool loop, double unused);
    void play_video_range(const std::string& name, float from, float to, bool loop, double unused);
    void pause_video(const std::string& name);
    void stop_video(const std::string& name);
    void effect_event(const std::string& first, const std::string& second);
    // Switches on the segmentation masks named, every other one off.
    void set_recognizer_features(std::optional<std::vector<std::string>> names);
    void print(const std::string& text);
    [[nodiscard]] double get_current_time_ns() const;
    [[nodiscard]] bool is_mouth_open() const noexcept { return face.mouth_open; }
    [[nodiscard]] bool is_smile() const noexcept { return face.smile; }
    [[nodiscard]] bool is_eyebrow_up() const noexcept { return face.brows_raised; }
    [[nodiscard]] bool is_disgust() const noexcept { return face.brows_shifted; }
    // Left, then right eye open.
    [[nodiscard]] std::array<bool, 2> get_eyes_status() const;
    void set_video_file(const std::string& image, const std::string& file);
    // The identity until a frame with a face was seen.
    [[nodiscard]] interfaces::mat4x4 modelview() const;

private:
    interfaces::scene* m_scene;
    effect_file_resolver m_files;
    std::vector<std::shared_ptr<interfaces::entity>> m_legacy_entities;
    std::vector<std::shared_ptr<interfaces::material>> m_face_materials;
    std::vector<std::shared_ptr<interfaces::entity>> m_face_entities;
    legacy_sampler_map m_samplers;
    std::string m_base_path;
};

// Registers "zyk.PolykaApi" (a single-instance class) once per process; a
// call that fails leaves it to the next.
void register_polyka_api_once();

// Registers the class when needed and publishes it in the context, with the
// object as its one instance (which scripts make with new zyk.PolykaApi()).
void expose_polyka_api(js::context& ctx, polyka_api& api);

} // namespace zyk::scripting
