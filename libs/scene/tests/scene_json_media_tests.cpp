/*
 * Tests how the scene JSON reader makes sounds and videos from the media section, and when they
 * start to play. Reading only queues start tasks; nothing sounds until a test runs the list from
 * its end to its start. Audio goes to silent units, and a callback on the asset manager writes
 * down the file name of each start, so play order can be compared as a list of strings. The last
 * test reads a whole document to place the media starts relative to the script task.
 */
#include "scene_json_fixture.hpp"

#include "silent_audio.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/utils/error.hpp>

#include <gmock/gmock.h>

#include <tuple>

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using zyk::testing::message_of;
using json = nlohmann::json;

// The reader over a scene whose sounds go to silent units; every sound that
// starts playing is written down by file name.
class scene_json_media_test : public scene_json_test {
protected:
    scene_json_media_test()
    {
        for (const char* name : {"a.wav", "b.wav", "broken.wav"}) {
            // The three files hold the same text, so it is not their content that sets broken.wav
            // apart.
            folder.write(name, "sound");
        }
        media_assets->media_play_callback = [this](const std::string& file, bool, std::int64_t, std::int64_t) {
            // Keeps what follows the last slash, so a path ending in "/b.wav" gives "b.wav".
            // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole
            // name.
            played.push_back(file.substr(file.rfind('/') + 1));
        };
        // The base constructor prepared the reader with its own scene; this points it at the one
        // with the quiet audio before anything is read.
        reader.prepare(effect_folder(), media_scene);
    }

    void read_media(const json& document)
    {
        // Attachments are read first, so the documents passed here carry an "attachments" object
        // even when it is empty.
        reader.get_attachments(object_of(document));
        reader.get_media(object_of(document), &tasks);
    }

    // Runs the deferred tasks as the caller does: last to first.
    void run_tasks()
    {
        // Tasks stay in the list after they run, so a second call would start the media again.
        for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
            (*task)();
        }
    }

    // Looks for a sound first, then for an image that is a video. The name must belong to one of
    // them, as the image is dereferenced unchecked.
    std::shared_ptr<zyk::interfaces::media> media_of(const std::string& name)
    {
        if (const auto track = media_assets->find_audio_track(name)) {
            return track->as_media();
        }
        return media_assets->find_image(name)->as_video()->as_media();
    }

    // The order of these members matters: media_assets is built from quiet_audio and media_scene
    // from media_assets, and members are initialised in the order they are declared.
    zyk::audio_manager quiet_audio{std::make_unique<silent_audio>()};
    std::shared_ptr<zyk::asset_manager> media_assets = std::make_shared<zyk::asset_manager>(surface, videos, quiet_audio);
    std::shared_ptr<zyk::scene> media_scene = std::make_shared<zyk::scene>("media", media_assets, nullptr);
    zyk::scene_json_deserializer::deferred_task_list tasks;
    std::vector<std::string> played;
};

TEST_F(scene_json_media_test, media_are_made_and_queued_to_play_last_name_first)
{
    const json document = json::parse(R"({"assets": {
        "attachments": {},
        "media": {
            "b":      {"type": "audio", "file_name": "b.wav", "from": 1.5, "to": 3.0, "looped": true, "play": true},
            "a":      {"type": "audio", "file_name": "a.wav", "play": true},
            "broken": {"type": "audio", "file_name": "broken.wav", "play": true},
            "quiet":  {"type": "audio", "play": true, "from": 2},
            "clip":   {"type": "video", "from": 1, "looped": true, "play": true}
        },
        "images": {},
        "materials": {"$builtin$materials/copy_pixels": {
            "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": true},
            "samplers": [{"name": "movie", "image": "clip"}]
        }}
    }})");
    read_media(document);

    const auto b = media_of("b");
    // 1.5 and 3.0 are exact in binary floating point, so comparing for equality is fine.
    EXPECT_EQ(b->get_start_position(), 1.5f);
    EXPECT_EQ(b->get_end_position(), 3.0f);
    EXPECT_TRUE(b->is_looped());
    // Without a file nothing more of the entry is read.
    EXPECT_EQ(media_of("quiet")->get_start_position(), 0.f);
    EXPECT_EQ(media_of("clip")->get_start_position(), 0.f);
    EXPECT_FALSE(media_of("clip")->is_looped());

    // The video is an image that materials can sample.
    EXPECT_EQ(reader.m_images.at("clip"), media_assets->find_image("clip"));
    // The images section is empty, and reading it must leave "clip" in the table, where the
    // material's sampler then finds it.
    reader.get_images(object_of(document));
    reader.get_materials(object_of(document));
    EXPECT_THAT(reader.m_materials.at("$builtin$materials/copy_pixels")->get_images(),
        ElementsAre(media_assets->find_image("clip")));

    // The undecodable sound is logged and does not stop the read; its task is
    // still queued (and plays nothing).
    const auto logged = logs.all();
    // The message goes on after "For: ", so only its fixed part is searched for, together with the
    // channel and level.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const auto& r) {
        return r.channel == "scene_json_deserializer" && r.level == zyk::severity_level::info
               && r.message.find("Failed to decode wav file. For: ") != std::string::npos;
    }));
    // Names are read sorted, so the tasks are a, b, broken. "quiet" and "clip" ask to play too,
    // but have no file and get no task.
    EXPECT_EQ(tasks.size(), 3u);
    EXPECT_TRUE(played.empty());
    run_tasks();
    // Run from the end, broken.wav comes first and records nothing, then b.wav and a.wav.
    EXPECT_THAT(played, ElementsAre("b.wav", "a.wav"));
    EXPECT_TRUE(b->is_playing());
}

TEST_F(scene_json_media_test, refused_media)
{
    // Wraps one entry as the medium "m": "5" becomes {"assets": {"attachments": {}, "media": {"m":
    // 5}}}.
    const auto read = [&](const char* entry) {
        read_media(json::parse(std::string(R"({"assets": {"attachments": {}, "media": {"m": )") + entry + "}}}"));
    };
    // An entry that is no object is refused like an object without "type".
    EXPECT_LOCATED_THROW(read("5"), std::runtime_error, assets_section_path, "Unspecified type in media m");
    EXPECT_LOCATED_THROW(read(R"({"file_name": "a.wav"})"), std::runtime_error, assets_section_path,
        "Unspecified type in media m");
    EXPECT_LOCATED_THROW(read(R"({"type": "image"})"), std::runtime_error, assets_section_path, "Invalid media type.");
    EXPECT_LOCATED_THROW(read(R"({"type": "audio", "file_name": "../a.wav"})"), std::runtime_error,
        effect_files_path, "file name \"../a.wav\" of media m is not inside the effect folder.");
    EXPECT_LOCATED_THROW(read(R"({"type": "video", "file_name": "/tmp/v.mp4"})"), std::runtime_error,
        effect_files_path, "file name \"/tmp/v.mp4\" of media m is not inside the effect folder.");

    const std::pair<const char*, const char*> library_errors[] = {
        {R"({"type": 1})", "type must be string, but is number"},
        {R"({"type": "audio", "file_name": "a.wav", "play": "yes"})", "type must be boolean, but is string"},
        {R"({"type": "audio", "file_name": "a.wav", "from": "start"})", "type must be number, but is string"},
    };
    for (const auto& [entry, message] : library_errors) {
        // The library puts its own prefix before these texts, so only the end is compared.
        EXPECT_THAT(message_of<json::type_error>([&] { read(entry); }), EndsWith(message)) << entry;
    }
    // Only decoding errors are forgiven: a missing sound stops the read.
    EXPECT_THAT(message_of<std::runtime_error>([&] { read(R"({"type": "audio", "file_name": "missing.wav"})"); }),
        HasSubstr("missing.wav"));
    // All reads above share one list, so this shows that no refused entry left a task behind.
    EXPECT_TRUE(tasks.empty());

    // Without "media" the section does nothing.
    read_media(json::parse(R"({"assets": {"attachments": {}}})"));
    EXPECT_TRUE(tasks.empty());
}

// The caller runs the deferred tasks last to first: the media in reverse name
// order, then the script task, which the script section put first.
TEST_F(scene_json_media_test, media_play_before_the_script_engine_is_made)
{
    folder.write("main.js", "var loaded = true;");
    json document = empty_sections();
    document["assets"]["attachments"]["color"] = {{"type", "color"}};
    document["assets"]["media"] = json::parse(R"({
        "b": {"type": "audio", "file_name": "b.wav", "play": true},
        "a": {"type": "audio", "file_name": "a.wav", "play": true}})");
    // Braces around a single string make the array ["color"], while the pair of strings in double
    // braces above makes an object. The target names that attachment, and the render list below
    // names the target and the layer.
    document["render_targets"]["target"] = {"color"};
    document["layers"]["main"] = json::object();
    document["render_list"]["default"] = json::parse(R"([{"layer": "main", "render_target": "target"}])");
    document["script"] = {{"type", "scene"}, {"entry_point", "main.js"}};

    // Hides the fixture's render engine pointer of the same name inside this test.
    zyk::scene_json_deserializer::script_engine_slot engine;
    // Replaces the fixture's callback so that a start made once the slot is filled is marked in
    // the text. It refers to the local slot, so it must not be called after the test body ends.
    media_assets->media_play_callback = [&](const std::string& file, bool, std::int64_t, std::int64_t) {
        played.push_back(file.substr(file.rfind('/') + 1) + (engine ? " after the script" : ""));
    };
    reader.deserialize(effect_folder(), document, media_scene, &tasks, &engine);
    // The list is script, a, b; run from the end, both sounds start while the slot is still empty.
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(engine, nullptr);
    run_tasks();
    EXPECT_THAT(played, ElementsAre("b.wav", "a.wav"));
    EXPECT_NE(engine, nullptr);
}

} // namespace
