// Files that scripts name: the loads and uploads of the script API read them
// from the effect folder by the scene reader's rules, whatever other folders
// the resource manager has; a name outside the folder is the script's error.

#include "script_api_fixture.hpp"

#include <fixture_assets/fixture_assets.hpp>

#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

std::string fixture_picture()
{
    std::ifstream picture(std::string(ZYK_EFFECTS_DIR) + "/scripted/pics/second.png", std::ios::binary);
    return {std::istreambuf_iterator<char>(picture), {}};
}

// The effect folder as a host sets up the resources ("file:///" first, then
// the effect folder), the effect's scripts resolving names as the scene
// reader's script section makes them, and a folder beside the effect with
// files of the same names.
class script_asset_loading_test : public exposed_scene_test {
protected:
    script_asset_loading_test()
    {
        const auto badge = zyk::fixture_assets::face_badge();
        for (const auto* folder : {&effect, &outside}) {
            folder->write("meshes/badge.ksm2", std::string(badge.begin(), badge.end()));
            folder->write("pics/picture.png", fixture_picture());
        }
        effect.write("shaders/tint.vert", "void main() {}\n");
        effect.write("shaders/tint.frag", "void main() {}\n");
        effect.write("shaders/half.vert", "void main() {}\n");
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url("file://" + effect.str() + "/");
        const auto folder = "file://" + effect.str() + "/";
        zyk::scripting::set_effect_file_resolver(
            ctx, [folder](const std::string& name, const std::string& method, zyk::scripting::effect_file_kind kind) {
                return zyk::scene_json_deserializer::resolve_script_file_in(folder, name, method, kind);
            });
        run("globalThis.assets = zyk.scene.getAssetManager(); "
            "globalThis.texture = assets.createImage('t', zyk.ImageType.TEXTURE).asTexture(); "
            "globalThis.mesh = assets.createMesh('m')");
    }

    ~script_asset_loading_test() override { zyk::scripting::set_effect_file_resolver(ctx, {}); }

    temp_folder effect;
    temp_folder outside;
    zyk::resource_manager resources;
};

TEST_F(script_asset_loading_test, effect_relative_names_load_the_effects_files)
{
    run("texture.load('pics/picture.png')");
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[2,2]");
    run("assets.uploadMeshData(mesh, 'meshes/badge.ksm2')");
    EXPECT_EQ(run("mesh.getSubGeometries()"), R"(["badge"])");
    // A material's name is the stem of its two shader files.
    run("globalThis.material = assets.createMaterial('s')");
    EXPECT_EQ(error_of("assets.uploadMaterialData(material, 'shaders/tint')"), "");
    EXPECT_THAT(error_of("assets.uploadMaterialData(material, 'shaders/half')"),
        HasSubstr("file name \"shaders/half.frag\" of script call uploadMaterialData is not found"));
    // A file the effect does not have is the script's error.
    EXPECT_NE(error_of("texture.load('pics/missing.png')"), "");
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[2,2]");
}

TEST_F(script_asset_loading_test, names_outside_the_effect_folder_are_refused)
{
    const auto there = outside.str() + "/pics/picture.png";
    const auto there_relative = "../" + outside.path().filename().generic_string() + "/pics/picture.png";
    const std::vector<std::string> names{there, "file://" + there, there_relative, "pics/../../x/pics/picture.png",
        "C:\\pics\\picture.png", "\\\\host\\pics\\picture.png"};
    // Every file-taking method of the script API, `NAME` standing for the
    // file name.
    const std::vector<std::string> calls{
        "texture.load(NAME)",
        "assets.createImage('c', zyk.ImageType.CUBEMAP).asCubemap().load(NAME)",
        "assets.createImage('l', zyk.ImageType.LUT).asWeightedLut().load(NAME)",
        "assets.createImage('v', zyk.ImageType.VIDEO).asVideo().load(NAME)",
        "assets.createAudioTrack('a').load(NAME)",
        "assets.uploadMeshData(mesh, NAME)",
        "assets.uploadMaterialData(assets.createMaterial('s'), NAME)",
    };
    for (const auto& call : calls) {
        for (const auto& name : names) {
            auto script = call;
            script.replace(script.find("NAME"), 4, "String.raw`" + name + "`");
            // (a material's name stands for its two shader files, name.vert
            // first)
            EXPECT_THAT(error_of(script), HasSubstr("\"" + name)) << script;
            EXPECT_THAT(error_of(script), HasSubstr("\" of script call ")) << script;
            EXPECT_THAT(error_of(script), HasSubstr(" is not inside the effect folder.")) << script;
        }
    }
    // Nothing was read.
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[0,0]");
    EXPECT_EQ(run("mesh.getSubGeometries()"), "[]");
}

TEST_F(script_asset_loading_test, a_context_without_an_effect_folder_reads_no_file)
{
    zyk::scripting::set_effect_file_resolver(ctx, {});
    EXPECT_THAT(error_of("texture.load('pics/picture.png')"),
        HasSubstr("file name \"pics/picture.png\" of load: the script has no effect folder."));
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[0,0]");
}

} // namespace
