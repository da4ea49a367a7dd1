// The scene JSON sections of the entities, the hierarchy, the render lists and
// the script.

#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json/json_checks.hpp>
#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>
#include <zyk/scene/internal/scripting/scene_js_binding.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyk {

using nlohmann::json;

using scene_json::as_array;

// Builds an entity for each key of "entities", then one for each legacy on-face material.
// Components and layers are looked up by name, so m_components and m_layers have to be filled
// before this runs. The result in m_entities is what get_hierarchy links together, and the two
// legacy lists filled here are read again by get_hierarchy, get_render_list and
// make_polyka_binding.
void scene_json_deserializer::get_entities(const json_object& config_json)
{
    const auto entities_iter = config_json.find("entities");
    ZYK_ASSERT(entities_iter != config_json.end());
    for (const auto& item : entities_iter->second.items()) {
        const auto entity = interfaces::entity::create(item.key());
        const auto& value = item.value();
        if (const auto* names = find_member(value, "components")) {
            // Every entity is made with a transformation of its own; a
            // transformation component the document gives takes its place.
            const auto made_with = entity->get_component(interfaces::component_type::transformation);
            for (const auto& name : read_strings(*names)) {
                const auto component = find_by_name(m_components, name);
                // The comparison with made_with limits the removal to the entity's original
                // transformation. Once a listed transformation has taken its place, a second one
                // in the same list goes straight to add_component and removes nothing.
                if (component->get_component_type() == interfaces::component_type::transformation &&
                    entity->get_component(interfaces::component_type::transformation) == made_with) {
                    entity->remove_component(made_with);
                }
                entity->add_component(component);
            }
        }
        // "layer" wins over "layers": when a document gives both, the list is not read. With
        // neither, the entity is put into no layer here.
        if (const auto* layer = find_member(value, "layer")) {
            entity->add_into_layer(find_by_name(m_layers, read_string(*layer)));
        } else if (const auto* layers = find_member(value, "layers")) {
            for (const auto& name : read_strings(*layers)) {
                entity->add_into_layer(find_by_name(m_layers, name));
            }
        }
        if (const auto* legacy = find_member(value, "add_to_legacy_entities_list")) {
            if (read_bool(*legacy)) {
                m_legacy_entities.push_back(entity);
            }
        }
        m_entities.emplace(item.key(), entity);
    }

    // Older effects: every on-face material draws through an entity of its
    // own, in the layer named after the material.
    constexpr std::string_view shaders_prefix = "shaders/";
    for (const auto& material : m_legacy_onface_materials) {
        const auto name = material->get_name();
        // A material with "retouch" anywhere in its name gets no entity; get_render_list adds
        // "retouch" as a sub-geometry instead.
        if (name.find("retouch") != std::string::npos) {
            continue;
        }
        const auto prefix = name.find(shaders_prefix);
        // The layer name is what follows the first "shaders/", or the whole name without it. For
        // "effects/shaders/lipstick" the prefix is found at 8, 8 + 8 = 16, and substr(16) gives
        // "lipstick".
        const auto layer_name = prefix == std::string::npos ? name : name.substr(prefix + shaders_prefix.size());
        const auto entity = interfaces::entity::create(name);
        entity->add_into_layer(find_by_name(m_layers, layer_name));
        // The entity is stored under the full material name, not the shortened layer name;
        // get_render_list relies on this when it searches entity names for a layer name.
        m_entities.emplace(name, entity);
        m_legacy_onface_entities.push_back(entity);
    }
}

// Links entities that already exist, so get_entities has to run first. Because both ends of a link
// are looked up in m_entities, a parent may be named before or after the entry that attaches it to
// its own parent.
void scene_json_deserializer::get_hierarchy(const json_object& config_json)
{
    const auto& assets = config_json;
    const auto hierarchy_iter = assets.find("hierarchy");
    ZYK_ASSERT(hierarchy_iter != assets.end());
    for (const auto& parent : hierarchy_iter->second.items()) {
        for (const auto& child : as_array(parent.value())) {
            const auto child_name = read_string(child);
            // The key "root" is reserved for the scene's root; it is not looked up in m_entities,
            // so an entity of that name cannot receive children here.
            if (parent.key() == "root") {
                m_scene->get_root()->add_child(find_by_name(m_entities, child_name));
            } else {
                const auto parent_entity = find_by_name(m_entities, parent.key());
                parent_entity->add_child(find_by_name(m_entities, child_name));
            }
        }
    }
    // The on-face entities were made from materials, so the document's hierarchy need not mention
    // them; without this step they would have no parent.
    for (const auto& entity : m_legacy_onface_entities) {
        m_scene->get_root()->add_child(entity);
    }
}

// Turns each key of "render_list" into a list whose tasks keep the order of the JSON array. The
// lists themselves follow the key order of the JSON object, which nlohmann::json sorts by name.
// Layers and render targets must have been read before.
void scene_json_deserializer::get_render_list(const json_object& config_json)
{
    const auto render_lists_iter = config_json.find("render_list");
    ZYK_ASSERT(render_lists_iter != config_json.end());
    for (const auto& item : render_lists_iter->second.items()) {
        const auto list = interfaces::render_list::create(item.key());
        for (const auto& task : as_array(item.value())) {
            // Absent and empty are kept apart: without the member the optional stays unset, while
            // an empty array gives a list with no names.
            std::optional<std::vector<std::string>> sub_geometries;
            if (const auto* names = find_member(task, "sub_geometries")) {
                sub_geometries = read_strings(*names);
            }
            const auto layer_name = read_string(at(task, "layer"));
            // Older effects: the on-face entities of the layer also draw
            // their "retouch" sub-geometry.
            for (const auto& entity : m_legacy_onface_entities) {
                // A substring test is needed because the entity has the full material name and the
                // layer only its last part: "effects/shaders/lipstick" matches layer "lipstick".
                // When the task names no sub-geometries nothing is added, so the optional stays
                // unset.
                if (sub_geometries && entity->get_name().find(layer_name) != std::string::npos) {
                    sub_geometries->emplace_back("retouch");
                }
            }
            const auto target = find_by_name(m_render_targets, read_string(at(task, "render_target")));
            const auto layer = find_by_name(m_layers, layer_name);
            list->add_task(layer, target, sub_geometries);
        }
        m_render_lists.push_back(list);
    }
}

// Reads the script section but does not start the script: the global parameters are added to the
// scene at once, and creating the engine is left to a deferred task.
void scene_json_deserializer::get_script(
    const json_object& config_json, script_engine_slot* script_engine, deferred_task_list* tasks)
{
    const auto script = config_json.find("script");
    // An effect without a script ends here, before the globals block is added and before the two
    // pointers are checked, so a caller may pass null for both in that case.
    if (script == config_json.end()) {
        return;
    }
    const auto type = script->second.find("type");
    ZYK_ASSERT_MSG(type != script->second.end(), "Unspecified type in script.");
    const auto entry_point = script->second.find("entry_point");
    ZYK_ASSERT_MSG(entry_point != script->second.end(), "Unspecified entry_point in script.");
    const auto type_name = read_string(*type);
    const auto path = resolve_file_name(read_string(*entry_point), "script entry_point");

    // The asset builder and the parameters block are reached through the concrete zyk::scene, so
    // another implementation of the scene interface yields null and fails the check.
    auto* scene = dynamic_cast<zyk::scene*>(m_scene.get());
    ZYK_ASSERT(scene != nullptr);
    parameter_list globals(scene->get_asset_builder(), "the global parameters");
    if (const auto global_params = config_json.find("global_params"); global_params != config_json.end()) {
        for (const auto& name : read_strings(global_params->second)) {
            const auto parameter = interfaces::parameter::create(name);
            // Each global is a four-component vector starting at zero. If "global_params" is
            // absent, the block is still added, with no parameters in it.
            parameter->set_vector4({0, 0, 0, 0});
            globals.add(parameter);
        }
    }
    scene->add_parameters_block("tuvo_GLOBALS", std::move(globals));

    deferred_task task;
    if (type_name == "polyka" || type_name == "legacy") {
        // The task holds bare pointers to this deserializer and to the slot, so both must still
        // exist when it runs. The path is copied and already resolved.
        task = [this, script_engine, path] { make_polyka_binding(script_engine, path); };
    } else if (type_name == "scene" || type_name == "latest") {
        task = [this, script_engine, path] { make_scene_binding(script_engine, path); };
    } else {
        ZYK_THROW(std::runtime_error, "invalid script type.");
    }
    ZYK_ASSERT(tasks != nullptr && script_engine != nullptr);
    // Inserting at the front puts the script ahead of the tasks already queued.
    tasks->insert(tasks->begin(), std::move(task));
}

// Both binding makers call this before load_script, so the time and memory bounds and the module
// folder are in place when the script text is loaded.
void scene_json_deserializer::limit_script(scripting::script_engine& engine) const
{
    engine.set_time_limit(m_script_time_limit);
    engine.set_memory_limit(m_script_memory_limit);
    engine.set_module_folder(m_folder);
}

std::string scene_json_deserializer::read_script_text(const std::string& entry_point) const
{
    // The script's text becomes its heap: a file larger than the script's
    // memory bound is refused before it is read.
    const load_budget budget([limit = m_script_memory_limit](std::size_t bytes) {
        // A limit of 0 means no bound. With a limit of 1000, a file of 1000 bytes passes and one
        // of 1001 throws std::bad_alloc.
        if (limit != 0 && bytes > limit) {
            throw std::bad_alloc();
        }
    });
    return resource_manager::instance().read_text(entry_point);
}

// Runs as the deferred task, so it sees the legacy lists as they stand by then. The binding is
// built in a local and moved into the slot last: if reading or loading the script throws, the slot
// keeps what it had.
void scene_json_deserializer::make_polyka_binding(script_engine_slot* script_engine, const std::string& entry_point)
{
    auto binding = std::make_unique<scripting::polyka_binding>(m_scene.get(), script_files());
    binding->set_legacy_entities(m_legacy_entities);
    binding->set_legacy_lists(m_legacy_onface_materials, m_legacy_onface_entities);
    binding->set_legacy_map(m_legacy_samplers);
    binding->set_base_path(m_folder);
    limit_script(*binding);
    binding->load_script(read_script_text(entry_point));
    *script_engine = std::move(binding);
}

// The resolver captures a copy of the folder and not this object, so a binding can keep calling it
// after the deserializer is gone.
scripting::effect_file_resolver scene_json_deserializer::script_files() const
{
    return [folder = m_folder](const std::string& name, const std::string& method, scripting::effect_file_kind kind) {
        return resolve_script_file_in(folder, name, method, kind);
    };
}

// The method name serves only to label the request: a method "load_image" gives the entry text
// "script call load_image". The kind decides which of the three resolvers handles the name, with
// the plain file resolver as the fallback after the switch.
std::string scene_json_deserializer::resolve_script_file_in(
    const std::string& folder, const std::string& name, const std::string& method, scripting::effect_file_kind kind)
{
    // The script's loads and uploads read the effect's files as the scene's
    // entries do.
    const auto entry = "script call " + method;
    switch (kind) {
    case scripting::effect_file_kind::asset:
        return resolve_asset_in(folder, name, entry);
    case scripting::effect_file_kind::shaders:
        return resolve_shaders_in(folder, name, entry);
    case scripting::effect_file_kind::file:
        break;
    }
    return resolve_file_in(folder, name, entry);
}

// Unlike make_polyka_binding, this fills the slot before the script is loaded, so the engine can
// already be reached through the slot while load_script runs, and it stays there if loading
// throws.
void scene_json_deserializer::make_scene_binding(script_engine_slot* script_engine, const std::string& entry_point)
{
    *script_engine = std::make_unique<scripting::scene_js_binding>(m_scene, script_files());
    limit_script(**script_engine);
    (*script_engine)->load_script(read_script_text(entry_point));
}

} // namespace zyk
