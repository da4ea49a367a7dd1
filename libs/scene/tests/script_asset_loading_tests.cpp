// Files that scripts name: the loads and uploads of the script API read them
// from the effect folder by the scene reader's rules, whatever other folders
// the resource manager has; a name outside the folder is the script's error.

#include "ksm2_writer.hpp"
#include "ktx_test_support.hpp"
#include "script_api_fixture.hpp"

#include <fixture_assets/fixture_assets.hpp>

#include <zyk/audio_player/wav_encoder.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <zyk/testing/sized_media.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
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
        resolve_effect_files_in(effect.str());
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

// The signature and header chunk of a PNG of the given size (checksums
// are not read).
std::string png_header(std::uint32_t width, std::uint32_t height)
{
    const auto word = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    return "\x89PNG\r\n\x1a\n" + word(13) + "IHDR" + word(width) + word(height) + std::string("\x08\x02\0\0\0", 5)
        + std::string(4, '\0');
}

// A picture whose header gives a side that no back end draws is refused
// before it is decoded, as a texture and as a LUT; the texture keeps what
// it had.
TEST_F(script_asset_loading_test, a_picture_larger_than_any_back_end_draws_is_refused_by_its_header)
{
    effect.write("pics/huge.png", png_header(20000, 4));
    const std::string refused = "/pics/huge.png: the picture is 20000x4 pixels, larger than the render back end draws: "
                                "at most 16384 pixels a side";
    EXPECT_THAT(error_of("texture.load('pics/huge.png')"), HasSubstr(refused));
    EXPECT_THAT(error_of("assets.createImage('l', zyk.ImageType.LUT).asWeightedLut().load('pics/huge.png')"),
        HasSubstr(refused));
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[0,0]");
}

// A load whose file's header (or size) says that what it would hold takes
// the script past its memory bound is refused before anything of the file
// is decoded, with an "out of memory" error that the script catches and
// that says which file and how much; what the asset held stays. The files
// hold their headers only (a load that decoded them would fail otherwise),
// apart from a long silent sound, a large mesh, and a video whose 2000 x
// 2000 screen has one pixel drawn.
TEST_F(script_asset_loading_test, loads_past_the_memory_bound_are_refused_by_their_header_before_decoding)
{
    effect.write("pics/big.png", zyk::testing::png_header(3000, 3000));
    effect.write("pics/big_lut.png", zyk::testing::png_header(2048, 2048));
    effect.write("cube.ktx", zyk::ktx_test::etc2_ktx_header(2048, 2048, 6));
    effect.write("screen.gif", zyk::testing::gif_with_screen(2000, 2000));
    zyk::ksm2_mesh big;
    big.vertices.resize(100000);
    const auto mesh_file = fixtures::write_ksm2(big);
    effect.write("big.ksm2", std::string(mesh_file.begin(), mesh_file.end()));
    const std::string make_sound = "ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=mono -t 100 "
                                   "-c:a libvorbis '" + (effect.path() / "silence.ogg").string() + "'";
    ASSERT_EQ(std::system(make_sound.c_str()), 0) << make_sound;
    run("texture.load('pics/picture.png')");

    ctx.set_memory_limit(std::size_t{8} << 20);
    const std::string past = " MB, past the script's memory bound";
    // (Files are named as the effect folder's resolver gives them: by URL,
    // a video by its path.)
    const std::string folder = "file://" + effect.str();
    struct refusal {
        const char* load;
        std::string says;
    };
    for (const auto& r : std::vector<refusal>{
             {"texture.load('pics/big.png')",
                 "Unable to load texture: " + folder + "/pics/big.png: its 3000x3000 pixels would take 69" + past},
             {"assets.createImage('l', zyk.ImageType.LUT).asWeightedLut().load('pics/big_lut.png')",
                 "Unable to load LUT: " + folder + "/pics/big_lut.png: its 2048x2048 pixels would take 81" + past},
             {"assets.createImage('c', zyk.ImageType.CUBEMAP).asCubemap().load('cube.ktx')",
                 "Unable to load cube map: " + folder + "/cube.ktx: its 2048x2048 faces would take 97" + past},
             {"assets.createImage('v', zyk.ImageType.VIDEO).asVideo().load('screen.gif')",
                 "Unable to load video: " + effect.str() + "/screen.gif: its 2000x2000 pictures would take 54" + past},
             {"assets.createAudioTrack('a').load('silence.ogg')",
                 "Unable to load sound: " + folder + "/silence.ogg: its samples would take 17" + past},
             {"assets.uploadMeshData(mesh, 'big.ksm2')",
                 "Unable to load mesh: " + folder + "/big.ksm2: its data would take 10" + past},
         }) {
        SCOPED_TRACE(r.load);
        logs.clear();
        EXPECT_EQ(run(std::string("(() => { try { ") + r.load + "; } catch (e) { return String(e); } return 'loaded'; })()"),
            "InternalError: out of memory: " + r.says);
    }
    EXPECT_EQ(run("[texture.getWidth(), texture.getHeight()]"), "[2,2]");
    EXPECT_EQ(run("mesh.getSubGeometries()"), "[]");
}

// What a script loads from the effect's files counts against its memory
// limit by its size, with the copies that drawing it keeps: a script that
// keeps loading sounds, meshes, LUTs, cube maps (whose compressed faces
// count as the pixels they decode to), videos or shaders into assets of
// its own fails with "out of memory" near the limit, never much beyond it
// (a load refused before it reads or decodes its file says which).
struct counted_load {
    const char* name;
    // One turn, `n` naming a new asset.
    const char* turn;
    // What one load counts, about.
    std::size_t bytes;
};

class counted_load_test
    : public script_asset_loading_test
    , public ::testing::WithParamInterface<counted_load> {
protected:
    // The scripts' objects (the videos among them) go before the video
    // player that plays them.
    ~counted_load_test() override { ctx.shutdown(); }
};

TEST_P(counted_load_test, keeps_a_script_that_loads_again_and_again_within_its_memory_limit)
{
    // A second of stereo sound (128 KB of samples), a mesh of 8192 vertices
    // (256 KB), a LUT of 32 x 32 x 32 (128 KB), a cube map file of 256 KB,
    // shaders of 128 KB each and a clip of 320 x 240.
    zyk::audio_samples tone;
    tone.channels = 2;
    tone.sample_rate = 32000;
    tone.buffer.assign(64000, 1000);
    const auto wav = zyk::encode_wav(tone);
    effect.write("sound.wav", std::string(wav.begin(), wav.end()));
    zyk::ksm2_mesh big;
    big.vertices.resize(8192);
    const auto mesh_file = fixtures::write_ksm2(big);
    effect.write("big.ksm2", std::string(mesh_file.begin(), mesh_file.end()));
    const std::vector<std::uint8_t> lut(256 * 128 * 4, 200);
    ASSERT_NE(stbi_write_png((effect.path() / "lut.png").c_str(), 256, 128, 4, lut.data(), 256 * 4), 0);
    effect.write("cube.ktx", zyk::ktx_test::etc2_ktx_file(128, 128, 6));
    effect.write("shaders/big.vert", "// " + std::string(std::size_t{128} << 10, 'v') + "\nvoid main() {}\n");
    effect.write("shaders/big.frag", "// " + std::string(std::size_t{128} << 10, 'f') + "\nvoid main() {}\n");
    const auto& row = GetParam();
    if (std::string(row.name) == "videos") {
        const std::string make_clip = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 "
                                      "-t 0.3 -c:v mpeg4 '" + (effect.path() / "clip.mp4").string() + "'";
        ASSERT_EQ(std::system(make_clip.c_str()), 0) << make_clip;
    }

    constexpr std::size_t limit = std::size_t{8} << 20;
    ctx.set_memory_limit(limit);
    logs.clear();
    ctx.eval(std::string("globalThis.n = 0; for (;;) { ") + row.turn + "; n++; }");
    EXPECT_THAT(script_errors(), ::testing::ElementsAre(::testing::StartsWith("QJS exception: InternalError: out of memory")));
    const auto loads = static_cast<std::size_t>(ctx.get_global_object().get_property("n").to_int());
    const std::size_t most = limit / (row.bytes + zyk::memory_bounds::script_object_bytes);
    EXPECT_LE(loads, most);
    EXPECT_GE(loads, most / 2);
}

INSTANTIATE_TEST_SUITE_P(loads, counted_load_test,
    ::testing::Values(counted_load{"sounds", "assets.createAudioTrack('a' + n).load('sound.wav')", 128000},
        counted_load{"meshes", "assets.uploadMeshData(assets.createMesh('m' + n), 'big.ksm2')", 3 * (256 << 10)},
        counted_load{"luts",
            "assets.createImage('l' + n, zyk.ImageType.LUT).asWeightedLut().load('lut.png')", 5 * (128 << 10)},
        // The file twice (49,220 bytes) and its faces decoded (8 times
        // their blocks).
        counted_load{"cube maps",
            "assets.createImage('c' + n, zyk.ImageType.CUBEMAP).asCubemap().load('cube.ktx')",
            2 * 49220 + 6 * 128 * 128 * 4},
        counted_load{"videos", "assets.createImage('v' + n, zyk.ImageType.VIDEO).asVideo().load('clip.mp4')",
            320 * 240 * 14},
        counted_load{"shaders", "assets.uploadMaterialData(assets.createMaterial('s' + n), 'shaders/big')",
            2 * (128 << 10)}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace
