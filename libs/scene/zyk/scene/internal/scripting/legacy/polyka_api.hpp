#pragma once

#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/types.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zyk::interfaces {
class entity;
class face_morphing;
class material;
class mesh;
class physics_simulator;
class scene;
} // namespace zyk::interfaces

namespace zyk::scripting {

// Material name -> legacy sampler index -> sampler name.
using legacy_sampler_map = std::unordered_map<std::string, std::unordered_map<int, std::string>>;

// One of the four animation slots of a legacy entity.
struct polyka_animation_slot {
    std::string animation;
    interfaces::animation_mode mode = interfaces::animation_mode::off;
    // Waits for the per-frame step to start it.
    bool queued = false;
    // Started last.
    bool playing = false;
};
using polyka_animation_slots = std::array<polyka_animation_slot, 4>;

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
    // The legacy command language: a command name and three operands (a
    // legacy entity's position, a number, a text), looked up in the table
    // of commands (polyka_commands.cpp). An unknown command is logged
    // ("unknow polykaMsg: <command>").
    void polyka_msg(const std::string& command, std::int64_t index, std::int64_t value, const std::string& text);
    // Clears every legacy entity.
    void polyka_reset();

    // After each frame's script call: starts at most one queued animation
    // per legacy entity, once the one started from another slot finished.
    void animation_step();
    [[nodiscard]] const std::vector<polyka_animation_slots>& animation_slots() const noexcept
    {
        return m_animation_slots;
    }

private:
    // The operands of one command message.
    struct command_operands {
        std::int64_t index;
        std::int64_t value;
        const std::string& text;
    };
    using command_handler = void (*)(polyka_api& api, const command_operands& operands);
    // The commands by name.
    static const std::unordered_map<std::string_view, command_handler>& commands();

    // The legacy entity at the position, or null.
    [[nodiscard]] std::shared_ptr<interfaces::entity> legacy_entity(std::int64_t index) const;
    void queue_animation(std::int64_t index, std::int64_t slot, const std::string& name, interfaces::animation_mode mode);
    void delete_entity(std::int64_t index);
    void shader_vec4(std::int64_t position, const std::string& text);
    // Sets the weight of the weighted LUT named by the path's last element,
    // loads the file into it and binds it to the samplers "tuvo_WLUT<n>".
    void weighted_lut(std::int64_t number, std::int64_t value, const std::string& path);
    // The physics simulator of the legacy entity's mesh instance, or null.
    [[nodiscard]] std::shared_ptr<interfaces::physics_simulator> physics_simulator(std::int64_t index) const;
    // A new mesh instance of the named mesh on the legacy entity; a face mesh
    // ("!tuvo_FACE" in its name) also dresses the face entities with it.
    void spawn(std::int64_t index, const std::string& mesh_name);
    // Binds the image to the samplers that the legacy index names in the
    // materials of the entity and of its direct children.
    void bind_texture(std::int64_t index, std::int64_t sampler_index, const std::string& image_name);
    // Every face morph of the type in the scene, when legacy entity `index`
    // has a mesh; `apply` gets the morph and that mesh.
    void face_morphs(std::int64_t index, interfaces::morphing_type type,
        const std::function<void(interfaces::face_morphing&, const std::shared_ptr<interfaces::mesh>&)>& apply);

    interfaces::scene* m_scene;
    effect_file_resolver m_files;
    std::vector<std::shared_ptr<interfaces::entity>> m_legacy_entities;
    std::vector<std::shared_ptr<interfaces::material>> m_face_materials;
    std::vector<std::shared_ptr<interfaces::entity>> m_face_entities;
    legacy_sampler_map m_samplers;
    std::string m_base_path;
    std::vector<polyka_animation_slots> m_animation_slots;
    // The face entities left the root with the first face mesh spawned.
    bool m_face_entities_detached = false;
};

// Publishes "zyk.PolykaApi" (register_legacy_api) in the context, with the
// object as its one instance (which scripts make with new zyk.PolykaApi()).
void expose_polyka_api(js::context& ctx, polyka_api& api);

} // namespace zyk::scripting
