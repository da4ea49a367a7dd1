// The scene JSON sections of the materials and the meshes.

#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/utils/error.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zyk {

using nlohmann::json;

namespace {

interfaces::blending_mode blending_of(const std::string& text)
{
    static const std::unordered_map<std::string, interfaces::blending_mode> modes{
        {"off", interfaces::blending_mode::off},
        {"alpha", interfaces::blending_mode::alpha},
        {"premul_alpha", interfaces::blending_mode::premul_alpha},
        {"screen", interfaces::blending_mode::screen},
        {"add", interfaces::blending_mode::add},
        {"multiply", interfaces::blending_mode::multiply},
        {"min", interfaces::blending_mode::min},
        {"max", interfaces::blending_mode::max},
    };
    const auto it = modes.find(text);
    return it == modes.end() ? interfaces::blending_mode::off : it->second;
}

} // namespace

// Each member of "materials" becomes one material named after its key: shaders first, then state,
// samplers, parameters, legacy flag and topology, and last the entry in m_materials. Samplers take
// their images from m_images, so get_images has to run before this. Because the table entry comes
// last, a material whose reading throws never becomes visible to later sections.
void scene_json_deserializer::get_materials(const json_object& config_json)
{
    const auto& assets = get_assets(config_json);
    const auto asset_manager = m_scene->get_asset_manager();
    const auto materials_iter = assets.find("materials");
    ZYK_ASSERT(materials_iter != assets.end());

    for (const auto& material : materials_iter->items()) {
        const std::string& name = material.key();
        // The shader names are resolved before create_material, so a material whose .vert or .frag
        // is refused is not created at all.
        const auto shaders = resolve_shaders_in(m_folder, name, "material " + name);
        const auto target = asset_manager->create_material(name);
        asset_manager->upload_material_data(target, shaders);

        const auto state_iter = material.value().find("state");
        ZYK_ASSERT(state_iter != material.value().end());
        interfaces::state state;
        // All five state members are required, since `at` throws for a missing one. Only the blend
        // text is lenient: an unknown mode such as "Alpha" is not in the table and ends as off.
        // The four flags must be JSON booleans; 0 or 1 raises a type error.
        state.blending = blending_of(read_string(at(*state_iter, "blend")));
        state.z_write = read_bool(at(*state_iter, "zwrite"));
        state.z_test = read_bool(at(*state_iter, "ztest"));
        state.color_write = read_bool(at(*state_iter, "colorwrite"));
        state.back_faces = read_bool(at(*state_iter, "backfaces"));
        target->set_state(state);

        const auto samplers_it = material.value().find("samplers");
        ZYK_ASSERT(samplers_it != material.value().end());
        for (const auto& sampler : *samplers_it) {
            const std::string sampler_name = read_string(at(sampler, "name"));
            const json* image = find_member(sampler, "image");
            // A sampler without "image" is still added, with a null image. One that names an image
            // has to find it in m_images, otherwise find_by_name throws and the whole read stops.
            target->add_image(sampler_name, image ? find_by_name(m_images, read_string(*image)) : nullptr);
            if (const json* index = find_member(sampler, "legacy_polyka_index")) {
                // Keyed by material name, then by index; when two samplers of one material give
                // the same index, the later one replaces the earlier.
                m_legacy_samplers[name][read_int(*index)] = sampler_name;
            }
        }

        if (const json* parameters = find_member(material.value(), "parameters")) {
            // Taken after upload_material_data and before any parameter from the JSON is added.
            // The list needs no refresh inside the loop, because the member names of one JSON
            // object are unique.
            const auto existing = target->get_parameters();
            for (const auto& entry : parameters->items()) {
                const std::string& parameter_name = entry.key();
                const bool known = std::any_of(existing.begin(), existing.end(),
                    [&](const auto& p) { return p->get_name() == parameter_name; });
                if (known) {
                    // A name the material already has is passed over before its "type" and "value"
                    // are looked at, so the existing parameter stays and errors in the entry go
                    // unreported.
                    continue;
                }
                auto parameter = std::make_shared<zyk::parameter>(parameter_name);
                const std::string type = read_string(at(entry.value(), "type"));
                const json& value = at(entry.value(), "value");
                (void)read_floats(value);
                // The value has been converted to floats by now, so an entry with both a bad value
                // and a bad type reports the value's JSON error, not this one.
                if (type != "vec4") {
                    ZYK_THROW(std::runtime_error,
                        "'" << parameter_name << "':"
                            << " unknow parameter type: '" << type << "'. Valid types are: 'vec4'.");
                }
                // Five numbers give a vector of the first four; three numbers raise the
                // out-of-range error for index 3.
                const auto v = read_first_floats(value, 4);
                parameter->set_vector4({v[0], v[1], v[2], v[3]});
                target->add_parameter(parameter);
            }
        }

        // A name with "retouch" anywhere in it skips the flag entirely, even its type check.
        if (name.find("retouch") == std::string::npos) {
            if (const json* flag = find_member(material.value(), "lagacy_onface_flag")) {
                if (read_bool(*flag)) {
                    m_legacy_onface_materials.push_back(target);
                }
            }
        }

        // Any other text leaves the topology as create_material and the upload set it, without an
        // error; a value that is not a string throws.
        if (const json* topology = find_member(material.value(), "geometry_topology")) {
            const std::string text = read_string(*topology);
            if (text == "triangles_list") {
                target->set_geometry_topology(0);
            } else if (text == "lines_list") {
                target->set_geometry_topology(1);
            } else if (text == "points_list") {
                target->set_geometry_topology(2);
            }
        }

        m_materials.emplace(name, target);
    }
}

// Each member maps a mesh name to a file name or a "$builtin$" name. The file name is resolved
// before create_mesh, so a refused one creates no mesh, and the mesh enters m_meshes only after
// its upload has returned.
void scene_json_deserializer::get_meshes(const json_object& config_json)
{
    const auto& assets = get_assets(config_json);
    const auto meshes_iter = assets.find("meshes");
    ZYK_ASSERT(meshes_iter != assets.end());
    const auto asset_manager = m_scene->get_asset_manager();

    for (const auto& entry : meshes_iter->items()) {
        const std::string& name = entry.key();
        const auto file_name = resolve_asset_name(read_string(entry.value()), "mesh " + name);
        const auto mesh = asset_manager->create_mesh(name);
        asset_manager->upload_mesh_data(mesh, file_name);
        m_meshes.emplace(name, mesh);
    }
}

} // namespace zyk
