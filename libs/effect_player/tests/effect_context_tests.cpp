#include "support/effect_folder.hpp"

#include <zyk/effect_player/internal/context/effect_context.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using nlohmann::json;
using zyk::effect_context;

const std::string context_source = "libs/effect_player/zyk/effect_player/internal/context/effect_context";
const std::string invalid_context = "invalid context type.: scene_json != config_json.end()";

// The camera-only scene, member by member.
json expected_empty_effect()
{
    const json camera_vec4 = {{"type", "vec4"}, {"value", {1, 0, 0, 1}}};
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
    EXPECT_EQ(config.document, expected_empty_effect());
    EXPECT_EQ(config.document["scene"], "camera");
}

TEST(effect_context_config, a_folder_needs_the_resource_manager)
{
    EXPECT_LOCATED_THROW((void)effect_context::load_scene_json("/any/effect"), std::logic_error,
        "libs/utils/zyk/utils/scoped_singleton",
        "You are trying to use singleton which doesn't exist.: *_instance()");
}

class effect_folder_config : public zyk::testing::effect_folder_fixture, public ::testing::Test {
};

TEST_F(effect_folder_config, config_json_becomes_the_whole_document)
{
    const std::string text = R"({"scene": "glasses", "layers": {"b": {}, "a": {}}, "backgroundSeparation": false})";
    write("effect/config.json", text);
    const auto config = effect_context::load_scene_json(folder.str() + "/effect");
    EXPECT_EQ(config.context_type, 1);
    EXPECT_EQ(config.document, json::parse(text));
    EXPECT_EQ(config.document["layers"].begin().key(), "a") << "members sorted by key";
}

TEST_F(effect_folder_config, refused_configurations)
{
    struct failure_case {
        const char* name;
        std::optional<std::string> config; // no config.json when empty
        bool parse_error;
    };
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
        const std::string effect = folder.str() + "/effect" + std::to_string(index++);
        std::filesystem::create_directories(effect);
        if (c.config) {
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
    write("effect/config.json", R"({"scene": 5})");
    EXPECT_EQ(effect_context::load_scene_json(folder.str() + "/effect").document["scene"], 5);
}

} // namespace
