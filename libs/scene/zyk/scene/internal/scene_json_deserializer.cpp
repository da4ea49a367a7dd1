// The scene JSON reader's driver: the sections in their order, typed
// access and file names. The sections live in scene_json/, one file per
// group: assets (attachments, render targets, layers, images, media, main
// camera), materials and meshes, faces and components, entities and script.

#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/assets/effect_files.hpp>
#include <zyk/utils/error.hpp>

#include <nlohmann/json.hpp>

#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zyk {

using nlohmann::json;

// The header includes only the library's forward declarations and so spells the map type out
// itself. The get_ref call in `deserialize` needs exactly the library's object type, and a
// difference in comparator or allocator would break it.
static_assert(std::is_same_v<scene_json_deserializer::json_object, json::object_t>,
    "the reader's object type must be the JSON library's own");

scene_json_deserializer::scene_json_deserializer(std::uint32_t width, std::uint32_t height)
    : logged_object("scene_json_deserializer")
    , m_default_attachment_size{width, height}
{
}

scene_json_deserializer::~scene_json_deserializer() = default;

void scene_json_deserializer::deserialize(const std::string& folder, const json& scene_json,
    std::shared_ptr<interfaces::scene> scene, deferred_task_list* tasks, script_engine_slot* script_engine)
{
    m_folder = folder;
    // The folder is stored with a closing slash, "fx/a" as "fx/a/", while an empty folder stays
    // empty instead of turning into the root "/".
    if (!m_folder.empty() && m_folder.back() != '/') {
        m_folder += '/';
    }

    m_scene = std::move(scene);
    ZYK_ASSERT_MSG(m_scene != nullptr, "scene is undefined.");

    // A scene that is not an object is read as one without members, so it fails at the "scene"
    // check below. The empty object is static because config_json only refers to it.
    static const json_object no_members;
    const json_object& config_json = scene_json.is_object() ? scene_json.get_ref<const json_object&>() : no_members;

    const auto scene_name_iter = config_json.find("scene");
    ZYK_ASSERT(scene_name_iter != config_json.end());
    m_scene->set_name(read_string(scene_name_iter->second));

    // The order is part of the contract: a section finds by name only what an earlier one put in
    // the tables. Materials look up images, for example, so get_images must stay ahead of
    // get_materials.
    get_attachments(config_json);
    get_render_targets(config_json);
    get_layers(config_json);
    get_images(config_json);
    get_media(config_json, tasks);
    get_materials(config_json);
    get_meshes(config_json);
    get_faces(config_json);
    get_morphs(config_json);
    get_components(config_json);
    get_entities(config_json);
    get_hierarchy(config_json);
    get_render_list(config_json);
    get_script(config_json, script_engine, tasks);
    get_main_camera(config_json);

    // At least one render list must have been read; the first one becomes the scene's.
    ZYK_ASSERT(!m_render_lists.empty());
    m_scene->set_render_list(m_render_lists.front());
}

// Never returns, which find_by_name relies on: it dereferences its iterator right after this call.
void scene_json_deserializer::missing_name(const std::string& name)
{
    ZYK_THROW(std::runtime_error, "cannot find value with key " << name);
}

std::string scene_json_deserializer::read_string(const json& value)
{
    return value.get<std::string>();
}

bool scene_json_deserializer::read_bool(const json& value)
{
    return value.get<bool>();
}

float scene_json_deserializer::read_float(const json& value)
{
    return value.get<float>();
}

namespace {

// The JSON library's conversion to an integer, except that a float outside
// the integer's range is refused instead of being converted (which is
// undefined).
template<typename Integer>
Integer read_integer(const json& value)
{
    if (value.is_number_float()) {
        const double number = value.get<double>();
        constexpr auto low = static_cast<double>(std::numeric_limits<Integer>::min());
        constexpr auto high = static_cast<double>(std::numeric_limits<Integer>::max());
        // The bounds are exclusive and one step wider than the type, because the cast drops the
        // fraction. For 32 unsigned bits, -0.5 gives 0 and 4294967295.5 gives 4294967295, while
        // -1.0 and 4294967296.0 are refused. The condition is written negated so that NaN, for
        // which both comparisons are false, is refused too.
        if (!(number > low - 1.0 && number < high + 1.0)) {
            throw json::out_of_range::create(406, "number overflow: " + value.dump() + " does not fit", &value);
        }
        return static_cast<Integer>(number);
    }
    return value.get<Integer>();
}

} // namespace

std::uint32_t scene_json_deserializer::read_u32(const json& value)
{
    return read_integer<std::uint32_t>(value);
}

std::int32_t scene_json_deserializer::read_int(const json& value)
{
    return read_integer<std::int32_t>(value);
}

std::uint32_t scene_json_deserializer::read_wide_unsigned(const json& value)
{
    // Here true is a type error, whereas read_u32 turns it into 1.
    if (value.is_boolean()) {
        throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()), &value);
    }
    // The number is read with 64 bits and only its low 32 are kept: 4294967297 becomes 1.
    return static_cast<std::uint32_t>(read_integer<std::uint64_t>(value));
}

std::vector<std::string> scene_json_deserializer::read_strings(const json& value)
{
    return value.get<std::vector<std::string>>();
}

std::vector<float> scene_json_deserializer::read_floats(const json& value)
{
    return value.get<std::vector<float>>();
}

// The whole array is converted before it is cut, so an element that is not a number fails the read
// even when it lies beyond `count`.
std::vector<float> scene_json_deserializer::read_first_floats(const json& value, std::size_t count)
{
    auto numbers = read_floats(value);
    if (numbers.size() < count) {
        (void)value.at(count - 1);  // the JSON library's own out-of-range error
    }
    // Only ever shortens, since a shorter array has thrown above.
    numbers.resize(count);
    return numbers;
}

const json& scene_json_deserializer::at(const json& value, const char* key)
{
    return value.at(key);
}

// The pointer leads into `value` and is good only as long as that is alive and unchanged. A member
// that is present with the JSON value null gives a non-null pointer, so the caller's typed read
// then raises a type error.
const json* scene_json_deserializer::find_member(const json& value, const char* key)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string scene_json_deserializer::resolve_file_in(
    const std::string& folder, const std::string& file_name, const std::string& entry)
{
    return assets::effect_file_url(folder, file_name, entry);
}

// Three cases: a name without the marker becomes the URL of its file; one that starts with it is
// returned unchecked; one that has it further in, such as "a$builtin$b", must pass the file check
// but is still returned as given.
std::string scene_json_deserializer::resolve_asset_in(
    const std::string& folder, const std::string& name, const std::string& entry)
{
    constexpr std::string_view builtin = "$builtin$";
    if (name.find(builtin) == std::string::npos) {
        return resolve_file_in(folder, name, entry);
    }
    if (!name.starts_with(builtin)) {
        (void)resolve_file_in(folder, name, entry);  // only the check: the name stays as it is
    }
    return name;
}

std::string scene_json_deserializer::resolve_shaders_in(
    const std::string& folder, const std::string& name, const std::string& entry)
{
    if (name.starts_with("$builtin$")) {
        return name;
    }
    // The two shader files are what is read: each must be there, and inside
    // the folder, also when one of them is a link.
    const auto vertex = resolve_file_in(folder, name + ".vert", entry);
    (void)resolve_file_in(folder, name + ".frag", entry);
    // Both files are checked, but only the vertex URL gives the result: "fx/blur.vert" is cut to
    // "fx/blur". The cut is by length, so it depends on the URL still ending in ".vert".
    return vertex.substr(0, vertex.size() - std::string_view(".vert").size());
}

std::string scene_json_deserializer::resolve_file_name(const std::string& file_name, const std::string& entry) const
{
    return resolve_file_in(m_folder, file_name, entry);
}

std::string scene_json_deserializer::resolve_asset_name(const std::string& name, const std::string& entry) const
{
    return resolve_asset_in(m_folder, name, entry);
}

// The result refers into config_json, which has to outlive its use.
const json& scene_json_deserializer::get_assets(const json_object& config_json)
{
    const auto assets_iter = config_json.find("assets");
    ZYK_ASSERT(assets_iter != config_json.end() && assets_iter->second.is_object());
    return assets_iter->second;
}

} // namespace zyk
