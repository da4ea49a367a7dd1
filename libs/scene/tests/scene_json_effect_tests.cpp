// Whole scene documents read by `deserialize`, every section together.

#include "scene_json_fixture.hpp"

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>
#include <zyk/scene/internal/scripting/scene_js_binding.hpp>

#include <gmock/gmock.h>

#include <ranges>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zyk::interfaces::component_type;
using strings = std::vector<std::string>;

using scene_json_effect = scene_json_test;

// The smallest complete scene: the effect player's built-in camera scene.
constexpr const char* camera_scene = R"({
    "scene": "camera",
    "assets": {
        "attachments": {"camera_color": {"type": "color"}},
        "images": {
            "camera: tex_y": {"type": "camera", "format": "y"},
            "camera: tex_uv": {"type": "camera", "format": "uv"},
            "camera: tex_rgb": {"type": "camera", "format": "rgba"}
        },
        "materials": {
            "$builtin$materials/camera": {
                "state": {"blend": "off", "backfaces": true, "colorwrite": true, "ztest": false, "zwrite": false},
                "samplers": [
                    {"name": "tex_y", "image": "camera: tex_y"},
                    {"name": "tex_uv", "image": "camera: tex_uv"},
                    {"name": "tex_rgb", "image": "camera: tex_rgb"}
                ],
                "parameters": {
                    "zyk_camera_orientation": {"type": "vec4", "value": [1, 0, 0, 1]},
                    "zyk_camera_scale": {"type": "vec4", "value": [1, 1, 0, 0]},
                    "zyk_rgba_camera": {"type": "vec4", "value": [0, 0, 0, 0]}
                }
            }
        },
        "meshes": {"camera_surface": "$builtin$meshes/fs_tri"}
    },
    "render_targets": {"ComposerRT": {"attachments": ["camera_color"]}},
    "layers": {"composer_pre": {}},
    "components": {
        "camera_tri": {"type": "mesh_instance", "mesh": "camera_surface", "materials": ["$builtin$materials/camera"]}
    },
    "entities": {"camera": {"components": ["camera_tri"], "layer": "composer_pre"}},
    "hierarchy": {"root": ["camera"]},
    "render_list": {"default": [{"layer": "composer_pre", "render_target": "ComposerRT"}]}
})";

// Reads the document through deserialize and follows its references to the objects they made:
// hierarchy to entity, entity to component, component to mesh and material, render list to layer
// and target. The last step builds the scene, since a document can be read without error and still
// hold something that cannot be set up.
TEST_F(scene_json_effect, the_builtin_camera_scene_loads_and_builds)
{
    zyk::scene_json_deserializer::deferred_task_list tasks;
    zyk::scene_json_deserializer::script_engine_slot engine;
    reader.deserialize(effect_folder(), json::parse(camera_scene), scene, &tasks, &engine);

    EXPECT_EQ(scene->get_name(), "camera");
    // Work is deferred only when the document gives cause for it; this one has no script, so the
    // list stays empty.
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(reader.get_face_tracker_count(), 0u);

    const auto root = scene->get_root();
    // Asserted rather than expected, because the next line takes the first child and would go out
    // of bounds on an empty list.
    ASSERT_THAT(names_of(root->get_children()), ElementsAre("camera"));
    const auto camera = root->get_children()[0];
    const auto instance = camera->get_component(component_type::mesh_instance)->as_mesh_instance();
    EXPECT_TRUE(instance->is_visible());
    EXPECT_EQ(instance->get_mesh(), assets->find_mesh("camera_surface"));
    const auto sub_geometries = instance->get_mesh()->get_sub_geometries();
    ASSERT_FALSE(sub_geometries.empty());
    // The component names its materials in a list of its own, and the first entry must end up on
    // the mesh's first sub-geometry.
    EXPECT_EQ(instance->get_sub_geometry_material(sub_geometries[0]), assets->find_material("$builtin$materials/camera"));
    EXPECT_THAT(camera->get_layers(), ElementsAre(scene->get_layer("composer_pre")));

    const auto* list = scene->get_render_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_name(), "default");
    ASSERT_EQ(list->get_tasks().size(), 1u);
    EXPECT_EQ(list->get_tasks()[0].layer, scene->get_layer("composer_pre"));
    EXPECT_EQ(list->get_tasks()[0].render_target, assets->find_render_target("ComposerRT"));

    EXPECT_NO_THROW(scene->setup_rendering(nullptr));
}

// An effect with faces, trackers, morphs, a legacy on-face material, a
// hierarchy, two render lists and a script.
TEST_F(scene_json_effect, an_effect_with_every_section_of_this_reader)
{
    folder.write("shaders/face_paint.vert", "v");
    folder.write("shaders/face_paint.frag", "f");
    // The script throws on purpose: the logged error is the proof, at the end of the test, that it
    // was really run.
    folder.write("main.js", "var globalValue = 1; throw new Error('script ran');");
    // Starts from the camera scene, so the additions below must keep what it already has.
    // Components and entities are merged with update, while the hierarchy is replaced as a whole
    // and therefore has to name "camera" again.
    json document = json::parse(camera_scene);
    document["scene"] = "effect";
    // A reference into document, so what is added through it becomes part of the document that is
    // read.
    auto& assets_json = document["assets"];
    assets_json["materials"]["shaders/face_paint"] = json::parse(R"({
        "state": {"blend": "alpha", "backfaces": false, "colorwrite": true, "ztest": false, "zwrite": false},
        "samplers": [], "lagacy_onface_flag": true})");
    assets_json["meshes"]["face_mesh"] = "$builtin$meshes/face";
    // Both faces share one mesh and differ only in their index.
    assets_json["faces"] = json::parse(R"({"face0": {"index": 0, "mesh": "face_mesh"}, "face1": {"index": 1, "mesh": "face_mesh"}})");
    assets_json["morphs"] = json::parse(R"({"slim": {"type": "beauty"}})");
    document["layers"]["face_paint"] = json::object();
    document["components"].update(json::parse(R"({
        "track0": {"type": "face_tracker", "face": "face0"},
        "track1": {"type": "face_tracker", "face": "face1"},
        "beauty": {"type": "face_morphing", "morph": "slim", "eyes_weight": 0.1, "nose_weight": 0.2, "face_weight": 0.3},
        "place": {"type": "transformation_3d", "rotation": [0, 0, 0], "scale": [1, 1, 1], "translation": [0, 0, -5]}})"));
    // Only head0 asks to be on the legacy list; head1 is there to show that an entity without the
    // flag stays off it.
    document["entities"].update(json::parse(R"({
        "head0": {"components": ["track0", "beauty"], "add_to_legacy_entities_list": true},
        "head1": {"components": ["track1"]}})"));
    document["hierarchy"] = json::parse(R"({"root": ["camera", "head0", "head1"]})");
    // A second, empty list, there to show that adding one does not change which list the scene
    // uses: "default" is still expected.
    document["render_list"]["zzz"] = json::array();
    // Appended after the camera's entry, so it becomes task 1. Its empty sub_geometries list is
    // deliberate, see the check on the tasks below.
    document["render_list"]["default"].push_back(
        json::parse(R"({"layer": "face_paint", "render_target": "ComposerRT", "sub_geometries": []})"));
    document["script"] = json::parse(R"({"type": "legacy", "entry_point": "main.js"})");
    document["global_params"] = json::parse(R"(["g"])");

    zyk::scene_json_deserializer::deferred_task_list tasks;
    zyk::scene_json_deserializer::script_engine_slot engine;
    reader.deserialize(effect_folder(), document, scene, &tasks, &engine);

    EXPECT_EQ(reader.get_face_tracker_count(), 2u);
    // No entity or hierarchy entry is called "shaders/face_paint". The reader makes that entity
    // itself for the on-face material and puts it after the children the hierarchy lists.
    EXPECT_THAT(names_of(scene->get_root()->get_children()),
        ElementsAre("camera", "head0", "head1", "shaders/face_paint"));
    EXPECT_EQ(scene->get_render_list()->get_name(), "default");
    const auto& default_tasks = scene->get_render_list()->get_tasks();
    ASSERT_EQ(default_tasks.size(), 2u);
    // The empty list in the document does not stay empty: the task comes out with the single name
    // "retouch".
    EXPECT_EQ(default_tasks[1].sub_geometries, (strings{"retouch"}));
    EXPECT_EQ(scene->get_components(component_type::face_tracker).size(), 2u);
    // The document gives only the parameter name "g"; the name of the block does not occur in it
    // and has to match the reader's own.
    EXPECT_TRUE(scene->get_parameters_blocks().contains("tuvo_GLOBALS"));

    // The caller sets rendering up, then runs the tasks last to first.
    ASSERT_EQ(tasks.size(), 1u);
    // Has to come before the tasks, so that the script finds a scene whose rendering is already
    // set up.
    scene->setup_rendering(nullptr);
    for (auto& task : std::views::reverse(tasks)) {
        task();
    }
    const auto* binding = dynamic_cast<zyk::scripting::polyka_binding*>(engine.get());
    // The null check also covers the choice of engine: the cast succeeds only if script type
    // "legacy" led to this binding class.
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->get_scene(), scene.get());
    // The two lists are separate: head0 is here because of its flag, while the entity made for the
    // on-face material appears only among the face entities.
    EXPECT_THAT(names_of(binding->get_legacy_entities()), ElementsAre("head0"));
    EXPECT_THAT(names_of(binding->get_face_entities()), ElementsAre("shaders/face_paint"));
    EXPECT_EQ(binding->get_base_path(), effect_folder());
    // The error thrown by the script is logged and does not leave the task; if it did, the
    // unguarded call in the loop above would fail the test. Exactly one such message is expected,
    // so a script run twice would also be noticed.
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: "), ElementsAre(HasSubstr("script ran")));
}

} // namespace
