/*
 * Checks the way from an effect's config.json to a parsed JSON document, and the errors met on
 * that way. effect_context::load_scene_json is driven first with the empty path, which yields a
 * built-in document, and then with folders that the fixture fills on disk. zyk::parse_effect_json
 * is then called directly with texts, and zyk::json_value_error is given exceptions raised by
 * reading a document wrongly. Refusals are compared by exception type, source and full message, so
 * rewording a message in the loader means changing it here too. The exception is a JSON syntax
 * error, where the library's own parse_error is enough.
 */
#include "support/effect_folder.hpp"

#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/effect_player/internal/context/effect_json.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zyk::effect_context;

const std::string context_source = "libs/effect_player/zyk/effect_player/internal/context/effect_context";
// What follows the colon reads as the checked condition itself, so renaming a variable in that
// condition changes the message expected here.
const std::string invalid_context = "invalid context type.: scene_json != config_json.end()";
const std::string json_source = "libs/effect_player/zyk/effect_player/internal/context/effect_json";

// A config.json whose "scene" member holds arrays nested `levels` deep (the
// top-level object is the first level).
std::string nested_config(std::size_t levels)
{
    // The object is one level, so the arrays make up levels - 1: for 3 the text ends in "nested":
    // [[]]}. Levels must be at least 2, since 1 leaves "nested" without a value and 0 wraps around
    // in the unsigned subtraction.
    return R"({"scene": "deep", "nested": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// The camera-only scene, member by member.
json expected_empty_effect()
{
    const json camera_vec4 = {{"type", "vec4"}, {"value", {1, 0, 0, 1}}};
    // The JSON library turns a brace list into an object when every element is a pair that starts
    // with a text, and into an array otherwise. So {{"root", {"camera"}}} is an object whose root
    // holds the array ["camera"]. json::array states the array outright for the lists of objects.
    return {
        {"scene", "camera"},
        {"assets",
            {
                {"attachments", {{"camera_color", {{"type", "color"}}}}},
                {"images",
                    {
                        {"camera: tex_y", {{"type", "camera"}, {"format", "y"}}},
                        {"camera: tex_uv", {{"type", "camera"}, {"format", "uv"}}},
                        {"camera: tex_rgb", {{"type", "camera"}, {"format", "rgba"}}},
                    }},
                {"materials",
                    {{"$builtin$materials/camera",
                        {
                            {"samplers",
                                json::array({
                                    {{"name", "tex_y"}, {"image", "camera: tex_y"}},
                                    {{"name", "tex_uv"}, {"image", "camera: tex_uv"}},
                                    {{"name", "tex_rgb"}, {"image", "camera: tex_rgb"}},
                                })},
                            {"state",
                                {{"backfaces", true}, {"blend", "off"}, {"colorwrite", true}, {"ztest", false},
                                    {"zwrite", false}}},
                            {"parameters",
                                {
                                    {"zyk_camera_orientation", camera_vec4},
                                    {"zyk_camera_scale", camera_vec4},
                                    {"zyk_view_width_fraction", {{"type", "vec4"}, {"value", {1, 0, 0, 0}}}},
                                }},
                        }}}},
                {"meshes", {{"camera_surface", "$builtin$meshes/fs_tri"}}},
            }},
        {"components",
            {{"camera_tri",
                {{"materials", {"$builtin$materials/camera"}}, {"mesh", "camera_surface"},
                    {"type", "mesh_instance"}}}}},
        {"entities", {{"camera", {{"components", {"camera_tri"}}, {"layer", "composer_pre"}}}}},
        {"hierarchy", {{"root", {"camera"}}}},
        {"layers", {{"composer_pre", json::object()}}},
        {"render_list", {{"default", json::array({{{"layer", "composer_pre"}, {"render_target", "ComposerRT"}}})}}},
        {"render_targets", {{"ComposerRT", {"camera_color"}}}},
    };
}

TEST(effect_context_config, the_empty_path_is_the_built_in_camera_effect_read_without_any_resource_manager)
{
    // No resource manager exists here: nothing can be read from disk.
    const auto config = effect_context::load_scene_json("");
    EXPECT_EQ(config.context_type, 1);
    // The comparison covers the whole tree, so a member added, dropped or changed at any depth
    // fails here. The order in which members are written above does not matter.
    EXPECT_EQ(config.document, expected_empty_effect());
    EXPECT_EQ(config.document["scene"], "camera");
}

TEST(effect_context_config, a_folder_needs_the_resource_manager)
{
    // The error comes from the lookup of the singleton and not from the disk, so the folder need
    // not exist. This has to stay a plain TEST, because it relies on no resource manager being
    // alive.
    EXPECT_LOCATED_THROW((void)effect_context::load_scene_json("/any/effect"), std::logic_error,
        "libs/utils/zyk/utils/scoped_singleton",
        "You are trying to use singleton which doesn't exist.: *_instance()");
}

// Joins the folder fixture to GoogleTest. Tests get from it a folder of their own and write(),
// which takes a path relative to that folder and returns the path that the error messages name.
class effect_folder_config : public zyk::testing::effect_folder_fixture, public ::testing::Test {
};

TEST_F(effect_folder_config, config_json_becomes_the_whole_document)
{
    // The layers are written as b, then a, so that the order check below can tell sorted members
    // from members kept as written.
    const std::string text = R"({"scene": "glasses", "layers": {"b": {}, "a": {}}, "backgroundSeparation": false})";
    write("effect/config.json", text);
    const auto config = effect_context::load_scene_json(folder.str() + "/effect");
    EXPECT_EQ(config.context_type, 1);
    EXPECT_EQ(config.document, json::parse(text));
    EXPECT_EQ(config.document["layers"].begin().key(), "a") << "members sorted by key";
}

TEST_F(effect_folder_config, refused_configurations)
{
    // One refused configuration and the kind of error it must give.
    struct failure_case {
        const char* name;
        // An absent value means that no file is written at all, which differs from a file with
        // empty content.
        std::optional<std::string> config; // no config.json when empty
        // Chooses the expected exception: true for the JSON library's parse_error, false for the
        // loader's own logic_error with its source and message.
        bool parse_error;
    };
    // The first four cases share one error: a missing file, a top level that is no object and a
    // missing scene all count as having no scene. The text "scene" at top level shows that the
    // word alone is not taken for the member. The last two never become a document, so the
    // parser's error comes through.
    const failure_case cases[] = {
        {"no config.json", std::nullopt, false},
        {"top level is an array", R"([{"scene": "x"}])", false},
        {"top level is a text", R"("scene")", false},
        {"no scene member", R"({"assets": {}})", false},
        {"comments", "// effect\n{\"scene\": \"x\"}", true},
        {"not JSON", "{\"scene\": ", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the config.json of one case from being found by the
        // next.
        const std::string effect = folder.str() + "/effect" + std::to_string(index++);
        // The case without a config.json never calls write, so the folder is made here. Otherwise
        // a missing folder would be tested in place of a missing file.
        std::filesystem::create_directories(effect);
        if (c.config) {
            // write wants a path relative to the fixture's folder, so the root and the slash after
            // it are cut off: with the root /tmp/x, /tmp/x/effect2 becomes effect2.
            write(effect.substr(folder.str().size() + 1) + "/config.json", *c.config);
        }
        if (c.parse_error) {
            EXPECT_THROW((void)effect_context::load_scene_json(effect), json::parse_error);
        } else {
            EXPECT_LOCATED_THROW(
                (void)effect_context::load_scene_json(effect), std::logic_error, context_source, invalid_context);
        }
    }
}

TEST_F(effect_folder_config, a_scene_that_is_not_a_text_is_left_for_the_activation)
{
    // Loading checks that scene is present but not its type, so the number arrives unchanged in
    // the document.
    write("effect/config.json", R"({"scene": 5})");
    EXPECT_EQ(effect_context::load_scene_json(folder.str() + "/effect").document["scene"], 5);
}

// Effects are outside input: their config.json is held to a size and a depth
// that real effects stay far below, and refused, named, before anything is
// made from it.
TEST_F(effect_folder_config, a_config_beyond_the_bounds_is_refused_naming_the_file)
{
    // Exactly at the bound is accepted: with 1000 levels that is the object and 999 arrays inside
    // it. The next file has one array more and is refused, which fixes the limit from both sides.
    write("at_bound/config.json", nested_config(zyk::memory_bounds::effect_json_depth));
    EXPECT_EQ(effect_context::load_scene_json(folder.str() + "/at_bound").document["scene"], "deep");

    const std::string deep = write("deep/config.json", nested_config(zyk::memory_bounds::effect_json_depth + 1));
    EXPECT_LOCATED_THROW((void)effect_context::load_scene_json(folder.str() + "/deep"), std::runtime_error,
        json_source, deep + " is nested deeper than the 1000 levels an effect's JSON may have");

    // 100,000 levels: the parse stops at the first level too deep, and what
    // it built is let go without recursion.
    const std::string deeper = write("deeper/config.json", nested_config(100000));
    EXPECT_LOCATED_THROW((void)effect_context::load_scene_json(folder.str() + "/deeper"), std::runtime_error,
        json_source, deeper + " is nested deeper than the 1000 levels an effect's JSON may have");

    // The largest file accepted, then one byte more: the size is refused
    // before the text is read or parsed.
    std::string padded = R"({"scene": "big", "pad": ")";
    // The 2 leaves room for the closing quote and brace. The opening text has 25 characters, so
    // 16777216 - 25 - 2 = 16777189 letters are added and the file is exactly as large as allowed.
    padded += std::string(zyk::memory_bounds::effect_json_bytes - padded.size() - 2, 'x') + "\"}";
    // Stops the test if the arithmetic above is off, as neither check below would then be at the
    // bound.
    ASSERT_EQ(padded.size(), zyk::memory_bounds::effect_json_bytes);
    write("largest/config.json", padded);
    EXPECT_EQ(effect_context::load_scene_json(folder.str() + "/largest").document["scene"], "big");
    // A space after the closing brace is still valid JSON, so the size is the sole reason for the
    // refusal.
    const std::string large = write("large/config.json", padded + " ");
    EXPECT_LOCATED_THROW((void)effect_context::load_scene_json(folder.str() + "/large"), std::runtime_error,
        json_source, large + " is too large: 16777217 bytes, more than the 16777216 an effect's JSON file may hold");
}

// config.json is read beneath its effect's folder: one that is a link out of
// the folder is refused, naming it; a link that stays inside is followed.
TEST_F(effect_folder_config, a_config_json_linking_out_of_the_effect_folder_is_not_followed)
{
    // This file is inside the test's folder but outside "linked", the effect's own folder, and
    // that is the boundary that counts. Its content is valid, so a link that was followed would
    // load without an error.
    const std::string outside = write("outside.json", R"({"scene": "elsewhere"})");
    std::filesystem::create_directories(folder.path() / "linked");
    std::filesystem::create_symlink(outside, folder.path() / "linked" / "config.json");
    EXPECT_LOCATED_THROW((void)effect_context::load_scene_json(folder.str() + "/linked"), std::runtime_error,
        json_source,
        "Resource can not be read: " + folder.str() + "/linked/config.json: it leads out of the folder " + folder.str()
            + "/linked");

    write("inner/real.json", R"({"scene": "inner"})");
    // A relative link target is resolved from the folder holding the link, so this one leads to
    // inner/real.json.
    std::filesystem::create_symlink("real.json", folder.path() / "inner" / "config.json");
    EXPECT_EQ(effect_context::load_scene_json(folder.str() + "/inner").document["scene"], "inner");
}

TEST(effect_json, texts_beyond_the_bounds_are_refused_under_the_name_given)
{
    // The name is just a label for messages: no t.json exists. A top-level array is accepted here,
    // since the demand for a scene member belongs to load_scene_json.
    EXPECT_EQ(zyk::parse_effect_json("[[1]]", "t.json"), json::parse("[[1]]"));
    // With no object around them the arrays supply all the levels, so 1001 brackets are one too
    // many.
    EXPECT_LOCATED_THROW((void)zyk::parse_effect_json(std::string(1001, '[') + std::string(1001, ']'), "t.json"),
        std::runtime_error, json_source, "t.json is nested deeper than the 1000 levels an effect's JSON may have");
    // Deep objects count as deep arrays do.
    std::string objects;
    for (int i = 0; i < 1001; ++i) {
        objects += R"({"a":)";
    }
    // The innermost value is a plain number, which adds no level: the depth is the 1001 objects
    // alone.
    objects += "1" + std::string(1001, '}');
    EXPECT_LOCATED_THROW((void)zyk::parse_effect_json(objects, "o.json"), std::runtime_error, json_source,
        "o.json is nested deeper than the 1000 levels an effect's JSON may have");
    // Spaces alone are not a JSON document either. Getting the size error and not a parse error
    // shows that the size is checked first.
    EXPECT_LOCATED_THROW(
        (void)zyk::parse_effect_json(std::string(zyk::memory_bounds::effect_json_bytes + 1, ' '), "big.json"),
        std::runtime_error, json_source,
        "big.json is too large: 16777217 bytes, more than the 16777216 an effect's JSON file may hold");
    EXPECT_THROW((void)zyk::parse_effect_json("// no comments\n{}", "c.json"), json::parse_error);
}

// A value of the wrong type (or a missing one) is named by its place in the
// file, as the JSON library's diagnostics give it.
TEST(effect_json, a_json_error_names_the_file_and_the_place_of_the_value)
{
    // The keys "my face" and "a) b" are there because they cannot be written as plain names in a
    // dotted path.
    const json document = json::parse(R"({
        "scene": 5,
        "entities": {
            "face": {"components": [{"position": "up"}]},
            "my face": {"list": [1, "2"]}
        },
        "a) b": {"c": 1}
    })");
    struct example {
        const char* what;
        // Makes the failing access when called, so that the exception is raised inside the try
        // block of the loop below.
        std::function<void()> read;
        std::string message;
    };
    // Plain keys are joined by dots, array positions stand in brackets, and other keys are quoted
    // in brackets. In "list" the 1 converts and the "2" does not, hence list[1]. A missing key is
    // reported at the object that was searched. The library puts the place in parentheses before
    // its text, so a key holding ") " must not end the place early. An error at the root has no
    // place, and the file name is followed directly by the reason.
    const std::vector<example> examples{
        {"a member", [&] { (void)document.at("scene").get<std::string>(); },
            "config.json: scene: type must be string, but is number"},
        {"deep, through an array",
            [&] { (void)document.at("entities").at("face").at("components").at(0).at("position").get<std::vector<float>>(); },
            "config.json: entities.face.components[0].position: type must be array, but is string"},
        {"an element, under a key that is no plain name",
            [&] { (void)document.at("entities").at("my face").at("list").get<std::vector<float>>(); },
            R"(config.json: entities["my face"].list[1]: type must be number, but is string)"},
        {"a missing key", [&] { (void)document.at("entities").at("none"); },
            "config.json: entities: key 'none' not found"},
        {"a key holding \") \"", [&] { (void)document.at("a) b").at("c").get<std::string>(); },
            R"(config.json: ["a) b"].c: type must be string, but is number)"},
        {"the whole document", [&] { (void)document.get<std::string>(); },
            "config.json: type must be string, but is object"},
    };
    for (const auto& e : examples) {
        try {
            e.read();
            ADD_FAILURE() << e.what << ": nothing was thrown";
        } catch (const json::exception& error) {
            // Caught by the common base class, because the examples raise different types: a wrong
            // type gives type_error, a missing key out_of_range.
            EXPECT_EQ(zyk::json_value_error("config.json", document, error), e.message) << e.what;
        }
    }
}

} // namespace
