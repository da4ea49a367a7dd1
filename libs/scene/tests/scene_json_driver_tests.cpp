/*
 * Checks how a JSON scene document is turned into scene and asset objects, from the order of the
 * whole-document checks down to single section readers. A test either runs deserialize on a
 * reader, or calls one section reader on a parsed document, and then looks at the scene, the asset
 * manager and the reader's own name tables. Sections find each other through those tables, so
 * attachments have to be read before the render targets that name them. Failures are matched by
 * exception type and message, and for the reader's own checks also by source path, so rewording a
 * condition or moving a check to another source breaks tests here.
 */
#include "scene_json_fixture.hpp"

#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/internal/assets/attachment.hpp>

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using zyk::testing::message_of;
using json = nlohmann::json;
using reader_t = zyk::scene_json_deserializer;

// The document of `base` with one member removed (a path of member names).
json without(json document, std::initializer_list<const char*> path)
{
    json* at = &document;
    const char* last = nullptr;
    // The descent runs one name behind, so the loop ends with at on the parent and last naming the
    // member to remove. For {"assets", "images"} the first pass only stores "assets"; the second
    // steps into it and stores "images". The path needs at least one name, since last is null
    // until the loop has run once.
    for (const char* name : path) {
        if (last != nullptr) {
            at = &(*at)[last];
        }
        last = name;
    }
    // Erasing a key that is absent does nothing and reports nothing, so a misspelt last name would
    // hand back a complete document. The document was taken by value, so the caller's copy keeps
    // the member.
    at->erase(last);
    return document;
}

// Keeps the order of get_layers, which lets callers check the order of layers as well as their
// names.
std::vector<std::string> layer_names(const zyk::interfaces::scene& scene)
{
    std::vector<std::string> names;
    for (const auto& layer : scene.get_layers()) {
        names.push_back(layer->get_name());
    }
    return names;
}

// ---- driver ----

TEST_F(scene_json_test, the_effect_folder_ends_with_one_slash)
{
    // An empty folder stays empty: adding a slash would turn it into the file system root.
    const std::pair<const char*, const char*> rows[] = {{"fx", "fx/"}, {"fx/", "fx/"}, {"", ""}, {"/a/b", "/a/b/"}};
    for (const auto& [given, kept] : rows) {
        reader_probe fresh{320, 200};
        // The empty object makes deserialize throw, yet m_folder is already set by then. The
        // folder is therefore stored before the document is looked at.
        EXPECT_ANY_THROW(fresh.deserialize(given, json::object(), scene, nullptr, nullptr));
        EXPECT_EQ(fresh.m_folder, kept) << given;
    }
}

TEST_F(scene_json_test, the_driver_checks_come_first_and_last)
{
    reader_probe fresh{320, 200};
    // This document would also fail at the end for its missing render list, so getting the scene
    // message shows that the null check comes first.
    EXPECT_LOCATED_THROW(fresh.deserialize("", empty_sections(), nullptr, nullptr, nullptr), std::logic_error,
        reader_path, "scene is undefined.: m_scene != nullptr");

    // Without "scene" nothing is read, whatever the document holds.
    json no_name = empty_sections();
    no_name.erase("scene");
    // Gives the reader something it could create, so that the empty image list checked after the
    // loop proves nothing was read.
    no_name["assets"]["attachments"]["a"] = {{"type", "color"}};
    // An array and a bare string end in the same condition as an object without the key, because
    // looking up a key in a non-object finds nothing rather than throwing.
    for (const json& document : {no_name, json::array({1}), json("text")}) {
        EXPECT_LOCATED_THROW(fresh.deserialize("", document, scene, nullptr, nullptr), std::logic_error, reader_path,
            "scene_name_iter != config_json.end()");
    }
    EXPECT_TRUE(assets->get_images().empty());
    EXPECT_EQ(scene->get_name(), "scene");

    json numbered = empty_sections();
    // A name of the wrong type passes the presence check and fails in the JSON library instead.
    // Its messages open with a prefix holding an error id, hence the match on the ending only.
    numbered["scene"] = 5;
    EXPECT_THAT(message_of<json::type_error>([&] { fresh.deserialize("", numbered, scene, nullptr, nullptr); }),
        EndsWith("type must be string, but is number"));

    // Every section runs (the camera is the last) before the missing render
    // list is reported.
    json complete = empty_sections();
    // The value 77 is a marker: finding it in the camera after the throw shows that the camera
    // section ran.
    complete["main_camera"] = {{"zfar", 77}};
    EXPECT_LOCATED_THROW(fresh.deserialize("", complete, scene, nullptr, nullptr), std::logic_error, reader_path,
        "!m_render_lists.empty()");
    // The scene has taken the document's name although the call threw, so a failed read does not
    // restore the scene.
    EXPECT_EQ(scene->get_name(), "empty");
    EXPECT_EQ(scene->get_camera()->get_parameters().z_far, 77);
}

TEST_F(scene_json_test, a_missing_section_stops_the_read)
{
    struct row {
        json document;
        const char* path;
        const char* condition;
    };
    // A section that is present but not an object must fail on the same condition as one that is
    // absent.
    json assets_not_object = empty_sections();
    assets_not_object["assets"] = json::array();
    const row rows[] = {
        {without(empty_sections(), {"assets"}), reader_path,
            "assets_iter != config_json.end() && assets_iter->second.is_object()"},
        {assets_not_object, reader_path, "assets_iter != config_json.end() && assets_iter->second.is_object()"},
        {without(empty_sections(), {"assets", "attachments"}), assets_section_path, "attachments_iter != assets.end()"},
        {without(empty_sections(), {"render_targets"}), assets_section_path, "render_targets_iter != config_json.end()"},
        {without(empty_sections(), {"layers"}), assets_section_path, "layers_iter != config_json.end()"},
        {without(empty_sections(), {"assets", "images"}), assets_section_path, "images_iter != assets.end()"},
        {without(empty_sections(), {"assets", "materials"}), materials_section_path, "materials_iter != assets.end()"},
        {without(empty_sections(), {"assets", "meshes"}), materials_section_path, "meshes_iter != assets.end()"},
    };
    for (const auto& r : rows) {
        json document = r.document;
        // The camera is read last, so this value reaches the scene only if a row fails to stop the
        // read. The scene is shared by the rows, and z_near stays 0 only while every one of them
        // stops early.
        document["main_camera"] = {{"znear", 3}};
        // Both tests are needed because operator[] on a mutable document creates a missing member,
        // which would undo the removal the row is about. In the row where "assets" is an array,
        // contains returns false and so avoids indexing an array by name, which throws.
        if (document.contains("assets") && document["assets"].contains("attachments")) {
            document["assets"]["attachments"]["made_before"] = {{"type", "color"}};
        }
        reader_probe fresh{320, 200};
        EXPECT_LOCATED_THROW(fresh.deserialize("", document, scene, nullptr, nullptr), std::logic_error, r.path,
            r.condition);
        // Later sections did not run.
        EXPECT_EQ(scene->get_camera()->get_parameters().z_near, 0) << r.condition;
    }
    // What was made before the failure stays in the asset manager.
    EXPECT_NE(assets->find_image("made_before"), nullptr);
}

// The accessors are called on the type itself, so no fixture, scene or asset manager is needed.
TEST(scene_json_reader, typed_access_follows_the_json_conversions)
{
    EXPECT_EQ(reader_t::read_float(json(true)), 1.f);
    EXPECT_EQ(reader_t::read_float(json(-2)), -2.f);
    // Fractions are cut toward zero, not rounded: 2.9 gives 2, -3.7 gives -3 and 256.5 gives 256.
    // A boolean counts as 1 for read_float and read_u32, while read_wide_unsigned refuses it
    // below.
    EXPECT_EQ(reader_t::read_u32(json(2.9)), 2u);
    EXPECT_EQ(reader_t::read_u32(json(true)), 1u);
    EXPECT_EQ(reader_t::read_int(json(-3.7)), -3);
    EXPECT_EQ(reader_t::read_wide_unsigned(json(256.5)), 256u);
    // Elements past the requested count are ignored, so a longer array is accepted; a shorter one
    // throws, as the range errors show.
    EXPECT_EQ(reader_t::read_first_floats(json::parse("[1, 2, 3, 4, 5]"), 3), (std::vector<float>{1, 2, 3}));
    // find_member answers null both for a missing key and for a value that is not an object. Its
    // strict counterpart at throws in both cases, with a type error for the array and a range
    // error for the missing key.
    EXPECT_EQ(reader_t::find_member(json::parse("[1]"), "x"), nullptr);
    EXPECT_EQ(reader_t::find_member(json::parse(R"({"y": 1})"), "x"), nullptr);
    EXPECT_EQ(*reader_t::find_member(json::parse(R"({"x": 1})"), "x"), json(1));

    struct row {
        // The read is stored as a callable so that it throws inside message_of, not while the
        // table is being built.
        std::function<void()> read;
        const char* message;
    };
    const row type_errors[] = {
        {[] { (void)reader_t::read_wide_unsigned(json(true)); }, "type must be number, but is boolean"},
        {[] { (void)reader_t::read_bool(json(1)); }, "type must be boolean, but is number"},
        {[] { (void)reader_t::read_string(json(1)); }, "type must be string, but is number"},
        {[] { (void)reader_t::read_float(json("1")); }, "type must be number, but is string"},
        {[] { (void)reader_t::read_strings(json("a")); }, "type must be array, but is string"},
        {[] { (void)reader_t::read_floats(json::parse(R"([1, "2"])")); }, "type must be number, but is string"},
        {[] { (void)reader_t::at(json::parse("[1]"), "x"); }, "cannot use at() with array"},
    };
    for (const auto& r : type_errors) {
        EXPECT_THAT(message_of<json::type_error>(r.read), EndsWith(r.message)) << r.message;
    }
    // Kept apart from the type errors because message_of is told which exception class to expect.
    // Asking for 4 floats out of 2 reports index 3, the last one wanted, and not index 2, the
    // first one missing.
    const row range_errors[] = {
        {[] { (void)reader_t::at(json::object(), "x"); }, "key 'x' not found"},
        {[] { (void)reader_t::read_first_floats(json::parse("[1, 2]"), 4); }, "array index 3 is out of range"},
        // A float outside the integer's range is refused, not converted.
        {[] { (void)reader_t::read_u32(json(-1.5)); }, "number overflow: -1.5 does not fit"},
        {[] { (void)reader_t::read_int(json(3e9)); }, "number overflow: 3000000000.0 does not fit"},
        {[] { (void)reader_t::read_wide_unsigned(json(1e30)); }, "number overflow: 1e+30 does not fit"},
    };
    for (const auto& r : range_errors) {
        // The three overflow rows fail on the value after its fraction is dropped: -1.5 would be
        // -1 in an unsigned type, 3e9 is above 2147483647, and 1e30 is above even the 64-bit limit
        // of about 1.8e19.
        EXPECT_THAT(message_of<json::out_of_range>(r.read), EndsWith(r.message)) << r.message;
    }

    const reader_t::name_table<zyk::interfaces::layer> layers{{"a", zyk::interfaces::layer::create("a")}};
    EXPECT_EQ(reader_t::find_by_name(layers, "a")->get_name(), "a");
    // Names are compared with their case. A failed lookup is a runtime_error, whereas the checks
    // for missing sections raise logic_error.
    EXPECT_LOCATED_THROW((void)reader_t::find_by_name(layers, "A"), std::runtime_error, reader_path,
        "cannot find value with key A");
}

TEST_F(scene_json_test, file_names_stay_inside_the_effect_folder)
{
    for (const char* file : {"a.png", "sub/a.png", "a..b.png", "..a.png"}) {
        folder.write(file, "x");
    }
    // Dots matter only when a whole path component is "..", so "a..b.png" and "..a.png" are
    // ordinary names. The result is normalised: "sub/../a.png" climbs back only as far as the
    // folder itself and becomes "a.png".
    const std::pair<const char*, const char*> inside[] = {{"a.png", "a.png"}, {"sub/a.png", "sub/a.png"},
        {"./a.png", "a.png"}, {"sub/../a.png", "a.png"}, {"a..b.png", "a..b.png"}, {"..a.png", "..a.png"}};
    for (const auto& [name, file] : inside) {
        EXPECT_EQ(reader.resolve_file_name(name, "image t"), effect_folder() + file);
    }
    // "sub/../../a.png" goes one level down and two up, so it ends above the folder even though it
    // starts inside. Absolute paths, drive letters, a URL scheme and backslash forms are refused
    // too, as is a bare "..".
    for (const char* name : {"../a.png", "sub/../../a.png", "/etc/passwd", "\\a.png", "C:/a.png", "c:a.png",
             "file:///etc/passwd", "sub\\..\\..\\a.png", ".."}) {
        // The message quotes the name exactly as given and repeats the label passed as second
        // argument, so the faulty entry can be found in the document.
        EXPECT_LOCATED_THROW((void)reader.resolve_file_name(name, "image t"), std::runtime_error, effect_files_path,
            std::string("file name \"") + name + "\" of image t is not inside the effect folder.");
    }
}

// ---- attachments ----

TEST_F(scene_json_test, attachments_take_their_keys_and_defaults)
{
    using zyk::load_operation;
    using zyk::pixel_format_code;
    using zyk::store_operation;
    // The sizes fall back one by one to the reader's 320 by 200: "wide" gives only a width and
    // becomes 256 by 200, while "dropped" gives a height of 7.9 and becomes 320 by 7. A size
    // written as an array is ignored. Unknown words such as "keep" and "bgra8" are not errors but
    // yield the defaults, store and rgba8.
    const json document = json::parse(R"({"assets": {"attachments": {
        "plain":   {"type": "color"},
        "wide":    {"type": "color", "size": {"width": 256}},
        "listed":  {"type": "color", "size": [1, 2], "filtering": "linear", "load_state": "load",
                    "store_state": "discard", "format": "r16f"},
        "other":   {"type": "color", "filtering": "bilinear", "load_state": "clear", "store_state": "keep",
                    "format": "bgra8"},
        "dropped": {"type": "color", "load_state": "dont_care", "format": "rgba32f", "size": {"height": 7.9}},
        "depth":   {"type": "depth", "format": "r32f", "filtering": "point", "load_state": "load"},
        "grey":    {"type": "color", "load_state": "load", "clear": [0.5]},
        "four":    {"type": "color", "clear": [1, 2, 3, 4]}
    }}})");
    reader.get_attachments(object_of(document));

    struct row {
        const char* name;
        std::int32_t width, height, filtering;
        zyk::interfaces::attachment_type type;
        zyk::assets::attachment::operations ops;
    };
    const auto color = zyk::interfaces::attachment_type::color;
    // A clear colour wins over the load state, so "grey" asks for load but expects clear. One
    // number is spread over red, green and blue with alpha 1, and with four numbers the last is
    // dropped, so [1, 2, 3, 4] gives {1, 2, 3, 1}. A depth attachment expects depth24 whatever
    // format it names. The three rows that give a filtering word all expect 1, those without
    // expect 0.
    const row rows[] = {
        {"plain", 320, 200, 0, color, {load_operation::clear, store_operation::store, pixel_format_code::rgba8, {0, 0, 0, 0}}},
        {"wide", 256, 200, 0, color, {load_operation::clear, store_operation::store, pixel_format_code::rgba8, {0, 0, 0, 0}}},
        {"listed", 320, 200, 1, color, {load_operation::load, store_operation::discard, pixel_format_code::r16f, {0, 0, 0, 0}}},
        {"other", 320, 200, 1, color, {load_operation::clear, store_operation::store, pixel_format_code::rgba8, {0, 0, 0, 0}}},
        {"dropped", 320, 7, 0, color, {load_operation::dont_care, store_operation::store, pixel_format_code::rgba32f, {0, 0, 0, 0}}},
        {"depth", 320, 200, 1, zyk::interfaces::attachment_type::depth,
            {load_operation::load, store_operation::store, pixel_format_code::depth24, {0, 0, 0, 0}}},
        {"grey", 320, 200, 0, color, {load_operation::clear, store_operation::store, pixel_format_code::rgba8, {0.5f, 0.5f, 0.5f, 1}}},
        {"four", 320, 200, 0, color, {load_operation::clear, store_operation::store, pixel_format_code::rgba8, {1, 2, 3, 1}}},
    };
    for (const auto& r : rows) {
        const auto image = assets->find_image(r.name);
        ASSERT_NE(image, nullptr) << r.name;
        // The name table and the asset manager must hold the same object, because render targets
        // find their attachments through the table.
        EXPECT_EQ(reader.m_images.at(r.name), image);
        // The load, store, format and clear settings are read through the concrete attachment
        // class, so the interface pointer is cast first.
        const auto a = std::dynamic_pointer_cast<zyk::assets::attachment>(image->as_attachment());
        EXPECT_EQ(a->get_width(), r.width) << r.name;
        EXPECT_EQ(a->get_height(), r.height) << r.name;
        EXPECT_EQ(a->get_filtering(), r.filtering) << r.name;
        EXPECT_EQ(a->get_attachment_type(), r.type) << r.name;
        EXPECT_EQ(a->get_operations(), r.ops) << r.name;
    }
}

TEST_F(scene_json_test, refused_attachments)
{
    const auto read = [&](const char* entry) {
        const json document = json::parse(std::string(R"({"assets": {"attachments": {"bad": )") + entry + "}}}");
        reader.get_attachments(object_of(document));
    };
    EXPECT_LOCATED_THROW(read(R"({"type": "stencil"})"), std::runtime_error, assets_section_path, "invalid attachment type.");
    // The type is refused before any image is registered, so a rejected entry leaves nothing
    // behind under its name.
    EXPECT_EQ(assets->find_image("bad"), nullptr);
    EXPECT_LOCATED_THROW(read(R"({"type": "color", "clear": [1, 2]})"), std::runtime_error, assets_section_path,
        "bad invalid arguments count in clear color.");

    // These errors come from the JSON library, not from the reader's own checks. The rows mix type
    // errors with a missing key, so they are caught by the common base json::exception. A boolean
    // width is refused here, though a render target accepts one.
    const std::pair<const char*, const char*> library_errors[] = {
        {R"({"type": "color", "size": {"width": true}})", "type must be number, but is boolean"},
        {R"({"type": 1})", "type must be string, but is number"},
        {R"({"type": "color", "load_state": 2})", "type must be string, but is number"},
        {R"({"size": {}})", "key 'type' not found"},
        {R"(["color"])", "cannot use at() with array"},
    };
    for (const auto& [entry, message] : library_errors) {
        EXPECT_THAT(message_of<json::exception>([&] { read(entry); }), EndsWith(message)) << entry;
    }
}

// ---- render targets ----

TEST_F(scene_json_test, render_targets_group_attachments)
{
    const json document = json::parse(R"({
        "assets": {"attachments": {"a": {"type": "color"}, "b": {"type": "color"}, "z": {"type": "depth"}}},
        "render_targets": {
            "listed": ["b", "a"],
            "sized": {"attachments": ["z", "a"], "width": true, "height": 2.5, "scale": 0.5},
            "half": {"attachments": [], "width": 64}
        }
    })");
    reader.get_attachments(object_of(document));
    // Must follow get_attachments, which fills the table that the names "a", "b" and "z" are
    // looked up in.
    reader.get_render_targets(object_of(document));

    const auto image = [&](const char* name) { return assets->find_image(name); };
    const auto listed = assets->find_render_target("listed");
    // There are four slots. Colour attachments fill them from the front in the order listed, and
    // unused slots stay null.
    EXPECT_THAT(listed->get_attachments(), ElementsAre(image("b"), image("a"), nullptr, nullptr));
    EXPECT_EQ(listed->get_width(), 0);
    EXPECT_EQ(listed->get_scale(), 1.f);

    const auto sized = assets->find_render_target("sized");
    // The depth attachment goes to the last slot wherever it is listed: ["z", "a"] puts a in slot
    // 0 and z in slot 3.
    EXPECT_THAT(sized->get_attachments(), ElementsAre(image("a"), nullptr, nullptr, image("z")));
    // Width true reads as 1 and height 2.5 is cut to 2.
    EXPECT_EQ(std::make_pair(sized->get_width(), sized->get_height()), std::make_pair(1, 2));
    EXPECT_EQ(sized->get_scale(), 0.5f);

    EXPECT_EQ(assets->find_render_target("half")->get_width(), 0);  // no height: no extent
    EXPECT_EQ(reader.m_render_targets.size(), 3u);
    EXPECT_EQ(reader.m_render_targets.at("sized"), sized);
}

TEST_F(scene_json_test, refused_render_targets)
{
    const auto read = [&](const char* targets) {
        const json document = json::parse(
            std::string(R"({"assets": {"attachments": {"a": {"type": "color"}}}, "render_targets": )") + targets + "}");
        // A new reader for each call keeps its tables free of names from earlier calls. The
        // section readers are called directly here, so prepare passes in the folder and the scene
        // that deserialize would otherwise receive.
        reader_probe fresh{320, 200};
        fresh.prepare("", scene);
        fresh.get_attachments(object_of(document));
        fresh.get_render_targets(object_of(document));
    };
    EXPECT_LOCATED_THROW(read(R"({"t": ["a", "missing"]})"), std::runtime_error, reader_path,
        "cannot find value with key missing");
    // An object without "attachments" is itself taken for the list of names, which is why the
    // error says array expected, object found.
    EXPECT_THAT(message_of<json::type_error>([&] { read(R"({"t": {"width": 4, "height": 4}})"); }),
        EndsWith("type must be array, but is object"));
    EXPECT_THAT(message_of<json::type_error>([&] { read(R"({"t": ["a", 1]})"); }),
        EndsWith("type must be string, but is number"));

    // Render targets are read before images, so they cannot name one.
    json document = empty_sections();
    // The image is properly declared in the document, so only the order of the sections can make
    // the lookup of "tex" fail.
    document["assets"]["images"]["tex"] = {{"type", "lut"}};
    document["render_targets"]["t"] = {"tex"};
    reader_probe fresh{320, 200};
    EXPECT_LOCATED_THROW(fresh.deserialize("", document, scene, nullptr, nullptr), std::runtime_error, reader_path,
        "cannot find value with key tex");
}

// ---- layers and main camera ----

TEST_F(scene_json_test, layers_are_added_in_name_order)
{
    // The JSON library keeps object members sorted by key, so the order written here, b, a, c, is
    // lost before the reader sees it. The values are ignored: a number, null and an object each
    // make a layer.
    const json document = json::parse(R"({"layers": {"b": 1, "a": null, "c": {"anything": true}}})");
    reader.get_layers(object_of(document));
    EXPECT_THAT(layer_names(*scene), ElementsAre("a", "b", "c"));
    EXPECT_EQ(reader.m_layers.at("b")->get_name(), "b");

    // Entries of an array are named by their index.
    reader_probe fresh{320, 200};
    fresh.prepare("", scene);
    const json listed = json::parse(R"({"layers": ["x", "y"]})");
    fresh.get_layers(object_of(listed));
    // The second reader works on the same scene, so its layers are appended to the three already
    // there.
    EXPECT_THAT(layer_names(*scene), ElementsAre("a", "b", "c", "0", "1"));
}

TEST_F(scene_json_test, the_main_camera_takes_its_planes)
{
    // None of these values is what a table row writes, so a plane that was left alone can be told
    // from one that was set.
    zyk::interfaces::camera_parameters before;
    before.z_near = 0.25f;
    before.z_far = 50;
    before.fov = 40;
    struct row {
        const char* document;
        float z_near, z_far;
    };
    // A main_camera that is not an object changes nothing. The adjust values replace the plain
    // ones when both are given: znear 0.1 with adjust_znear 0.5 ends as 0.5, and adjust_zfar true
    // counts as 1 and replaces 10.
    const row rows[] = {
        {R"({})", 0.25f, 50},  // untouched
        {R"({"main_camera": {}})", 0.25f, 50},
        {R"({"main_camera": [1, 2]})", 0.25f, 50},
        {R"({"main_camera": {"znear": 0.1, "zfar": 10}})", 0.1f, 10},
        {R"({"main_camera": {"znear": 0.1, "adjust_znear": 0.5, "zfar": 10, "adjust_zfar": true}})", 0.5f, 1},
    };
    for (const auto& r : rows) {
        // All rows share one camera, so it is reset first; otherwise a row that expects no change
        // would see the planes of the row before.
        scene->get_camera()->set_parameters(before);
        const json document = json::parse(r.document);
        reader.get_main_camera(object_of(document));
        // Starting from a copy of before means the whole parameter set is compared, so the field
        // of view and the rest must survive the read.
        auto expected = before;
        expected.z_near = r.z_near;
        expected.z_far = r.z_far;
        EXPECT_EQ(scene->get_camera()->get_parameters(), expected) << r.document;
    }
    const json wrong = json::parse(R"({"main_camera": {"znear": "near"}})");
    EXPECT_THAT(message_of<json::type_error>([&] { reader.get_main_camera(object_of(wrong)); }),
        EndsWith("type must be number, but is string"));
}

} // namespace
