#pragma once

#include <zyk/utils/logging.hpp>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyk::interfaces {
class component;
class entity;
class face;
class image;
class layer;
class material;
class media;
class mesh;
class morphing;
class render_list;
class render_target;
class scene;
} // namespace zyk::interfaces

namespace zyk::scripting {
class script_engine;
enum class effect_file_kind : std::uint8_t;
} // namespace zyk::scripting

namespace zyk {

// Reads the "scene" member of an effect's config.json into its scene: one
// reader per activation, `deserialize` once, then the caller runs the
// deferred tasks (last to first) while the reader still exists and reads
// the face-tracker count.
//
// Objects are visited in sorted member-name order; array entries are named
// by their decimal index. Later sections find what earlier ones made
// through the name tables below.
class scene_json_deserializer : public logged_object {
public:
    // The scene JSON as an object: members in sorted name order.
    using json_object = std::map<std::string, nlohmann::json, std::less<>>;

    using deferred_task = std::function<void()>;
    using deferred_task_list = std::vector<deferred_task>;
    // The caller's holder of the effect's script engine.
    using script_engine_slot = std::unique_ptr<scripting::script_engine>;

    template <class T>
    using name_table = std::unordered_map<std::string, std::shared_ptr<T>>;

    // The surface size is the default size of attachments.
    scene_json_deserializer(std::uint32_t width, std::uint32_t height);
    ~scene_json_deserializer() override;

    scene_json_deserializer(const scene_json_deserializer&) = delete;
    scene_json_deserializer& operator=(const scene_json_deserializer&) = delete;

    // Runs every section in its fixed order; any failure is an exception and
    // stops the read (what was made so far stays in the asset manager).
    // Every file name the effect gives must stay inside `folder`.
    void deserialize(const std::string& folder, const nlohmann::json& scene_json,
        std::shared_ptr<interfaces::scene> scene, deferred_task_list* tasks, script_engine_slot* script_engine);

    // The number of face_tracker components read.
    [[nodiscard]] std::uint32_t get_face_tracker_count() const noexcept { return m_face_tracker_count; }

    // The running-time limit of every run of the script engine that the
    // script section makes (0: none), set before it loads the script.
    void set_script_time_limit(std::chrono::milliseconds limit) noexcept { m_script_time_limit = limit; }
    // The bound of that engine's script heap in bytes (0: none).
    void set_script_memory_limit(std::size_t bytes) noexcept { m_script_memory_limit = bytes; }

    // The entry of that name; std::runtime_error "cannot find value with
    // key <name>" when there is none.
    template <class T>
    [[nodiscard]] static std::shared_ptr<T> find_by_name(const name_table<T>& table, const std::string& name)
    {
        const auto it = table.find(name);
        if (it == table.end()) {
            missing_name(name);
        }
        return it->second;
    }

    // Typed access. Each raises the JSON library's type error when the value
    // has another type.
    // A JSON string.
    [[nodiscard]] static std::string read_string(const nlohmann::json& value);
    // A JSON boolean only.
    [[nodiscard]] static bool read_bool(const nlohmann::json& value);
    // A boolean (0 or 1) or any number; integers from floats toward zero.
    [[nodiscard]] static float read_float(const nlohmann::json& value);
    [[nodiscard]] static std::uint32_t read_u32(const nlohmann::json& value);
    [[nodiscard]] static std::int32_t read_int(const nlohmann::json& value);
    // Any number (floats toward zero), never a boolean; kept as 32 bits.
    [[nodiscard]] static std::uint32_t read_wide_unsigned(const nlohmann::json& value);
    // A JSON array of strings / of numbers (as read_float).
    [[nodiscard]] static std::vector<std::string> read_strings(const nlohmann::json& value);
    [[nodiscard]] static std::vector<float> read_floats(const nlohmann::json& value);
    // The first `count` numbers of an array (as read_float); a shorter array
    // raises the JSON library's out-of-range error for the missing index.
    [[nodiscard]] static std::vector<float> read_first_floats(const nlohmann::json& value, std::size_t count);
    // A required member: the JSON library's "key '<key>' not found", or
    // "cannot use at() with <type>" on a non-object.
    [[nodiscard]] static const nlohmann::json& at(const nlohmann::json& value, const char* key);
    // An optional member: null when the value is no object or lacks it.
    [[nodiscard]] static const nlohmann::json* find_member(const nlohmann::json& value, const char* key);

    // The optional "clear" member of one attachment object: an array of one
    // number v gives the grey (v, v, v), three or more numbers red, green and
    // blue; booleans count as 1 and 0. A valid colour also makes the
    // attachment clear at the start of each pass. Any other array length
    // raises std::runtime_error; other types raise the JSON library's error.
    static void get_clear_color(const nlohmann::json& attachment, const std::shared_ptr<interfaces::image>& image);

    // resolve_file_name and resolve_asset_name for the effect folder
    // `folder` (the scripts of an effect name files by these rules too).
    [[nodiscard]] static std::string resolve_file_in(
        const std::string& folder, const std::string& file_name, const std::string& entry);
    [[nodiscard]] static std::string resolve_asset_in(
        const std::string& folder, const std::string& name, const std::string& entry);
    // A material's shaders: a "$builtin$" name as it is, otherwise the stem
    // of the two files name + ".vert" and name + ".frag", both checked.
    [[nodiscard]] static std::string resolve_shaders_in(
        const std::string& folder, const std::string& name, const std::string& entry);
    // A file that a script call `method` names, by its kind.
    [[nodiscard]] static std::string resolve_script_file_in(
        const std::string& folder, const std::string& name, const std::string& method, scripting::effect_file_kind kind);

protected:
    // A file name of the effect as the URL of its file in the effect folder
    // (assets::effect_file_url): names that are absolute, leave the folder
    // through ".." or a link, or name nothing there are refused with a
    // runtime error naming the entry.
    [[nodiscard]] std::string resolve_file_name(const std::string& file_name, const std::string& entry) const;
    // As resolve_file_name, except that a name holding "$builtin$" is kept
    // as it is (a name starting with it selects a built-in asset).
    [[nodiscard]] std::string resolve_asset_name(const std::string& name, const std::string& entry) const;
    // The "assets" object of the scene JSON (a logic error when it is
    // missing or no object).
    [[nodiscard]] static const nlohmann::json& get_assets(const json_object& config_json);

    // The sections, in the order `deserialize` runs them.
    void get_attachments(const json_object& config_json);
    void get_render_targets(const json_object& config_json);
    void get_layers(const json_object& config_json);
    void get_images(const json_object& config_json);
    void get_media(const json_object& config_json, deferred_task_list* tasks);
    void get_materials(const json_object& config_json);
    void get_meshes(const json_object& config_json);
    void get_faces(const json_object& config_json);
    void get_morphs(const json_object& config_json);
    void get_components(const json_object& config_json);
    void get_entities(const json_object& config_json);
    void get_hierarchy(const json_object& config_json);
    void get_render_list(const json_object& config_json);
    void get_script(const json_object& config_json, script_engine_slot* script_engine, deferred_task_list* tasks);
    void get_main_camera(const json_object& config_json);

    // The script section's deferred tasks: the legacy and the current
    // script engine over the scene, loading the entry point.
    void make_polyka_binding(script_engine_slot* script_engine, const std::string& entry_point);
    void make_scene_binding(script_engine_slot* script_engine, const std::string& entry_point);
    // Gives the script engine the limits and the effect folder of its
    // effect before its script runs.
    void limit_script(scripting::script_engine& engine) const;
    // The text of the effect's script, refused by its size past the
    // script's memory bound before it is read.
    [[nodiscard]] std::string read_script_text(const std::string& entry_point) const;
    // The effect files that the scripts of this scene may name.
    // (a scripting::effect_file_resolver)
    [[nodiscard]] std::function<std::string(const std::string&, const std::string&, scripting::effect_file_kind)>
    script_files() const;

    [[noreturn]] static void missing_name(const std::string& name);

    std::shared_ptr<interfaces::scene> m_scene;
    std::string m_folder;
    name_table<interfaces::render_target> m_render_targets;
    name_table<interfaces::layer> m_layers;
    std::vector<std::shared_ptr<interfaces::render_list>> m_render_lists;
    name_table<interfaces::image> m_images;
    name_table<interfaces::mesh> m_meshes;
    name_table<interfaces::face> m_faces;
    name_table<interfaces::morphing> m_morphs;
    name_table<interfaces::material> m_materials;
    name_table<interfaces::component> m_components;
    name_table<interfaces::entity> m_entities;
    std::unordered_map<std::string, std::unordered_map<int, std::string>> m_legacy_samplers;
    std::vector<std::shared_ptr<interfaces::material>> m_legacy_onface_materials;
    std::vector<std::shared_ptr<interfaces::entity>> m_legacy_onface_entities;
    std::vector<std::shared_ptr<interfaces::entity>> m_legacy_entities;
    std::uint32_t m_face_tracker_count = 0;
    std::chrono::milliseconds m_script_time_limit{0};
    std::size_t m_script_memory_limit = 0;
    struct {
        std::uint32_t width;
        std::uint32_t height;
    } m_default_attachment_size;
};

} // namespace zyk
