// Files that scripts name reach the scene's own asset loading unchanged: a
// name relative to the effect folder loads the effect's file, as the scene
// reader's names do.

#include "script_api_fixture.hpp"

#include <fixture_assets/fixture_assets.hpp>

#include <zyk/utils/resource_manager.hpp>

#include <fstream>
#include <string>

namespace {

// The effect folder as a host sets up the resources: "file:///" first, then
// the effect folder.
class script_asset_loading_test : public exposed_scene_test {
protected:
    script_asset_loading_test()
    {
        const auto badge = zyk::fixture_assets::face_badge();
        effect.write("meshes/badge.ksm2", std::string(badge.begin(), badge.end()));
        std::ifstream picture(std::string(ZYK_EFFECTS_DIR) + "/scripted/pics/second.png", std::ios::binary);
        effect.write("pics/picture.png", std::string(std::istreambuf_iterator<char>(picture), {}));
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url("file://" + effect.str() + "/");
    }

    temp_folder effect;
    zyk::resource_manager resources;
};

TEST_F(script_asset_loading_test, effect_relative_names_load_the_effects_files)
{
    run("globalThis.assets = zyk.scene.getAssetManager()");
    run("globalThis.texture = assets.createImage('t', zyk.ImageType.TEXTURE).asTexture(); "
        "texture.load('pics/picture.png')");
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[2,2]");
    run("globalThis.mesh = assets.createMesh('m'); assets.uploadMeshData(mesh, 'meshes/badge.ksm2')");
    EXPECT_EQ(run("mesh.getSubGeometries()"), R"(["badge"])");
    // A file the effect does not have is the script's error.
    EXPECT_NE(error_of("texture.load('pics/missing.png')"), "");
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[2,2]");
}

} // namespace
