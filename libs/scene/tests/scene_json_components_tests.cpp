/*
 * Reads faces, morphs and components from JSON snippets and checks the objects made from them and
 * the errors for bad entries. Faces and morphs come first, because face trackers and face
 * morphings look them up by name in the reader's tables. Mesh instances find their meshes and
 * materials in tables that the fixture has filled, and tests that need a skeleton or an animation
 * put a mesh of their own there before reading the components. Failures are mostly listed as rows
 * of one parameterized test.
 */
#include "scene_json_section_fixture.hpp"
#include "skinned_fixtures.hpp"

#include <zyk/testing/located.hpp>

#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/physics_simulator.hpp>

#include <gmock/gmock.h>

#include <functional>

namespace {

using ::testing::HasSubstr;
using zyk::interfaces::animation_mode;
using zyk::interfaces::morphing_type;


using faces_and_morphs = scene_json_section_test;
using components = scene_json_section_test;

// faces_and_morphs and components are two names for the same fixture class; they differ only in
// the suite name a test is reported under.
TEST_F(faces_and_morphs, are_made_through_the_asset_manager_and_named_in_the_tables)
{
    const auto config = parse(R"({"assets": {
        "faces": {"f1": {"index": 1.7, "mesh": "tri"}, "f0": {"index": true}},
        "morphs": {"b": {"type": "beauty"}, "w": {"type": "mesh", "mesh": "tri"}}}})");
    reader.get_faces(config);
    reader.get_morphs(config);

    ASSERT_EQ(reader.m_faces.size(), 2u);
    const auto f0 = assets->find_face("f0");
    const auto f1 = assets->find_face("f1");
    // Stops the test here if a face is missing, since the checks below dereference both pointers.
    ASSERT_TRUE(f0 && f1);
    EXPECT_EQ(reader.m_faces["f0"], f0);
    EXPECT_EQ(f0->get_index(), 1u);  // true reads as 1
    // The mesh key is optional, and leaving it out gives a null mesh. The same holds for the warp
    // mesh of a morph.
    EXPECT_EQ(f0->get_face_mesh(), nullptr);
    EXPECT_EQ(f1->get_index(), 1u);  // fractions are cut
    EXPECT_EQ(f1->get_face_mesh(), reader.m_meshes["tri"]);

    const auto b = assets->find_morph("b");
    const auto w = assets->find_morph("w");
    ASSERT_TRUE(b && w);
    EXPECT_EQ(reader.m_morphs["b"], b);
    EXPECT_EQ(b->get_type(), morphing_type::beauty);
    EXPECT_EQ(b->get_warp_mesh(), nullptr);
    EXPECT_EQ(w->get_type(), morphing_type::mesh);
    EXPECT_EQ(w->get_warp_mesh(), reader.m_meshes["tri"]);
}

TEST_F(faces_and_morphs, are_optional_but_need_an_assets_object)
{
    EXPECT_NO_THROW(reader.get_faces(parse(R"({"assets": {}})")));
    EXPECT_NO_THROW(reader.get_morphs(parse(R"({"assets": {}})")));
    EXPECT_TRUE(reader.m_faces.empty() && reader.m_morphs.empty());

    // The message repeats the source text of the failed check, so rewording that expression in the
    // reader breaks this comparison even if the behaviour stays the same.
    const std::string condition = "assets_iter != config_json.end() && assets_iter->second.is_object()";
    // One text lacks the assets key and the other has it with the wrong type; both halves of the
    // condition end in the same error.
    for (const auto* text : {R"({})", R"({"assets": []})"}) {
        EXPECT_LOCATED_THROW(reader.get_faces(parse(text)), std::logic_error, reader_path, condition) << text;
        EXPECT_LOCATED_THROW(reader.get_morphs(parse(text)), std::logic_error, reader_path, condition) << text;
    }
}

// Sections with errors of their own. Each row reads faces, morphs and
// components in the reader's order over a scene JSON.
struct section_error {
    // Becomes part of the test's name, so it must be unique among the rows and use only letters,
    // digits and underscores.
    const char* name;
    const char* config;
    // Decides which check a row gets. When it is null, the library text must be set, because the
    // test then searches for that instead.
    const char* located;  // the located message, or null
    const char* library;  // a part of the JSON library's message, or null
    // Where the located message is raised: the sections' file, or the
    // reader's driver for names it cannot find.
    const char* path = components_section_path;
};

// Every row runs on a fixture of its own, so assets left behind by one failed read cannot affect
// the next row.
class component_errors : public scene_json_section_test, public ::testing::WithParamInterface<section_error> {};

TEST_P(component_errors, are_reported)
{
    const auto& row = GetParam();
    // A failure in the faces or morphs ends the read before the components are looked at, which is
    // why some of those rows have no components section.
    const auto read = [&] {
        const auto config = parse(row.config);
        reader.get_faces(config);
        reader.get_morphs(config);
        reader.get_components(config);
    };
    // The whole message is compared here, except for the part without_line removes, which would
    // change with every edit of the raising source. The exception's type is not checked beyond
    // std::exception.
    if (row.located != nullptr) {
        std::string text;
        try {
            read();
            // Records the failure and goes on; the text is then still empty, so the comparison
            // below fails as well.
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::exception& e) {
            text = e.what();
        }
        EXPECT_EQ(zyk::testing::without_line(text), zyk::testing::located(row.path, row.located));
    } else {
        try {
            // Any exception that does not come from the JSON library escapes this handler and
            // fails the test.
            read();
            ADD_FAILURE() << "nothing was thrown";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.library));
        }
    }
}

// Rows that name something the tables lack expect the reader's driver as the path, the others the
// sections' own file. Type and mode names are matched with their case, so "Beauty" and "ONCE" are
// refused. Each row leaves out or spoils a single thing, so that no other error can come first:
// the beauty morphing, for example, has its eyes and face weights and lacks just the nose weight.
// A vector of two numbers fails at index 2, the third element.
INSTANTIATE_TEST_SUITE_P(scene_json, component_errors,
    ::testing::Values(
        section_error{"face_without_index", R"({"assets": {"faces": {"f": {"mesh": "tri"}}}, "components": {}})",
            "Unspecified index in face f: index_it != face.value().end()", nullptr},
        section_error{"face_with_unknown_mesh", R"({"assets": {"faces": {"f": {"index": 0, "mesh": "x"}}}})",
            "cannot find value with key x", nullptr, reader_path},
        section_error{"morph_without_type", R"({"assets": {"morphs": {"m": {}}}})",
            "Unspecified type in morph m: type_it != morph.value().end()", nullptr},
        section_error{"morph_type_in_capitals", R"({"assets": {"morphs": {"m": {"type": "Beauty"}}}})",
            "invalid morph type in morph m", nullptr},
        section_error{"no_components", R"({"assets": {}})", "components_iter != config_json.end()", nullptr},
        section_error{"unknown_component_type", R"({"assets": {}, "components": {"c": {"type": "light"}}})",
            "invalid component type.", nullptr},
        section_error{"component_without_type", R"({"assets": {}, "components": {"c": {}}})", nullptr,
            "key 'type' not found"},
        section_error{"mesh_instance_without_mesh", R"({"assets": {}, "components": {"c": {"type": "mesh_instance", "materials": []}}})",
            nullptr, "key 'mesh' not found"},
        section_error{"mesh_instance_with_unknown_mesh",
            R"({"assets": {}, "components": {"c": {"type": "mesh_instance", "mesh": "x", "materials": []}}})",
            "cannot find value with key x", nullptr, reader_path},
        section_error{"mesh_instance_without_materials",
            R"({"assets": {}, "components": {"c": {"type": "mesh_instance", "mesh": "tri"}}})",
            "cannot find materials field in mesh instance.", nullptr},
        section_error{"mesh_instance_with_unknown_material",
            R"({"assets": {}, "components": {"c": {"type": "mesh_instance", "mesh": "tri", "materials": ["m9"]}}})",
            "cannot find value with key m9", nullptr, reader_path},
        section_error{"animation_mode_in_capitals",
            R"({"assets": {}, "components": {"c": {"type": "mesh_instance", "mesh": "tri", "materials": [],
                "animation": {"mode": "ONCE", "name": "run"}}}})",
            "invalid animation mode", nullptr},
        section_error{"animation_without_name",
            R"({"assets": {}, "components": {"c": {"type": "mesh_instance", "mesh": "tri", "materials": [],
                "animation": {"mode": "loop"}}}})",
            nullptr, "key 'name' not found"},
        section_error{"face_tracker_without_face", R"({"assets": {}, "components": {"t": {"type": "face_tracker"}}})",
            "Unspecified face in face tracker t: face_it != component.value().end()", nullptr},
        section_error{"face_tracker_with_unknown_face",
            R"({"assets": {}, "components": {"t": {"type": "face_tracker", "face": "f"}}})",
            "cannot find value with key f", nullptr, reader_path},
        section_error{"face_morphing_without_morph", R"({"assets": {}, "components": {"m": {"type": "face_morphing"}}})",
            "Unspecified morph in face morphing m: morph_it != component.value().end()", nullptr},
        section_error{"beauty_morphing_without_nose_weight",
            R"({"assets": {"morphs": {"b": {"type": "beauty"}}}, "components": {"m": {"type": "face_morphing",
                "morph": "b", "eyes_weight": 1, "face_weight": 1}}})",
            nullptr, "key 'nose_weight' not found"},
        section_error{"transformation_without_scale",
            R"({"assets": {}, "components": {"t": {"type": "transformation_3d", "rotation": [0, 0, 0],
                "translation": [0, 0, 0]}}})",
            nullptr, "key 'scale' not found"},
        section_error{"transformation_with_two_numbers",
            R"({"assets": {}, "components": {"t": {"type": "transformation_3d", "rotation": [0, 0],
                "scale": [1, 1, 1], "translation": [0, 0, 0]}}})",
            nullptr, "array index 2 is out of range"},
        section_error{"transformation_with_a_string",
            R"({"assets": {}, "components": {"t": {"type": "transformation_3d", "rotation": [0, "x", 0],
                "scale": [1, 1, 1], "translation": [0, 0, 0]}}})",
            nullptr, "type must be number, but is string"}),
    [](const auto& info) { return std::string(info.param.name); });

// The morph is made through the manager before its type is checked and enters the reader's table
// only afterwards. A refused type therefore leaves it in the first and not in the second.
TEST_F(faces_and_morphs, a_refused_morph_type_leaves_the_morph_in_the_asset_manager)
{
    EXPECT_THROW(reader.get_morphs(parse(R"({"assets": {"morphs": {"m": {"type": "Beauty"}}}})")), std::runtime_error);
    EXPECT_NE(assets->find_morph("m"), nullptr);
    EXPECT_TRUE(reader.m_morphs.empty());
}

TEST_F(components, mesh_instances_take_materials_per_sub_geometry_and_are_visible)
{
    reader.get_components(parse(R"({"components": {
        "one": {"type": "mesh_instance", "mesh": "tri", "materials": ["m1"]},
        "none": {"type": "mesh_instance", "mesh": "tri", "materials": []},
        "surplus": {"type": "mesh_instance", "mesh": "plain", "materials": ["m1", "m2"],
                    "animation": {"mode": "off", "name": "idle"}}}})"));

    ASSERT_EQ(reader.m_components.size(), 3u);
    const auto one = reader.m_components["one"]->as_mesh_instance();
    EXPECT_EQ(one->get_mesh(), reader.m_meshes["tri"]);
    // Materials are handed out by position: the first in the list goes to the first sub-geometry,
    // s0. With one material given, s1 and s2 stay without any, and an empty list is accepted too.
    EXPECT_EQ(one->get_sub_geometry_material("s0"), reader.m_materials["m1"]);
    EXPECT_EQ(one->get_sub_geometry_material("s1"), nullptr);
    EXPECT_EQ(one->get_sub_geometry_material("s2"), nullptr);
    EXPECT_TRUE(one->is_visible());

    const auto none = reader.m_components["none"]->as_mesh_instance();
    EXPECT_EQ(none->get_sub_geometry_material("s0"), nullptr);
    EXPECT_TRUE(none->is_visible());

    const auto surplus = reader.m_components["surplus"]->as_mesh_instance();
    // The two materials and the unknown animation name raise no error, and the instance is shown
    // like the others.
    EXPECT_TRUE(surplus->is_visible());
    EXPECT_EQ(surplus->get_animation(), "");  // a name the mesh lacks changes nothing
}

TEST_F(components, animation_modes_by_name)
{
    const std::pair<const char*, animation_mode> modes[] = {{"off", animation_mode::off},
        {"loop", animation_mode::loop}, {"once", animation_mode::once},
        {"once_reversed", animation_mode::once_reversed}, {"fixed", animation_mode::fixed}};
    auto mesh = std::make_shared<zyk::assets::mesh>("walker", nullptr);
    // The mesh has to own an animation called "walk". A name it lacks would leave the instance's
    // animation empty, as "idle" does in the test above.
    mesh->set_skinning(1, {{"walk", 0, 1, std::vector<zyk::bone_matrix>(2)}}, {});
    reader.m_meshes["walker"] = mesh;
    for (const auto& [text, mode] : modes) {
        // Every round reuses the name "c", so the table is emptied to make sure the lookup below
        // cannot return the instance of the round before.
        reader.m_components.clear();
        reader.get_components(parse(std::string(R"({"components": {"c": {"type": "mesh_instance", "mesh": "walker",
            "materials": [], "animation": {"name": "walk", "mode": ")") + text + R"("}}}})"));
        const auto instance = reader.m_components["c"]->as_mesh_instance();
        EXPECT_EQ(instance->get_animation(), "walk") << text;
        EXPECT_EQ(instance->get_animation_mode(), mode) << text;
    }
}

TEST_F(components, physics_configures_the_simulator_of_a_skinned_mesh)
{
    // A simulator exists only for a mesh with a skeleton, so the chain mesh must be in the table
    // before the components are read.
    reader.m_meshes["chain"] = fixtures::chain_mesh();
    reader.get_components(parse(R"({"components": {"c": {"type": "mesh_instance", "mesh": "chain", "materials": [],
        "physics": {"bones": {"A": {}, "B": 5, "~R": {"mass": true}, "nobody": {"mass": 3}},
                    "gravity": {"y": -9.8}, "damping": 0.5,
                    "spheres": [{}, {"radius": 2, "center": {"x": 1, "z": 3}}],
                    "constraints": [{"from": "A", "to": "B", "length": 0.5}, {"from": "R", "to": "B"}]}}}})"));

    const auto simulator = reader.m_components["c"]->as_mesh_instance()->get_physics_simulator();
    ASSERT_NE(simulator, nullptr);
    // A cast to a reference throws if the simulator is of another class, so no null check is
    // needed. In the masses below, R is not listed under bones and has 1, and "nobody" matches no
    // particle and adds none, which keeps the list at four.
    const auto& sim = dynamic_cast<zyk::physics_simulator&>(*simulator);
    // Particles R, A, B, ~R: an empty bone entry or a bare number gives 0,
    // true gives 1.
    EXPECT_EQ(sim.get_inv_masses(), (std::vector<float>{1, 0, 0, 1}));
    const auto& spheres = sim.get_sphere_colliders();
    ASSERT_EQ(spheres.size(), 2u);
    // Missing keys read as zero: the empty entry still makes a sphere, with radius 0 at the
    // origin, and the second sphere's absent y becomes 0.
    EXPECT_EQ(spheres[0].radius, 0.0f);
    EXPECT_EQ(spheres[0].centre, (zyk::math::float3{0, 0, 0}));
    EXPECT_EQ(spheres[1].radius, 2.0f);
    EXPECT_EQ(spheres[1].centre, (zyk::math::float3{1, 0, 3}));
    // The constraint without a length is skipped.
    ASSERT_EQ(sim.get_soft_constraints().size(), 1u);
    // The value comes from the JSON key "length", which is stored as the constraint's stiffness.
    EXPECT_EQ(sim.get_soft_constraints()[0].stiffness, 0.5f);
}

TEST_F(components, physics_is_read_only_when_there_is_a_simulator_and_checks_its_types)
{
    // No skeleton, no simulator: not even the types are looked at.
    EXPECT_NO_THROW(reader.get_components(parse(R"({"components": {
        "c": {"type": "mesh_instance", "mesh": "tri", "materials": [], "physics": {"damping": "x", "spheres": 1}},
        "d": {"type": "mesh_instance", "mesh": "tri", "materials": [], "physics": 7}}})")));

    // With a skeleton in place the same kind of wrong value is read and must raise an error.
    reader.m_meshes["chain"] = fixtures::chain_mesh();
    // Spheres and constraints are stricter than bones: a bare 5 is refused as a sphere, while as a
    // bone entry it gives 0. The last row carries a length on purpose, because a constraint
    // without one is skipped.
    const std::pair<const char*, const char*> wrong[] = {
        {R"({"damping": "x"})", "type must be number, but is string"},
        {R"({"gravity": {"x": "down"}})", "type must be number, but is string"},
        {R"({"spheres": [5]})", "type must be object, but is number"},
        {R"({"spheres": {}})", "type must be array, but is object"},
        {R"({"constraints": [[]]})", "type must be object, but is array"},
        {R"({"constraints": [{"from": 1, "to": "A", "length": 1}]})", "type must be string, but is number"},
    };
    for (const auto& [physics, message] : wrong) {
        try {
            reader.get_components(parse(std::string(R"({"components": {"c": {"type": "mesh_instance", "mesh": "chain",
                "materials": [], "physics": )") + physics + "}}}"));
            ADD_FAILURE() << physics;
        } catch (const nlohmann::json::exception& e) {
            // Only a part of the message is compared, since the JSON library adds an identifier of
            // its own in front.
            EXPECT_THAT(e.what(), HasSubstr(message)) << physics;
        }
    }
}

TEST_F(components, face_trackers_are_counted_and_bound_to_their_faces)
{
    // The count starts at zero and grows as components are read; the faces alone do not change it.
    EXPECT_EQ(reader.get_face_tracker_count(), 0u);
    const auto config = parse(R"({"assets": {"faces": {"f0": {"index": 0}, "f1": {"index": 1}}}, "components": {
        "t0": {"type": "face_tracker", "face": "f0"}, "t1": {"type": "face_tracker", "face": "f1"},
        "x": {"type": "transformation_3d", "rotation": [0, 90, 0, 5], "scale": [1, 2, 3], "translation": [true, 0.5, -1]}}})");
    reader.get_faces(config);
    reader.get_components(config);

    // Three components are read, but the transformation is not a tracker and does not count.
    EXPECT_EQ(reader.get_face_tracker_count(), 2u);
    // Checked on the second tracker, so that binding every tracker to the first face would be
    // noticed.
    EXPECT_EQ(reader.m_components["t1"]->as_face_tracker()->get_face(), assets->find_face("f1"));

    // Only the first three numbers count.
    const auto x = reader.m_components["x"]->as_transformation();
    EXPECT_EQ(x->get_rotation(), (zyk::interfaces::vec3{0, 90, 0}));
    EXPECT_EQ(x->get_scale(), (zyk::interfaces::vec3{1, 2, 3}));
    // The first element is true in the JSON and reads as 1.
    EXPECT_EQ(x->get_translation(), (zyk::interfaces::vec3{1, 0.5f, -1}));
}

TEST_F(components, face_morphing_follows_the_type_of_its_morph)
{
    const auto config = parse(R"({"assets": {"morphs": {"b": {"type": "beauty"}, "w": {"type": "mesh"}}},
        "components": {
            "beauty": {"type": "face_morphing", "morph": "b", "eyes_weight": 0.25, "nose_weight": true, "face_weight": 2},
            "warp": {"type": "face_morphing", "morph": "w"}}})");
    // Must run before the components: the type of the morph found by name decides whether weights
    // are read at all.
    reader.get_morphs(config);
    reader.get_components(config);

    const auto beauty = reader.m_components["beauty"]->as_face_morphing();
    EXPECT_EQ(beauty->get_morphing(), assets->find_morph("b"));
    const auto weights = beauty->as_beauty_morphing();
    EXPECT_EQ(weights->get_eyes_weight(), 0.25f);
    // true is accepted as a number and gives 1. The face weight of 2 below comes back unchanged,
    // so weights are not limited to 1.
    EXPECT_EQ(weights->get_nose_weight(), 1.0f);
    EXPECT_EQ(weights->get_face_weight(), 2.0f);

    // A mesh morph needs no weights and makes no beauty morphing.
    const auto warp = reader.m_components["warp"]->as_face_morphing();
    EXPECT_EQ(warp->get_morphing(), assets->find_morph("w"));
    // Asking for the beauty weights of a mesh morph throws instead of returning null, so callers
    // have to check the morph's type first.
    EXPECT_THROW((void)warp->as_beauty_morphing(), std::exception);
}

} // namespace
