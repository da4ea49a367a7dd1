// The scene JSON sections of the faces, the morphs and the components.

#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/physics_simulator.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/scene_json/json_checks.hpp>
#include <zyk/utils/error.hpp>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace zyk {

using nlohmann::json;

namespace {

using scene_json::as_array;
using scene_json::as_object;

// An optional number, 0 when absent.
float float_or_zero(const json& value, const char* key)
{
    // Only an absent member becomes 0; one that is present goes to read_float whatever its type.
    const auto* member = scene_json_deserializer::find_member(value, key);
    return member == nullptr ? 0.0f : scene_json_deserializer::read_float(*member);
}

// An object {x, y, z} of optional numbers (absent ones are 0).
interfaces::vec3 read_xyz(const json& value)
{
    // An object {"y": -9.8} gives {0, -9.8, 0}.
    return {float_or_zero(value, "x"), float_or_zero(value, "y"), float_or_zero(value, "z")};
}

// The first three numbers of an array of numbers; a shorter array gives the
// JSON library's out-of-range error.
interfaces::vec3 read_vec3(const json& value)
{
    const auto numbers = scene_json_deserializer::read_first_floats(value, 3);
    return {numbers[0], numbers[1], numbers[2]};
}

// Maps the document's spelling to the enum by exact match, so "Loop" is rejected although "loop"
// is known. The table is built once, on the first call.
interfaces::animation_mode to_animation_mode(const std::string& mode)
{
    static const std::map<std::string, interfaces::animation_mode, std::less<>> modes{
        {"off", interfaces::animation_mode::off},
        {"loop", interfaces::animation_mode::loop},
        {"once", interfaces::animation_mode::once},
        {"once_reversed", interfaces::animation_mode::once_reversed},
        {"fixed", interfaces::animation_mode::fixed},
    };
    const auto it = modes.find(mode);
    if (it == modes.end()) {
        ZYK_THROW(std::runtime_error, "invalid animation mode");
    }
    return it->second;
}

// The "physics" member of a mesh instance, in the order bones, gravity,
// damping, spheres, constraints.
void apply_physics(interfaces::physics_simulator& simulator, const json& physics)
{
    using reader = scene_json_deserializer;
    // Bones or gravity of another JSON type are passed over without an error, whereas spheres and
    // constraints go through as_array.
    if (const auto* bones = reader::find_member(physics, "bones"); bones != nullptr && bones->is_object()) {
        for (const auto& bone : bones->items()) {
            // The number under "mass" is handed over unchanged as the inverse mass; no reciprocal
            // is taken. A "mass" of 0.5 sets an inverse mass of 0.5, and a bone without the member
            // gets 0.
            simulator.set_inv_mass(bone.key(), float_or_zero(bone.value(), "mass"));
        }
    }
    if (const auto* gravity = reader::find_member(physics, "gravity"); gravity != nullptr && gravity->is_object()) {
        simulator.set_gravity(read_xyz(*gravity));
    }
    if (const auto* damping = reader::find_member(physics, "damping")) {
        simulator.set_damping(reader::read_float(*damping));
    }
    if (const auto* spheres = reader::find_member(physics, "spheres")) {
        // A collider's index is its position in the array: two spheres set colliders 0 and 1.
        // Reordering the array therefore renumbers them.
        std::int32_t index = 0;
        for (const auto& sphere : as_array(*spheres)) {
            const auto radius = float_or_zero(as_object(sphere), "radius");
            const auto* center = reader::find_member(sphere, "center");
            // A sphere without a center sits at the origin, and one without a radius gets radius
            // 0; neither is skipped, so the numbering has no gaps.
            simulator.set_sphere_collider(index++, center == nullptr ? interfaces::vec3{0, 0, 0} : read_xyz(*center), radius);
        }
    }
    if (const auto* constraints = reader::find_member(physics, "constraints")) {
        for (const auto& constraint : as_array(*constraints)) {
            const auto* from = reader::find_member(as_object(constraint), "from");
            const auto* to = reader::find_member(constraint, "to");
            const auto* length = reader::find_member(constraint, "length");
            // A constraint lacking either end or the length is left out, and the ones after it are
            // still applied.
            if (from != nullptr && to != nullptr && length != nullptr) {
                simulator.set_constraint(reader::read_string(*from), reader::read_string(*to), reader::read_float(*length));
            }
        }
    }
}

} // namespace

// Creates the faces that face trackers refer to by name. It looks up meshes, so m_meshes must be
// filled first, and it must run before get_components, which searches m_faces.
void scene_json_deserializer::get_faces(const json_object& config_json)
{
    // Faces are optional: an effect whose assets have none leaves m_faces as it was.
    const auto* faces = find_member(get_assets(config_json), "faces");
    if (faces == nullptr) {
        return;
    }
    for (const auto& face : faces->items()) {
        const auto index_it = face.value().find("index");
        // The index is required and is checked before the asset is created, while the mesh below
        // may be left out.
        ZYK_ASSERT_MSG(index_it != face.value().end(), "Unspecified index in face " << face.key());
        const auto asset = m_scene->get_asset_manager()->create_face(face.key());
        asset->set_index(read_u32(*index_it));
        if (const auto* mesh = find_member(face.value(), "mesh")) {
            asset->set_face_mesh(find_by_name(m_meshes, read_string(*mesh)));
        }
        m_faces.emplace(face.key(), asset);
    }
}

// Creates the morphs that face_morphing components refer to by name. Like get_faces it needs
// m_meshes and has to precede get_components. The type stored here later decides which component
// is created and whether weights are read for it.
void scene_json_deserializer::get_morphs(const json_object& config_json)
{
    const auto* morphs = find_member(get_assets(config_json), "morphs");
    if (morphs == nullptr) {
        return;
    }
    for (const auto& morph : morphs->items()) {
        const auto type_it = morph.value().find("type");
        ZYK_ASSERT_MSG(type_it != morph.value().end(), "Unspecified type in morph " << morph.key());
        const auto asset = m_scene->get_asset_manager()->create_morph(morph.key());
        const auto type = read_string(*type_it);
        if (type == "beauty") {
            asset->set_type(interfaces::morphing_type::beauty);
        } else if (type == "mesh") {
            asset->set_type(interfaces::morphing_type::mesh);
        } else {
            // Only "beauty" and "mesh" are accepted; another spelling stops the reading of the
            // scene instead of falling back to a default type.
            ZYK_THROW(std::runtime_error, "invalid morph type in morph " << morph.key());
        }
        if (const auto* mesh = find_member(morph.value(), "mesh")) {
            asset->set_warp_mesh(find_by_name(m_meshes, read_string(*mesh)));
        }
        m_morphs[morph.key()] = asset;
    }
}

// Makes every component under its key in m_components, where get_entities finds it by name.
// Meshes, materials, faces and morphs are looked up on the way, so those sections must be read
// earlier. Each branch leaves its result in one shared pointer, which is registered at the end of
// the loop.
void scene_json_deserializer::get_components(const json_object& config_json)
{
    const auto components_iter = config_json.find("components");
    ZYK_ASSERT(components_iter != config_json.end());

    const auto make_mesh_instance = [this](const json& value) -> std::shared_ptr<interfaces::component> {
        // The static cast checks nothing at run time: it relies on create() returning the concrete
        // components::mesh_instance. The other branches below make the same assumption about their
        // own types.
        const auto component = std::static_pointer_cast<components::mesh_instance>(interfaces::mesh_instance::create());
        const auto instance = component->as_mesh_instance();
        const auto mesh = find_by_name(m_meshes, read_string(at(value, "mesh")));
        const auto sub_geometries = mesh->get_sub_geometries();
        instance->set_mesh(mesh);
        const auto* materials_member = find_member(value, "materials");
        // The member has to be present, but it may be an empty array, in which case no material is
        // assigned.
        if (materials_member == nullptr) {
            ZYK_THROW(std::runtime_error, "cannot find materials field in mesh instance.");
        }
        const auto materials = read_strings(*materials_member);
        // Materials pair with sub-geometries by position, up to the shorter of the two lists. With
        // three sub-geometries and two materials the third is given none here; with surplus
        // materials the extra names are not even looked up.
        for (std::size_t i = 0; i < sub_geometries.size() && i < materials.size(); ++i) {
            instance->set_sub_geometry_material(sub_geometries[i], find_by_name(m_materials, materials[i]));
        }
        instance->set_visible(true);
        if (const auto* animation = find_member(value, "animation")) {
            const auto mode = read_string(at(*animation, "mode"));
            const auto name = read_string(at(*animation, "name"));
            // The mode is converted while the arguments are evaluated, so an unknown mode throws
            // before the animation is changed.
            instance->animation_change(name, to_animation_mode(mode));
        }
        // The simulator is asked for after the mesh has been set. If the instance has none, a
        // "physics" member is ignored without an error.
        if (const auto simulator = instance->get_physics_simulator()) {
            if (const auto* physics = find_member(value, "physics")) {
                apply_physics(*simulator, *physics);
            }
        }
        return component;
    };

    for (const auto& component : components_iter->second.items()) {
        const auto type = read_string(at(component.value(), "type"));
        std::shared_ptr<interfaces::component> made;
        if (type == "mesh_instance") {
            made = make_mesh_instance(component.value());
        } else if (type == "face_tracker") {
            made = std::static_pointer_cast<components::face_tracker>(interfaces::face_tracker::create());
            const auto face_it = component.value().find("face");
            ZYK_ASSERT_MSG(face_it != component.value().end(), "Unspecified face in face tracker " << component.key());
            made->as_face_tracker()->set_face(find_by_name(m_faces, read_string(*face_it)));
            // Counts face_tracker components, not faces: two trackers on the same face add 2.
            ++m_face_tracker_count;
        } else if (type == "face_morphing") {
            const auto morph_it = component.value().find("morph");
            ZYK_ASSERT_MSG(morph_it != component.value().end(), "Unspecified morph in face morphing " << component.key());
            const auto morph = find_by_name(m_morphs, read_string(*morph_it));
            // The component is created for the morph's own type, which is why the morph is looked
            // up first.
            made = std::static_pointer_cast<components::face_morphing>(interfaces::face_morphing::create(morph->get_type()));
            // The three weights are required for a beauty morph. For a mesh morph they are not
            // read, even if the document gives them.
            if (morph->get_type() == interfaces::morphing_type::beauty) {
                const auto beauty = made->as_face_morphing()->as_beauty_morphing();
                const auto eyes = read_float(at(component.value(), "eyes_weight"));
                const auto nose = read_float(at(component.value(), "nose_weight"));
                const auto face = read_float(at(component.value(), "face_weight"));
                beauty->set_eyes_weight(eyes);
                beauty->set_nose_weight(nose);
                beauty->set_face_weight(face);
            }
            // Both kinds are tied to their morph here, after the beauty weights have been set.
            made->as_face_morphing()->set_morphing(morph);
        } else if (type == "transformation_3d") {
            made = std::static_pointer_cast<components::transformation>(interfaces::transformation_3d::create());
            // All three members are required, each with at least three numbers, unlike the
            // optional x, y and z that read_xyz accepts. The values are passed on without any
            // change of unit.
            const auto rotation = read_vec3(at(component.value(), "rotation"));
            const auto scale = read_vec3(at(component.value(), "scale"));
            const auto translation = read_vec3(at(component.value(), "translation"));
            const auto transformation = made->as_transformation();
            transformation->set_rotation(rotation);
            transformation->set_scale(scale);
            transformation->set_translation(translation);
        } else {
            // An unknown type ends the whole section; components made earlier in the loop stay in
            // m_components.
            ZYK_THROW(std::runtime_error, "invalid component type.");
        }
        m_components.emplace(component.key(), made);
    }
}

} // namespace zyk
