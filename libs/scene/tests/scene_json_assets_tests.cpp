/*
 * Feeds small JSON documents to the scene reader and compares what reaches the asset manager, the
 * reader's own name tables and the error messages. Attachments are read before images and images
 * before materials, because a sampler may name either an attachment or an image; meshes are read
 * on their own. Files named by the entries are written to the effect folder before the read that
 * needs them. Refused entries mostly get a new reader, since a failed read can leave a
 * half-configured asset in the manager.
 */
#include "effect_folder.hpp"
#include "ksm2_writer.hpp"
#include "ktx_test_support.hpp"
#include "scene_json_fixture.hpp"

#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/material.hpp>

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using zyk::testing::message_of;
using json = nlohmann::json;

// Depends on the DejaVu font being installed at this path. If it is not, the stream yields nothing
// and an empty string is returned without an error here, so the problem shows up only in the test
// that uses the font.
std::string dejavu()
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Adds the read order and one-entry documents to the base fixture, which supplies the shared
// reader, scene, asset manager and effect folder.
class scene_json_assets_test : public scene_json_test {
protected:
    // Runs the attachments section, then the images section, of `document`.
    void read_images(const json& document)
    {
        // Attachments go first so that an image sharing an attachment's name meets the asset
        // already made; the name clash case in refused_images relies on this.
        reader.get_attachments(object_of(document));
        reader.get_images(object_of(document));
    }

    // A reader over a new scene and asset manager, for cases that would
    // clash with assets made before.
    std::unique_ptr<reader_probe> fresh_reader()
    {
        // The new manager shares the surface, video and audio objects with the fixture but none of
        // its assets. Looking up an image in it afterwards therefore tells what this one read
        // created. The effect folder is the same, so files written by the test can still be found.
        auto fresh = std::make_unique<reader_probe>(320, 200);
        auto manager = std::make_shared<zyk::asset_manager>(surface, videos, audio);
        fresh->prepare(effect_folder(), std::make_shared<zyk::scene>("s", manager, nullptr));
        return fresh;
    }

    // A document whose images section holds the one entry `bad`.
    static json one_image(const char* entry)
    {
        // The entry is pasted in as raw JSON text, so it can also be a number or an array. The
        // three closing braces end the images section, the assets object and the document.
        return json::parse(std::string(R"({"assets": {"attachments": {"att": {"type": "color"}}, "images": {"bad": )") +
                           entry + "}}}");
    }
};

// ---- images ----

TEST_F(scene_json_assets_test, every_image_kind_is_made_with_its_keys)
{
    // Two RGBA pixels, one red and one green. Texture files are opened while the images section is
    // read, so they have to be written before read_images runs.
    folder.write("pics/a.png", png(2, 1, 4, {255, 0, 0, 255, 0, 255, 0, 255}));
    folder.write("sky.ktx", zyk::ktx_test::ktx_file(1, 1, 6));
    folder.write("fonts/sans.ttf", dejavu());
    const json document = json::parse(R"({"assets": {"attachments": {}, "images": {
        "tex":      {"type": "texture", "file_name": "pics/a.png", "mips": true, "tiled": true, "filter": "point"},
        "plain":    {"type": "texture", "file_name": "pics/a.png", "filter": "bilinear"},
        "cam_y":    {"type": "camera", "format": "y"},
        "cam_y2":   {"type": "camera", "format": "y"},
        "cam_uv":   {"type": "camera", "format": "uv"},
        "cam_rgba": {"type": "camera", "format": "rgba"},
        "lut":      {"type": "lut", "weight": 0.25},
        "cube":     {"type": "cubemap", "file_name": "sky.ktx"},
        "hair":     {"type": "segmentation_mask", "recognizer_feature_name": "hair", "active": false},
        "skin":     {"type": "segmentation_mask", "recognizer_feature_name": "skin"},
        "label":    {"type": "text_texture", "font": "fonts/sans.ttf", "width": 64, "height": 32.5, "text": "hi"},
        "bare":     {"type": "text_texture", "text": "x"}
    }}})");
    read_images(document);
    // The attachments section is empty, so the table holds just the twelve images. The loop then
    // checks that the table and the manager refer to the same objects, not to equal copies.
    EXPECT_EQ(reader.m_images.size(), 12u);
    for (const auto& [name, image] : reader.m_images) {
        EXPECT_EQ(assets->find_image(name), image) << name;
    }
    const auto image = [&](const char* name) { return reader.m_images.at(name); };

    const auto tex = image("tex")->as_texture();
    EXPECT_EQ(std::make_pair(tex->get_width(), tex->get_height()), std::make_pair(2, 1));
    EXPECT_TRUE(tex->has_mips());
    EXPECT_TRUE(tex->get_tiling());
    EXPECT_EQ(tex->get_filtering_mode(), zyk::interfaces::texture_filtering_mode::point);
    const auto plain = image("plain")->as_texture();
    EXPECT_FALSE(plain->has_mips());
    EXPECT_EQ(plain->get_filtering_mode(), zyk::interfaces::texture_filtering_mode::linear);  // as made

    // The camera plane of a format is the texture whose name sorts last.
    const auto camera = [&](const char* name) {
        // Goes from the interface to the concrete class, which gives access to the format and is
        // compared with the manager's three plane getters.
        return std::dynamic_pointer_cast<zyk::assets::camera_texture>(image(name)->as_camera_texture());
    };
    // Both cam_y and cam_y2 ask for the y plane. Entries are read in key order, so cam_y2 is made
    // second and takes the place of cam_y.
    EXPECT_EQ(assets->get_camera_texture_y(), camera("cam_y2"));
    EXPECT_EQ(assets->get_camera_texture_uv(), camera("cam_uv"));
    EXPECT_EQ(assets->get_camera_texture_rgba(), camera("cam_rgba"));
    EXPECT_EQ(camera("cam_y")->get_format(), zyk::interfaces::camera_texture_format::y);
    EXPECT_EQ(camera("cam_uv")->get_format(), zyk::interfaces::camera_texture_format::uv);
    EXPECT_EQ(camera("cam_rgba")->get_format(), zyk::interfaces::camera_texture_format::rgba);

    EXPECT_EQ(image("lut")->as_weighted_lut()->get_weight(), 0.25f);
    EXPECT_EQ(image("cube")->get_type(), zyk::interfaces::image_type::cubemap);

    EXPECT_EQ(image("hair")->as_segmentation_mask()->get_mask_type(), zyk::interfaces::segmentation_mask_type::hair);
    // A mask is active unless its entry says otherwise: hair sets the key to false, skin leaves it
    // out.
    EXPECT_FALSE(image("hair")->as_segmentation_mask()->is_active());
    EXPECT_TRUE(image("skin")->as_segmentation_mask()->is_active());

    const auto label = image("label")->as_text_texture();
    EXPECT_EQ(label->get_font(), effect_folder() + "fonts/sans.ttf");
    // Sizes are whole pixels and the fraction is cut, so a height of 32.5 becomes 32.
    EXPECT_EQ(std::make_pair(label->get_width(), label->get_height()), std::make_pair(64u, 32u));
    EXPECT_EQ(label->get_text(), "hi");
    const auto bare = image("bare")->as_text_texture();
    EXPECT_EQ(bare->get_font(), "");
    EXPECT_EQ(bare->get_text(), "x");

    // Everything builds: the font is found through the effect folder.
    assets->build_assets();
}

TEST_F(scene_json_assets_test, refused_images)
{
    // One bad entry with the error it must raise. The path names the source that raises it: the
    // assets section, the check of effect file names or the text texture itself.
    struct row {
        const char* entry;
        const char* path;
        const char* message;
        // Whether the manager still holds the image after the failure. A camera without a format
        // fails before anything is made, while one with the format "yuv" is made first and refused
        // afterwards. An unsupported type such as video makes nothing.
        bool created;
    };
    // File names must stay inside the effect folder once their dots are resolved: in
    // "a/../../sky.ktx" the first ".." cancels "a" and the second leaves the folder. Absolute
    // paths and file URLs are refused in the same way. The height 4294967295 is reported as
    // 2147483647, the largest signed 32-bit value, so a huge number is limited rather than wrapped
    // to a negative one that would pass under the 4096 limit.
    const row runtime_errors[] = {
        {R"({"type": "texture"})", assets_section_path, "Unspecified file name in texture bad", true},
        {R"({"type": "camera"})", assets_section_path, "cannot find format field in camera image bad", false},
        {R"({"type": "camera", "format": "yuv"})", assets_section_path, "invalid camera texture format in image bad",
            true},
        {R"({"type": "cubemap"})", assets_section_path, "Uspecified ktx file name in cubemap bad", true},
        {R"({"type": "video", "file_name": "v.mp4"})", assets_section_path, "not supported image type: video", false},
        {R"({"type": "texture", "file_name": "../a.png"})", effect_files_path,
            "file name \"../a.png\" of image bad is not inside the effect folder.", true},
        {R"({"type": "lut", "file_name": "/etc/passwd"})", effect_files_path,
            "file name \"/etc/passwd\" of image bad is not inside the effect folder.", true},
        {R"({"type": "cubemap", "file_name": "a/../../sky.ktx"})", effect_files_path,
            "file name \"a/../../sky.ktx\" of image bad is not inside the effect folder.", true},
        {R"({"type": "text_texture", "font": "file:///usr/share/fonts/x.ttf"})", effect_files_path,
            "file name \"file:///usr/share/fonts/x.ttf\" of image bad is not inside the effect folder.", true},
        {R"({"type": "text_texture", "font": "fonts/none.ttf"})", effect_files_path,
            "file name \"fonts/none.ttf\" of image bad is not found in the effect folder.", true},
        {R"({"type": "text_texture", "width": 5000})", "libs/scene/zyk/scene/internal/assets/text_texture",
            "The width of text texture bad, 5000 pixels, is above the largest side, 4096 pixels.", true},
        {R"({"type": "text_texture", "height": 4294967295})", "libs/scene/zyk/scene/internal/assets/text_texture",
            "The height of text texture bad, 2147483647 pixels, is above the largest side, 4096 pixels.", true},
    };
    // Each row needs its own manager, because every entry is called "bad" and a row that fails
    // late leaves an image of that name behind.
    for (const auto& r : runtime_errors) {
        const auto fresh = fresh_reader();
        const json document = one_image(r.entry);
        fresh->get_attachments(object_of(document));
        EXPECT_LOCATED_THROW(fresh->get_images(object_of(document)), std::runtime_error, r.path, r.message);
        EXPECT_EQ(fresh->m_scene->get_asset_manager()->find_image("bad") != nullptr, r.created) << r.entry;
        // Even when the manager keeps the image, the reader's table does not: an entry is added
        // there only after its setup has succeeded.
        EXPECT_FALSE(fresh->m_images.contains("bad"));
    }

    // Searching a number or an array for a key finds nothing, so these entries fail the same check
    // as an object without a type. The check comes before any file or asset is touched, which is
    // why an empty folder name and the shared scene are enough here.
    for (const char* entry : {"5", R"({"file_name": "a.png"})", R"(["texture"])"}) {
        reader_probe fresh{320, 200};
        fresh.prepare("", scene);
        EXPECT_LOCATED_THROW(fresh.get_images(object_of(one_image(entry))), std::logic_error, assets_section_path,
            "type_it != image.value().end()");
    }

    // An image named like an attachment gets the attachment back.
    json clash = one_image(R"({"type": "texture", "file_name": "a.png"})");
    // "att" sorts before "bad" and is read first, so the cast error is raised before the reader
    // gets to open a.png, which was never written for this test.
    clash["assets"]["images"]["att"] = clash["assets"]["images"]["bad"];
    EXPECT_LOCATED_THROW(read_images(clash), std::logic_error, "libs/scene/zyk/scene/internal/assets/image",
        "Bad asset cast");

    // The JSON library puts its own error identifier in front of these messages, so only their
    // ends are compared.
    const std::pair<const char*, const char*> library_errors[] = {
        {R"({"type": "segmentation_mask"})", "key 'recognizer_feature_name' not found"},
        {R"({"type": "segmentation_mask", "recognizer_feature_name": 3})", "type must be string, but is number"},
        {R"({"type": "texture", "file_name": 1})", "type must be string, but is number"},
        {R"({"type": "lut", "weight": "heavy"})", "type must be number, but is string"},
        {R"({"type": 7})", "type must be string, but is number"},
    };
    for (const auto& [entry, message] : library_errors) {
        EXPECT_THAT(message_of<json::exception>([&] { fresh_reader()->get_images(object_of(one_image(entry))); }),
            EndsWith(message))
            << entry;
    }

    // These two errors come from code below the reader and are matched by a part of their text.
    // For a missing texture, that part is the file name, which the message must contain for the
    // error to be of use.
    EXPECT_THAT(message_of<std::runtime_error>([&] {
        fresh_reader()->get_images(
            object_of(one_image(R"({"type": "segmentation_mask", "recognizer_feature_name": "fur"})")));
    }),
        HasSubstr("Unknown segmentation mask name."));
    EXPECT_THAT(message_of<std::runtime_error>([&] {
        fresh_reader()->get_images(object_of(one_image(R"({"type": "texture", "file_name": "missing.png"})")));
    }),
        HasSubstr("missing.png"));
}

// ---- materials ----

TEST_F(scene_json_assets_test, materials_take_state_samplers_and_parameters)
{
    folder.write("shaders/glow.vert", "void main() {}");
    folder.write("shaders/glow.frag", "void main() {}");
    // One-letter sources are enough, because reading a material only loads the shader text and
    // does not compile it.
    folder.write("shaders/retouch_skin.vert", "v");
    folder.write("shaders/retouch_skin.frag", "f");
    // The flag is looked up under exactly the spelling lagacy_onface_flag. For
    // shaders/retouch_skin it is not looked at, so a string passes there, while the builtin camera
    // material refuses one in refused_materials.
    const json document = json::parse(R"({"assets": {
        "attachments": {"att": {"type": "color"}},
        "images": {"lut": {"type": "lut"}},
        "materials": {
            "$builtin$materials/camera": {
                "state": {"blend": "premul_alpha", "zwrite": false, "ztest": true, "colorwrite": true, "backfaces": false},
                "samplers": [{"name": "tex_a", "image": "att", "legacy_polyka_index": 1},
                             {"name": "tex_b", "legacy_polyka_index": 1},
                             {"name": "tex_c", "image": "lut", "legacy_polyka_index": 0}],
                "parameters": {
                    "zyk_rgba_camera": {"type": "vec4", "value": [9, 9, 9, 9]},
                    "extra": {"type": "vec4", "value": [1, 2, 3, 4, 5]}
                },
                "lagacy_onface_flag": true,
                "geometry_topology": "lines_list"
            },
            "shaders/glow": {
                "state": {"blend": "glow", "zwrite": true, "ztest": false, "colorwrite": false, "backfaces": true},
                "samplers": [],
                "lagacy_onface_flag": false,
                "geometry_topology": "quads"
            },
            "shaders/retouch_skin": {
                "state": {"blend": "max", "zwrite": true, "ztest": true, "colorwrite": true, "backfaces": true},
                "samplers": [],
                "lagacy_onface_flag": "not read"
            }
        }
    }})");
    read_images(document);
    reader.get_materials(object_of(document));

    const auto camera = reader.m_materials.at("$builtin$materials/camera");
    EXPECT_EQ(assets->find_material("$builtin$materials/camera"), camera);
    // The values stand in the order blend, zwrite, ztest, colorwrite, backfaces.
    EXPECT_EQ(camera->get_state(),
        (zyk::interfaces::state{zyk::interfaces::blending_mode::premul_alpha, false, true, true, false}));
    EXPECT_THAT(camera->get_samplers(), ElementsAre("tex_a", "tex_b", "tex_c"));
    // Images line up with samplers by position. A sampler without an image keeps a null slot;
    // dropping it would move "lut" onto tex_b. The attachment is found by name just like an image.
    EXPECT_THAT(camera->get_images(),
        ElementsAre(assets->find_image("att"), nullptr, assets->find_image("lut")));
    // The parameter the material already has keeps its value.
    EXPECT_EQ(camera->find_parameter("zyk_rgba_camera")->get_vector4(), (zyk::interfaces::vec4{1, 0, 0, 1}));
    // Only the first four numbers of a vec4 are taken; the fifth is ignored.
    EXPECT_EQ(camera->find_parameter("extra")->get_vector4(), (zyk::interfaces::vec4{1, 2, 3, 4}));
    // The document adds just "extra"; the other three, zyk_rgba_camera among them, belong to the
    // builtin material already.
    EXPECT_EQ(camera->get_parameters().size(), 4u);
    EXPECT_EQ(camera->get_geometry_topology(), 1u);

    const auto glow = reader.m_materials.at("shaders/glow");
    // Unknown names do not fail here: the blend "glow" falls back to off and the topology "quads"
    // to 0.
    EXPECT_EQ(glow->get_state(), (zyk::interfaces::state{zyk::interfaces::blending_mode::off, true, false, false, true}));
    EXPECT_EQ(glow->get_geometry_topology(), 0u);
    // Shaders come from the effect folder.
    const auto glow_asset = std::dynamic_pointer_cast<zyk::assets::material>(glow);
    EXPECT_EQ(glow_asset->get_vertex_file_name(), effect_folder() + "shaders/glow.vert");
    EXPECT_EQ(glow_asset->get_fragment_source(), "void main() {}");
    EXPECT_EQ(reader.m_materials.at("shaders/retouch_skin")->get_state().blending, zyk::interfaces::blending_mode::max);

    EXPECT_THAT(reader.m_legacy_onface_materials, ElementsAre(camera));
    ASSERT_EQ(reader.m_legacy_samplers.size(), 1u);
    // tex_a and tex_b both claim index 1 and the later one in the array wins, so tex_a is absent.
    // Materials without such indices get no entry in the outer table.
    EXPECT_THAT(reader.m_legacy_samplers.at("$builtin$materials/camera"),
        UnorderedElementsAre(std::pair<const int, std::string>{1, "tex_b"}, std::pair<const int, std::string>{0, "tex_c"}));
}

TEST_F(scene_json_assets_test, refused_materials)
{
    // Runs the three sections in order with a new reader but over the fixture's scene, so whatever
    // an earlier call left in the asset manager is still there. The material name is pasted into
    // JSON text and must not need escaping.
    const auto read = [&](const std::string& name, const char* material) {
        const json document = json::parse(
            R"({"assets": {"attachments": {}, "images": {}, "materials": {")" + name + "\": " + material + "}}}");
        reader_probe fresh{320, 200};
        fresh.prepare(effect_folder(), scene);
        fresh.get_attachments(object_of(document));
        fresh.get_images(object_of(document));
        fresh.get_materials(object_of(document));
    };
    const std::string state = R"("state": {"blend": "off", "zwrite": true, "ztest": true, "colorwrite": true, "backfaces": true})";
    const auto with_state = [&](const std::string& rest) { return "{" + state + rest + "}"; };
    const std::string m = "$builtin$materials/camera";

    // The state is looked for before the samplers, and a bare number fails the same lookup as an
    // empty object.
    EXPECT_LOCATED_THROW(read(m, "{}"), std::logic_error, materials_section_path, "state_iter != material.value().end()");
    EXPECT_LOCATED_THROW(read(m, "7"), std::logic_error, materials_section_path, "state_iter != material.value().end()");
    EXPECT_LOCATED_THROW(read(m, with_state("").c_str()), std::logic_error, materials_section_path,
        "samplers_it != material.value().end()");
    EXPECT_LOCATED_THROW(read(m, with_state(R"(, "samplers": [{"name": "s", "image": "nope"}])").c_str()),
        std::runtime_error, reader_path, "cannot find value with key nope");
    EXPECT_LOCATED_THROW(
        read(m, with_state(R"(, "samplers": [], "parameters": {"p": {"type": "t", "value": [1, 2, 3, 4]}})").c_str()),
        std::runtime_error, materials_section_path, "'p': unknow parameter type: 't'. Valid types are: 'vec4'.");
    // The vertex shader's name is built and checked first, hence ".vert" in each message. The
    // builtin prefix counts only at the very start of a name, so the last one is treated as a file
    // path and refused.
    for (const char* name : {"../glow", "/opt/fx/glow", "sub/../../glow", "../$builtin$materials/camera"}) {
        EXPECT_LOCATED_THROW(read(name, with_state(R"(, "samplers": [])").c_str()), std::runtime_error,
            effect_files_path,
            std::string("file name \"") + name + ".vert\" of material " + name + " is not inside the effect folder.");
    }

    // Booleans are strict: 1 is not accepted for zwrite. The vec4 with two numbers is reported at
    // index 3, not 2, so that row relies on the fourth number being fetched before the third.
    const std::pair<std::string, const char*> library_errors[] = {
        {R"({"state": {"blend": "off", "zwrite": true, "ztest": true, "colorwrite": true}, "samplers": []})",
            "key 'backfaces' not found"},
        {R"({"state": {"blend": "off", "zwrite": 1, "ztest": true, "colorwrite": true, "backfaces": true}, "samplers": []})",
            "type must be boolean, but is number"},
        {with_state(R"(, "samplers": [{"image": "x"}])"), "key 'name' not found"},
        {with_state(R"(, "samplers": [{"name": "s", "legacy_polyka_index": "1"}])"), "type must be number, but is string"},
        {with_state(R"(, "samplers": [], "parameters": {"p": {"value": [1, 2, 3, 4]}})"), "key 'type' not found"},
        {with_state(R"(, "samplers": [], "parameters": {"p": {"type": "vec4"}})"), "key 'value' not found"},
        {with_state(R"(, "samplers": [], "parameters": {"p": {"type": "vec4", "value": [1, 2]}})"),
            "array index 3 is out of range"},
        {with_state(R"(, "samplers": [], "lagacy_onface_flag": "yes")"), "type must be boolean, but is string"},
        {with_state(R"(, "samplers": [], "geometry_topology": 1)"), "type must be string, but is number"},
    };
    for (const auto& [material, message] : library_errors) {
        EXPECT_THAT(message_of<json::exception>([&] { read(m, material.c_str()); }), EndsWith(message)) << material;
    }
}

// ---- meshes ----

TEST_F(scene_json_assets_test, meshes_come_from_files_or_generators)
{
    const auto bytes = fixtures::write_ksm2(fixtures::small_skinned_mesh());
    folder.write("models/fox.ksm2", std::string(bytes.begin(), bytes.end()));
    const json document = json::parse(R"({"assets": {"meshes": {
        "tri": "$builtin$meshes/fs_tri",
        "fox": "models/fox.ksm2"
    }}})");
    reader.get_meshes(object_of(document));
    EXPECT_EQ(reader.m_meshes.size(), 2u);
    EXPECT_EQ(assets->find_mesh("fox"), reader.m_meshes.at("fox"));
    EXPECT_THAT(reader.m_meshes.at("fox")->get_sub_geometries(), ElementsAre("body"));
    // The builtin name is served by a generator, so no file is written for it.
    EXPECT_EQ(reader.m_meshes.at("tri")->get_sub_geometries().size(), 1u);

    // The last path passes through two levels of escaping and reaches the reader as C:\fox.ksm2,
    // so a drive path is refused even where a backslash is an ordinary character.
    for (const char* file : {"/tmp/fox.ksm2", "../fox.ksm2", "C:\\\\fox.ksm2"}) {
        const json refused = json::parse(std::string(R"({"assets": {"meshes": {"m": ")") + file + "\"}}}");
        EXPECT_THAT(message_of<std::runtime_error>([&] { reader.get_meshes(object_of(refused)); }),
            EndsWith("of mesh m is not inside the effect folder."))
            << file;
    }
    const json numbered = json::parse(R"({"assets": {"meshes": {"m": 5}}})");
    EXPECT_THAT(message_of<json::type_error>([&] { reader.get_meshes(object_of(numbered)); }),
        EndsWith("type must be string, but is number"));
}

} // namespace
