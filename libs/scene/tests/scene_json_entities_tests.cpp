/*
 * Tests how the scene JSON reader turns the entities, hierarchy, render_list and script sections
 * into objects, calling one section method at a time and looking at the reader's tables
 * afterwards. The sections feed each other through those tables: entities look up components and
 * layers that must already be there, the hierarchy looks up entities, and render lists look up
 * layers, render targets and the legacy on-face entities. The script section only queues tasks;
 * the engine slot stays as it was until a test runs one.
 */
#include "scene_json_section_fixture.hpp"

#include <zyk/testing/located.hpp>

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/internal/layer.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>
#include <zyk/scene/internal/scripting/scene_js_binding.hpp>

#include <gmock/gmock.h>

#include <optional>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zyk::interfaces::component_type;
using strings = std::vector<std::string>;


// The names of the entities of a layer, in order.
strings names_in(const std::shared_ptr<zyk::interfaces::layer>& layer)
{
    strings names;
    // The cast is to a reference, so a layer of another implementation throws std::bad_cast
    // instead of passing for an empty one. The pointer is dereferenced unchecked and must not be
    // null.
    for (const auto& entity : dynamic_cast<zyk::layer&>(*layer).get_entities()) {
        names.push_back(entity->get_name());
    }
    return names;
}

// Shared by three suites: render_lists is an alias that gives its tests a suite name of their own,
// and script_section derives from it.
class entities : public scene_json_section_test {
protected:
    // Marks materials as legacy on-face ones, as the materials section does.
    void add_onface_materials(std::initializer_list<const char*> names)
    {
        // Materials are appended in the given order without a check for duplicates. The on-face
        // entities follow that order, and tests below index them by it.
        for (const auto* name : names) {
            reader.m_legacy_onface_materials.push_back(assets->create_material(name));
        }
    }
};

TEST_F(entities, take_components_layers_and_the_legacy_list)
{
    // Components come first because an entity refers to them by key, and an unknown key makes
    // get_entities throw.
    reader.get_components(parse(R"({"components": {"t": {"type": "mesh_instance", "mesh": "tri", "materials": []}}})"));
    // An entry that is no object, such as 5, still makes an entity; it just has no layer,
    // components or flags.
    reader.get_entities(parse(R"({"entities": {
        "both": {"layer": "a", "layers": ["b"], "components": ["t"]},
        "many": {"layers": ["b", "a"], "add_to_legacy_entities_list": true},
        "bare": 5,
        "quiet": {"add_to_legacy_entities_list": false}}})"));

    ASSERT_EQ(reader.m_entities.size(), 4u);
    EXPECT_EQ(reader.m_entities["both"]->get_component(component_type::mesh_instance), reader.m_components["t"]);
    // JSON object keys are kept sorted, so the entities are read as bare, both, many, quiet. That
    // puts "both" ahead of "many" in layer a.
    EXPECT_THAT(names_in(reader.m_layers["a"]), ElementsAre("both", "many"));
    EXPECT_THAT(names_in(reader.m_layers["b"]), ElementsAre("many"));  // "layer" wins over "layers"
    // A flag that is false counts like one that is absent, so "quiet" stays off the list.
    EXPECT_THAT(names_of(reader.m_legacy_entities), ElementsAre("many"));
    EXPECT_EQ(reader.m_entities["bare"]->get_name(), "bare");
}

// An entity already has a transformation when its listed components are added. Without the
// replacement, a single listed transformation would already break the rule of one component per
// type.
TEST_F(entities, a_transformation_component_takes_the_place_of_the_entity_s_own)
{
    reader.get_components(parse(R"({"components": {
        "t1": {"type": "transformation_3d", "rotation": [0, 0, 0], "scale": [2, 2, 2], "translation": [0, 0, 0]},
        "t2": {"type": "transformation_3d", "rotation": [0, 0, 0], "scale": [3, 3, 3], "translation": [0, 0, 0]}}})"));
    reader.get_entities(parse(R"({"entities": {"e": {"components": ["t1"]}}})"));
    EXPECT_EQ(reader.m_entities["e"]->get_component(component_type::transformation), reader.m_components["t1"]);

    // Only the entity's own one is replaced: two in one entry are refused.
    reader_probe other{320, 200};
    // The new reader has no components of its own; without this copy the read would fail on the
    // unknown key t1 and not on the duplicate. Here t1 replaces the entity's own transformation,
    // then t2 finds t1 in its place.
    other.m_components = reader.m_components;
    EXPECT_LOCATED_THROW(other.get_entities(parse(R"({"entities": {"e": {"components": ["t1", "t2"]}}})")),
        std::logic_error, "libs/scene/zyk/scene/internal/entity", "!has_component<Component>()");
}

TEST_F(entities, errors)
{
    struct row {
        const char* config;
        const char* path;
        const char* message;
    };
    // The first row fails because the section is absent, the others in the reader's lookup by key.
    // The row with both "layer" and "layers" shows that a bad "layer" is an error even when
    // "layers" is valid.
    const row located[] = {
        {R"({})", entities_section_path, "entities_iter != config_json.end()"},
        {R"({"entities": {"e": {"components": ["nope"]}}})", reader_path, "cannot find value with key nope"},
        {R"({"entities": {"e": {"layer": "nope", "layers": ["a"]}}})", reader_path, "cannot find value with key nope"},
        {R"({"entities": {"e": {"layers": ["a", "nope"]}}})", reader_path, "cannot find value with key nope"},
    };
    for (const auto& [config, path, message] : located) {
        // Each row gets its own reader, so no row depends on what a failed read left in the
        // tables. The layers are copied because the last row must get past "a" and fail on "nope".
        reader_probe fresh{320, 200};
        fresh.m_layers = reader.m_layers;
        EXPECT_LOCATED_THROW(fresh.get_entities(parse(config)), std::exception, path, message) << config;
    }
    try {
        reader.get_entities(parse(R"({"entities": {"e": {"add_to_legacy_entities_list": "yes"}}})"));
        ADD_FAILURE() << "nothing was thrown";
    } catch (const nlohmann::json::exception& e) {
        // The JSON library puts its exception name and number before this text, hence the
        // substring match.
        EXPECT_THAT(e.what(), HasSubstr("type must be boolean, but is string"));
    }
}

// The layer is found by the part of the material name after the slash: "shaders/face_paint" goes
// to layer "face_paint", while "mask" has no slash and is used whole.
TEST_F(entities, legacy_onface_materials_get_entities_in_the_layer_of_their_name)
{
    reader.m_layers["mask"] = zyk::interfaces::layer::create("mask");
    // Three materials give two entities, since "shaders/retouch_skin" gets none and needs no layer
    // either.
    add_onface_materials({"shaders/face_paint", "shaders/retouch_skin", "mask"});
    // The section names an entity "mask" too, in another layer, to collide with the one made for
    // the material.
    reader.get_entities(parse(R"({"entities": {"mask": {"layer": "a"}}})"));

    EXPECT_THAT(names_of(reader.m_legacy_onface_entities), ElementsAre("shaders/face_paint", "mask"));
    EXPECT_THAT(names_in(reader.m_layers["face_paint"]), ElementsAre("shaders/face_paint"));
    EXPECT_THAT(names_in(reader.m_layers["mask"]), ElementsAre("mask"));
    // The name table keeps the entity the section named first.
    EXPECT_THAT(names_in(reader.m_layers["a"]), ElementsAre("mask"));
    // Index 1 is "mask", as the skipped material leaves no gap. Both entities called "mask" exist,
    // but only the on-face list leads to the second one.
    EXPECT_NE(reader.m_entities["mask"], reader.m_legacy_onface_entities[1]);
    EXPECT_EQ(reader.m_entities["shaders/face_paint"], reader.m_legacy_onface_entities[0]);

    reader_probe other{320, 200};
    // An on-face material whose layer is missing fails the read even when the entities section
    // itself is empty.
    other.m_legacy_onface_materials.push_back(assets->create_material("shaders/unknown_layer"));
    EXPECT_LOCATED_THROW(
        other.get_entities(parse(R"({"entities": {}})")), std::runtime_error, reader_path,
        "cannot find value with key unknown_layer");
}

TEST_F(entities, hierarchy_hangs_children_in_sorted_parent_order_then_the_onface_entities)
{
    // The material must be listed before get_entities, which makes its entity; get_hierarchy then
    // hangs that entity under the root, after the children the JSON names.
    add_onface_materials({"shaders/face_paint"});
    const auto config = parse(R"({"entities": {"a": {}, "b": {}, "c": {}},
        "hierarchy": {"root": ["a", "c"], "a": ["b"]}})");
    reader.get_entities(config);
    // "a" sorts before "root": b hangs under a before a hangs under the root.
    const auto b = reader.m_entities["b"];
    reader.get_hierarchy(config);

    // "root" is not among the entities of the JSON: as a parent name it stands for the scene's own
    // root.
    const auto root = scene->get_root();
    EXPECT_THAT(names_of(root->get_children()), ElementsAre("a", "c", "shaders/face_paint"));
    EXPECT_THAT(names_of(reader.m_entities["a"]->get_children()), ElementsAre("b"));
    EXPECT_EQ(b->get_parent(), reader.m_entities["a"]);
}

TEST_F(entities, hierarchy_errors)
{
    reader.get_entities(parse(R"({"entities": {"a": {}}})"));
    EXPECT_LOCATED_THROW(
        reader.get_hierarchy(parse("{}")), std::logic_error, entities_section_path, "hierarchy_iter != assets.end()");
    // The child "a" is known here and only the parent is not; the next case turns that around.
    EXPECT_LOCATED_THROW(reader.get_hierarchy(parse(R"({"hierarchy": {"x": ["a"]}})")), std::runtime_error, reader_path,
        "cannot find value with key x");
    EXPECT_LOCATED_THROW(reader.get_hierarchy(parse(R"({"hierarchy": {"root": ["x"]}})")), std::runtime_error,
        reader_path, "cannot find value with key x");
    try {
        reader.get_hierarchy(parse(R"({"hierarchy": {"root": [1]}})"));
        ADD_FAILURE() << "nothing was thrown";
    } catch (const nlohmann::json::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("type must be string, but is number"));
    }
}

using render_lists = entities;

TEST_F(render_lists, are_made_in_name_order_with_their_tasks)
{
    // "main" is written first but "extra" sorts first, so the lists come out as extra, main. The
    // tasks within a list are an array and keep their written order.
    reader.get_render_list(parse(R"({"render_list": {
        "main": [{"layer": "a", "render_target": "rt"}, {"layer": "b", "render_target": "rt2", "sub_geometries": ["s1"]}],
        "extra": [{"layer": "b", "render_target": "rt"}]}})"));

    ASSERT_EQ(reader.m_render_lists.size(), 2u);
    EXPECT_EQ(reader.m_render_lists[0]->get_name(), "extra");
    const auto& main = dynamic_cast<zyk::render_list&>(*reader.m_render_lists[1]).get_tasks();
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(main[0].layer, reader.m_layers["a"]);
    EXPECT_EQ(main[0].render_target, reader.m_render_targets["rt"]);
    // An absent "sub_geometries" stays nullopt, which is not the same as an empty list: the
    // retouch entries in the next test are added only where a list is present.
    EXPECT_EQ(main[0].sub_geometries, std::nullopt);
    EXPECT_EQ(main[1].layer, reader.m_layers["b"]);
    EXPECT_EQ(main[1].render_target, reader.m_render_targets["rt2"]);
    EXPECT_EQ(main[1].sub_geometries, (strings{"s1"}));
}

TEST_F(render_lists, tasks_with_a_list_also_draw_retouch_for_matching_onface_entities)
{
    reader.m_layers["paint"] = zyk::interfaces::layer::create("paint");
    add_onface_materials({"shaders/face_paint", "paint"});
    // The on-face entities are made here, even from an empty section. Without this call the render
    // list would have nothing to match against.
    reader.get_entities(parse(R"({"entities": {}})"));
    reader.get_render_list(parse(R"({"render_list": {"l": [
        {"layer": "paint", "render_target": "rt"},
        {"layer": "paint", "render_target": "rt", "sub_geometries": []},
        {"layer": "face_paint", "render_target": "rt", "sub_geometries": ["s0"]},
        {"layer": "b", "render_target": "rt", "sub_geometries": []}]}})"));

    const auto& tasks = dynamic_cast<zyk::render_list&>(*reader.m_render_lists[0]).get_tasks();
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[0].sub_geometries, std::nullopt);
    // Matching goes by name, not by what the layer holds: "paint" occurs in both
    // "shaders/face_paint" and "paint", so two entries are added, although only the entity "paint"
    // is in that layer.
    EXPECT_EQ(tasks[1].sub_geometries, (strings{"retouch", "retouch"}));
    // Only "shaders/face_paint" contains "face_paint", so one entry is added, behind those the
    // JSON gave.
    EXPECT_EQ(tasks[2].sub_geometries, (strings{"s0", "retouch"}));
    // No on-face name contains "b"; the list stays present and empty and does not turn into
    // nullopt.
    EXPECT_EQ(tasks[3].sub_geometries, strings{});
}

TEST_F(render_lists, errors)
{
    EXPECT_LOCATED_THROW(
        reader.get_render_list(parse("{}")), std::logic_error, entities_section_path,
        "render_lists_iter != config_json.end()");
    EXPECT_LOCATED_THROW(reader.get_render_list(parse(R"({"render_list": {"l": [{"layer": "x", "render_target": "rt"}]}})")),
        std::runtime_error, reader_path, "cannot find value with key x");
    EXPECT_LOCATED_THROW(reader.get_render_list(parse(R"({"render_list": {"l": [{"layer": "a", "render_target": "x"}]}})")),
        std::runtime_error, reader_path, "cannot find value with key x");
    // These errors come from the JSON library. A missing key and a wrong type are different
    // exception classes there, so the loop catches their common base.
    const std::pair<const char*, const char*> library[] = {
        {R"({"render_list": {"l": [{"render_target": "rt"}]}})", "key 'layer' not found"},
        {R"({"render_list": {"l": [{"layer": "a"}]}})", "key 'render_target' not found"},
        {R"({"render_list": {"l": [{"layer": "a", "render_target": "rt", "sub_geometries": "s0"}]}})",
            "type must be array, but is string"},
    };
    for (const auto& [config, message] : library) {
        try {
            reader.get_render_list(parse(config));
            ADD_FAILURE() << config;
        } catch (const nlohmann::json::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << config;
        }
    }
}

// The script section over an effect folder that the resource manager reads.
class script_section : public entities {
protected:
    // A script that throws does not make its task throw; the exception shows up only in the log,
    // which is where tests look for it.
    std::vector<std::string> script_errors() const { return logs.messages(zyk::severity_level::error, "QJS exception: "); }

    // Tasks read the reader's tables when they run, so they must not outlive it. As members of the
    // derived fixture, the list and the slot are destroyed before the reader in the base.
    zyk::scene_json_deserializer::deferred_task_list tasks;
    zyk::scene_json_deserializer::script_engine_slot engine;
};

TEST_F(script_section, absent_script_makes_no_block_and_no_task)
{
    // "global_params" alone has no effect: the globals block is made only when there is a script.
    reader.get_script(parse(R"({"global_params": ["g"]})"), &engine, &tasks);
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(scene->get_parameters_blocks().contains("tuvo_GLOBALS"));
}

TEST_F(script_section, global_params_become_zero_vec4_parameters)
{
    // The file has to exist because the entry point is looked up while the section is read,
    // although this test never runs the task.
    folder.write("main.js", "var loaded = 1;");
    reader.get_script(parse(R"({"script": {"type": "scene", "entry_point": "main.js"}, "global_params": ["g1", "g0"]})"),
        &engine, &tasks);
    const auto& blocks = scene->get_parameters_blocks();
    ASSERT_TRUE(blocks.contains("tuvo_GLOBALS"));
    const auto parameters = blocks.at("tuvo_GLOBALS").get_parameters();
    ASSERT_EQ(parameters.size(), 2u);
    // The names come from an array, so they keep the written order, g1 before g0, and are not
    // sorted.
    EXPECT_EQ(parameters[0]->get_name(), "g1");
    EXPECT_EQ(parameters[1]->get_name(), "g0");
    EXPECT_EQ(parameters[1]->get_vector4(), (zyk::interfaces::vec4{0, 0, 0, 0}));

    // Without "global_params" the block is there, empty.
    auto other_scene = std::make_shared<zyk::scene>(
        "s", std::make_shared<zyk::asset_manager>(surface, videos, audio), std::make_unique<recording_render_engine>());
    // A scene and reader of their own are needed, as the first scene already has its block with
    // two parameters.
    reader_probe other{320, 200};
    other.prepare(effect_folder(), other_scene);
    other.get_script(parse(R"({"script": {"type": "scene", "entry_point": "main.js"}})"), &engine, &tasks);
    ASSERT_TRUE(other_scene->get_parameters_blocks().contains("tuvo_GLOBALS"));
    EXPECT_TRUE(other_scene->get_parameters_blocks().at("tuvo_GLOBALS").get_parameters().empty());
}

TEST_F(script_section, errors)
{
    folder.write("main.js", "var loaded = 1;");
    EXPECT_LOCATED_THROW(reader.get_script(parse(R"({"script": {"entry_point": "main.js"}})"), &engine, &tasks),
        std::logic_error, entities_section_path, "Unspecified type in script.: type != script->second.end()");
    EXPECT_LOCATED_THROW(reader.get_script(parse(R"({"script": {"type": "scene"}})"), &engine, &tasks),
        std::logic_error, entities_section_path,
        "Unspecified entry_point in script.: entry_point != script->second.end()");
    // Both missing keys are found before the scene is touched, unlike the unknown type below.
    EXPECT_FALSE(scene->get_parameters_blocks().contains("tuvo_GLOBALS"));

    // An unknown type fails after the scene has its globals block.
    EXPECT_LOCATED_THROW(reader.get_script(parse(R"({"script": {"type": "Latest", "entry_point": "main.js"}})"),
                             &engine, &tasks),
        std::runtime_error, entities_section_path, "invalid script type.");
    EXPECT_TRUE(scene->get_parameters_blocks().contains("tuvo_GLOBALS"));
    EXPECT_TRUE(tasks.empty());
}

TEST_F(script_section, entry_points_outside_the_effect_folder_are_refused)
{
    // "scripts/../../main.js" goes one level down and two up, so it ends outside although it
    // starts with a folder inside.
    for (const auto* entry : {"/etc/passwd", "../main.js", "scripts/../../main.js", "C:/fx/main.js"}) {
        const auto message = zyk::testing::message_of<std::runtime_error>([&] {
            reader.get_script(parse(std::string(R"({"script": {"type": "scene", "entry_point": ")") + entry + "\"}}"),
                &engine, &tasks);
        });
        EXPECT_THAT(message, HasSubstr(entry));
        EXPECT_THAT(message, HasSubstr("entry_point"));
    }
    EXPECT_TRUE(tasks.empty());
}

TEST_F(script_section, the_task_goes_first_and_makes_the_current_engine_when_run)
{
    // The script throws on purpose, to leave a trace in the log. The text is joined at run time,
    // so "ran main" can only come from running the code, not from quoting its source.
    folder.write("fx/main.js", "throw new Error('ran ' + 'main');");
    // Entry points are resolved against the reader's folder, so "main.js" now means the file in
    // fx.
    reader.m_folder = effect_folder() + "fx/";
    // An empty task stands in for those queued by earlier sections. Each script task goes in
    // front, so the list ends as latest, scene, this one.
    tasks.push_back([] {});
    for (const auto* type : {"scene", "latest"}) {
        reader.get_script(parse(std::string(R"({"script": {"type": ")") + type + R"(", "entry_point": "main.js"}})"),
            &engine, &tasks);
    }
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(engine, nullptr);  // nothing runs before the caller runs the task

    tasks.front()();
    ASSERT_NE(dynamic_cast<zyk::scripting::scene_js_binding*>(engine.get()), nullptr);
    EXPECT_THAT(script_errors(), ElementsAre(HasSubstr("ran main")));

    // The script engine only exists once: a second run replaces it.
    const auto* first = engine.get();
    tasks[1]();
    EXPECT_NE(engine.get(), first);
    // The log keeps the line of the first run, and the second run adds its own.
    EXPECT_EQ(script_errors().size(), 2u);
}

TEST_F(script_section, the_legacy_task_hands_the_legacy_tables_over_before_loading)
{
    folder.write("main.js", "var loaded = 1;");
    reader.m_layers["paint"] = zyk::interfaces::layer::create("paint");
    add_onface_materials({"paint"});
    reader.m_legacy_samplers["paint"][3] = "tex";
    // Fills both legacy tables at once: "e" through its flag and the on-face entity "paint" from
    // the material added above.
    reader.get_entities(parse(R"({"entities": {"e": {"add_to_legacy_entities_list": true}}})"));
    // A leading "./" stays inside the folder and is accepted.
    reader.get_script(parse(R"({"script": {"type": "legacy", "entry_point": "./main.js"}})"), &engine, &tasks);
    ASSERT_EQ(tasks.size(), 1u);
    // The tables are read when the task runs.
    reader.m_legacy_samplers["paint"][4] = "later";
    tasks.front()();

    const auto* binding = dynamic_cast<zyk::scripting::polyka_binding*>(engine.get());
    ASSERT_NE(binding, nullptr);
    // The on-face entity "paint" is not in this list; it is handed over separately, below.
    EXPECT_THAT(names_of(binding->get_legacy_entities()), ElementsAre("e"));
    EXPECT_EQ(binding->get_face_materials(), reader.m_legacy_onface_materials);
    EXPECT_THAT(names_of(binding->get_face_entities()), ElementsAre("paint"));
    // Holds only if the entry for 4, written after the task was queued, reached the binding as
    // well.
    EXPECT_EQ(binding->get_legacy_map(), reader.m_legacy_samplers);
    EXPECT_EQ(binding->get_base_path(), effect_folder());
    EXPECT_TRUE(script_errors().empty());

    // A missing entry point is refused when the section is read, naming it;
    // no task is queued and the slot keeps its engine.
    tasks.clear();
    EXPECT_LOCATED_THROW(
        reader.get_script(parse(R"({"script": {"type": "polyka", "entry_point": "missing.js"}})"), &engine, &tasks),
        std::runtime_error, effect_files_path,
        "file name \"missing.js\" of script entry_point is not found in the effect folder.");
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(engine.get(), binding);
}

} // namespace
