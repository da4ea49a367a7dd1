/*
 * Runs an effect context from construction to its end: it registers the effect's folder, builds
 * the scene from a JSON document, draws, records sounds and runs the effect's script. The fixture
 * owns the event, video and audio managers, and a factory hands the context an engine that records
 * its calls, so tests read results from that record, the log and the collected feature events. A
 * context has no scene until activate is called, and drawing also needs a surface. The script
 * tests reach into the script through call_js_method or events and read back through thrown errors
 * or the scene's name. The last one replaces the clock of the time limits to hold a run while
 * touches arrive.
 */
#include "../../scene/tests/recording_render_engine.hpp"
#include "../../scene/tests/scene_document.hpp"
#include "../../scene/tests/silent_audio.hpp"
#include "support/effect_folder.hpp"
#include "support/held_run.hpp"
#include "support/scoped_limit_clock.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/effect_player/internal/context/scene_effect_context.hpp>
#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/internal/test_hooks.hpp>
#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/stepping_clock.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using zyk::interfaces::feature_id;

// What a recognition-features event carried.
struct features_sent {
    std::set<feature_id> features;
    std::int32_t face_count = 0;

    // Lets the tests compare whole vectors of these records, so a missing, extra or reordered
    // event fails just like a wrong value.
    friend bool operator==(const features_sent&, const features_sent&) = default;
};

// A context over an effect folder in a temporary folder, drawn by a
// recording render engine; every recognition-features event is kept. Script
// time runs on the stepping clock: a run reaches its limit after a number of
// looks at the clock, however loaded the machine is.
class scene_effect_context_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    scene_effect_context_test()
    {
        events.add_event_callback(zyk::recognition_features_event::id, [this](const zyk::shared_event& event) {
            // The cast to a reference throws if an event of another type arrives under this id,
            // instead of giving a null pointer to read through.
            const auto& features = dynamic_cast<const zyk::recognition_features_event&>(*event);
            EXPECT_EQ(features.engaged, 1);
            sent.push_back({features.features, features.face_count});
        });
    }

    std::unique_ptr<zyk::scene_effect_context> make_context(const json& document, const std::string& url = {})
    {
        const std::string path = url.empty() ? folder.str() : url;
        // The context is given the fixture's own managers. The tests hold their contexts as
        // locals, so these end before the members they use.
        return std::make_unique<zyk::scene_effect_context>(path, zyk::effect_context_config{document, 1}, events,
            videos, audio, nullptr, zyk::interfaces::render_backend_type::opengl,
            [this](zyk::size fx, zyk::size surface, zyk::interfaces::render_backend_type) {
                auto made = std::make_unique<recording_render_engine>();
                made->set_fx_size(fx);
                made->set_surface_size(surface);
                // The pointer is taken before ownership moves on. It refers to the engine made
                // last and must not be used once the context that owns that engine is gone.
                engine = made.get();
                return std::unique_ptr<zyk::render_engine>(std::move(made));
            });
    }

    std::unique_ptr<zyk::scene_effect_context> activated(const json& document)
    {
        auto context = make_context(document);
        // The first size is that of the effect's own picture, the second that of the surface.
        // Later tests rely on these numbers when they check that an unchanged size is not logged.
        context->activate({320, 200}, {640, 480});
        return context;
    }

    std::shared_ptr<zyk::interfaces::segmentation_mask> mask(zyk::scene_effect_context& context, const std::string& name)
    {
        // Usable only after activation, because scene() is null before that.
        return context.scene()->get_asset_manager()->find_image(name)->as_segmentation_mask();
    }

    std::vector<std::string> info_logs(const std::string& prefix) const
    {
        return logs.messages(zyk::severity_level::info, prefix);
    }

    zyk::testing::scoped_limit_clock limit_clock{&zyk::testing::stepping_clock, &zyk::testing::stepping_work};
    zyk::event_manager events;
    zyk::video_player videos;
    zyk::audio_manager audio{std::make_unique<silent_audio>()};
    recording_render_engine* engine = nullptr;
    std::vector<features_sent> sent;
    zyk::frame_data frame;
};

TEST_F(scene_effect_context_test, activation_registers_the_folder_builds_the_scene_and_unregisters_at_the_end)
{
    // A probe for the registration: its bare name can be found through the resources only while
    // the effect's folder is registered.
    write("probe.txt", "here");
    auto context = make_context(scene_document());
    EXPECT_EQ(context->scene(), nullptr);
    EXPECT_EQ(context->type(), 2);
    EXPECT_EQ(context->kind(), 1);
    // Constructing a context must change nothing outside it; the folder appears only with
    // activate.
    EXPECT_FALSE(resources.exists("probe.txt"));

    context->activate({320, 200}, {640, 480});

    EXPECT_TRUE(resources.exists("probe.txt"));
    ASSERT_NE(context->scene(), nullptr);
    EXPECT_EQ(context->scene()->get_name(), "effect");
    EXPECT_EQ(context->surface_size(), (zyk::size{640, 480}));
    EXPECT_THAT(engine->calls, testing::Contains("build"));
    EXPECT_THAT(info_logs("surface created"), ElementsAre("surface created (320x200)"));
    // No face tracker and no mask: nothing is ever sent.
    context->draw(frame, 0, 0);
    EXPECT_TRUE(sent.empty());

    context.reset();
    // Destroying the context is what takes the folder out again; no separate call is needed.
    EXPECT_FALSE(resources.exists("probe.txt"));
}

TEST_F(scene_effect_context_test, a_folder_stays_registered_while_any_context_of_it_lives)
{
    write("probe.txt", "here");
    auto older = activated(scene_document());
    auto newer = activated(scene_document());
    // The older context goes first on purpose: its end must not take away the folder that the
    // newer one still uses, so registrations of the same folder have to be counted in some way.
    older.reset();
    EXPECT_TRUE(resources.exists("probe.txt"));
    // Registering the folder a second time is an ordinary case and must not be reported as a
    // clash.
    EXPECT_TRUE(logs.messages(zyk::severity_level::warning, "Base URL already exists").empty());
    newer.reset();
    EXPECT_FALSE(resources.exists("probe.txt"));
}

TEST_F(scene_effect_context_test, a_folder_url_is_registered_unchanged_other_paths_get_the_file_scheme)
{
    // The scheme is put in front of the absolute path, whose own slash makes the third one. A path
    // that already has the scheme must not get it twice.
    EXPECT_EQ(zyk::scene_effect_context::folder_url("/fx/a"), "file:///fx/a");
    EXPECT_EQ(zyk::scene_effect_context::folder_url("file:///fx/a"), "file:///fx/a");

    write("probe.txt", "here");
    auto context = make_context(scene_document(), "file://" + folder.str());
    context->activate({320, 200}, {640, 480});
    EXPECT_TRUE(resources.exists("probe.txt"));
    // The folder has to be unregistered under the same form it was registered in, or the probe
    // would still be found after this.
    context.reset();
    EXPECT_FALSE(resources.exists("probe.txt"));
}

TEST_F(scene_effect_context_test, a_value_of_the_wrong_type_fails_activation_naming_its_place_in_config_json)
{
    const std::string source = "libs/effect_player/zyk/effect_player/internal/context/scene_effect_context";
    // The inner braces hold a key and a value, so nlohmann's JSON builds the object {"scene": 5}
    // here and not an array.
    auto context = make_context(scene_document(json{{"scene", 5}}));
    EXPECT_LOCATED_THROW(context->activate({320, 200}, {640, 480}), std::runtime_error, source,
        "config.json: scene: type must be string, but is number");

    // Deep in the scene, as the scene reader meets it.
    json document = scene_document();
    // The fault sits one level down, so the message has to give the whole path, main_camera.zfar,
    // and not just the last key.
    document["main_camera"] = {{"zfar", "far"}};
    context = make_context(document);
    EXPECT_LOCATED_THROW(context->activate({320, 200}, {640, 480}), std::runtime_error, source,
        "config.json: main_camera.zfar: type must be number, but is string");
}

TEST_F(scene_effect_context_test, features_follow_face_trackers_and_active_masks_and_are_sent_on_change)
{
    // A document and the events its activation must send. An empty list means that no event is
    // sent at all, not one with an empty set.
    struct example {
        const char* name;
        json extra;
        std::vector<features_sent> at_activation;
    };
    // The first case has one tracked face and so a face count of 1. In the second, two masks for
    // different eyes fall together into one feature, with a count of 0 because masks alone need no
    // face.
    const std::vector<example> examples{
        {"one face, no mask",
            json::parse(R"({"assets": {"meshes": {"face_mesh": "$builtin$meshes/face"},
                "faces": {"f0": {"index": 0, "mesh": "face_mesh"}}},
                "components": {"t0": {"type": "face_tracker", "face": "f0"}}})"),
            {{{feature_id::face_tracking}, 1}}},
        {"both eyes are one feature",
            json::parse(R"({"assets": {"images": {
                "l": {"type": "segmentation_mask", "recognizer_feature_name": "left_eye"},
                "r": {"type": "segmentation_mask", "recognizer_feature_name": "right_eye"}}}})"),
            {{{feature_id::eye_segmentation}, 0}}},
        {"an inactive mask needs nothing",
            json::parse(R"({"assets": {"images": {
                "h": {"type": "segmentation_mask", "recognizer_feature_name": "hair", "active": false}}}})"),
            {}},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.name);
        // The fixture collects events over the whole test, so the list is emptied before each
        // example.
        sent.clear();
        auto context = activated(scene_document(e.extra));
        EXPECT_EQ(sent, e.at_activation);
        // Unchanged needs send nothing more.
        context->draw(frame, 0, 0);
        EXPECT_EQ(sent, e.at_activation);
    }

    // Activating a mask changes the set: the next draw sends it, once.
    sent.clear();
    // Both masks start inactive, so activation sends nothing and whatever is in the list
    // afterwards comes from the change below.
    auto context = activated(scene_document(json::parse(R"({"assets": {"images": {
        "h": {"type": "segmentation_mask", "recognizer_feature_name": "hair", "active": false},
        "b": {"type": "segmentation_mask", "recognizer_feature_name": "background", "active": false}}}})")));
    mask(*context, "h")->set_active(true);
    context->draw(frame, 0, 0);
    context->draw(frame, 0, 0);
    // Two draws but one event, and the background mask that stayed inactive is not in its set.
    EXPECT_EQ(sent, (std::vector<features_sent>{{{feature_id::hair_segmentation}, 0}}));
}

TEST_F(scene_effect_context_test, surface_changes_resize_the_engine_and_drawing_needs_a_surface_and_a_scene)
{
    auto idle = make_context(scene_document());
    // Without a surface or a scene, both checks would fail. The surface is looked at first, so the
    // second message appears only after surface_created.
    idle->draw(frame, 0, 0);
    idle->surface_created(10, 10);
    idle->draw(frame, 0, 0);
    EXPECT_THAT(logs.messages(zyk::severity_level::error),
        ElementsAre("No surface to draw on", "No scene loaded to draw"));

    auto context = activated(scene_document());
    // The size given at activation again, so nothing has changed and nothing is logged.
    context->surface_changed(640, 480);
    EXPECT_TRUE(info_logs("surface resized").empty());
    context->surface_changed(800, 600);
    EXPECT_THAT(info_logs("surface resized"), ElementsAre("surface resized (640x480) -> (800x600)"));
    EXPECT_EQ(engine->get_surface_size(), (zyk::size{800, 600}));
    context->fx_resized(320, 200);
    context->fx_resized(160, 100);
    EXPECT_THAT(info_logs("fx resized"), ElementsAre("fx resized (320x200) -> (160x100)"));

    // Drops what was recorded while the scene was built, so only the calls made from here on are
    // compared.
    engine->calls.clear();
    context->draw(frame, 0, 0);
    context->surface_destroyed();
    context->draw(frame, 0, 0);
    // The temporary lives until the end of the statement, so the reference stays valid for the
    // whole call.
    context->read_pixels(*std::make_unique<zyk::data_t>());
    EXPECT_THAT(engine->calls, ElementsAre("draw default"));
    // The log still holds the idle context's message from the start of the test, so two in all
    // leave exactly one for the calls made after the surface was destroyed.
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "No surface"), testing::SizeIs(2));
}

TEST_F(scene_effect_context_test, sound_starts_are_recorded_with_their_offset_from_the_record_start)
{
    write("loop.wav", "sound");
    write("shot.wav", "sound");
    auto context = activated(scene_document(json::parse(R"({"assets": {"media": {
        "loop": {"type": "audio", "file_name": "loop.wav", "looped": true},
        "shot": {"type": "audio", "file_name": "shot.wav", "from": 0.5, "to": 2}}}})")));
    auto shot = context->scene()->get_asset_manager()->find_audio_track("shot");
    // The names are kept before the recording starts, because the records below identify a sound
    // by the file the track plays.
    const std::string shot_file = shot->get_current_track();
    const std::string loop_file = context->scene()->get_asset_manager()->find_audio_track("loop")->get_current_track();
    // The effect's file names resolve inside its folder.
    EXPECT_EQ(shot_file.substr(shot_file.rfind('/') + 1), "shot.wav");

    context->set_volume(0.5F);
    // Frame times are given in nanoseconds: 10'000'000'000 is 10 s, read back as 10000 ms. This is
    // the moment the recording starts from.
    context->set_frame_time(10'000'000'000);
    EXPECT_EQ(context->current_time_ms(), 10'000);
    context->on_video_record_start(true);
    // The looped sound is listed at once with offset 0, without a call to play in this test.
    EXPECT_EQ(context->media_list(), (std::vector<zyk::media_record>{{loop_file, true, true, 0, 0, 0}}));
    // Starting the recording with true silences the tracks. The volume of 0.5 set above must come
    // back when the recording finishes.
    EXPECT_EQ(shot->get_volume(), 0.0F);

    shot->as_media()->play();
    context->set_frame_time(11'500'000'000);
    EXPECT_EQ(context->media_list().size(), 1u); // queued until the tasks run
    context->run_pending_tasks();
    // The track's 0.5 and 2 seconds are recorded as 500 and 2000 ms. The offset is 11.5 s - 10 s =
    // 1500 ms: it is taken when the queued task runs, since play was asked for while the frame
    // time was still 10 s.
    EXPECT_EQ(context->media_list().back(), (zyk::media_record{shot_file, true, false, 500, 2000, 1500}));

    context->on_video_record_finish();
    EXPECT_EQ(shot->get_volume(), 0.5F);
    context->reset_frame_time();
    EXPECT_GT(context->current_time_ms(), 0);
}

TEST_F(scene_effect_context_test, call_js_method_passes_the_parameters_as_data_never_as_script)
{
    // The function throws on purpose: the error text carries the types and values of its arguments
    // into the log, where the test can read them. The counter shows whether anything besides the
    // call itself has run.
    write("main.js", R"(
        var calls = 0;
        function report(a, b) { calls++; throw new Error('got ' + typeof a + ':' + a + ':' + (b && b.k) + ':' + calls); }
    )");
    auto context = activated(scene_document(json::parse(R"({"script": {"type": "legacy", "entry_point": "main.js"}})")));

    // The first text is a valid list of two values, so a is a string and b an object whose k is 2.
    // In the second, the counter reads 2 and not 101, which proves that the assignment inside the
    // text was never carried out. An empty text passes no arguments.
    const std::vector<std::pair<std::string, std::string>> calls{
        {R"("x);y", {"k": 2})", "got string:x);y:2:1"},
        // Not a list of values: one text argument, and nothing of it runs.
        {"1); calls = 100; (1", "got string:1); calls = 100; (1:undefined:2"},
        {"", "got undefined:undefined:undefined:3"},
    };
    for (const auto& [parameters, expected] : calls) {
        context->call_js_method("report", parameters);
        // The log keeps the messages of earlier calls, so only the newest one belongs to this
        // call.
        EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: ").back(), HasSubstr(expected));
    }
}

// Every effect script runs under the player's time limit: a script that
// hangs, while loading or in a call, is interrupted and logged, and the
// effect goes on drawing and answering calls.
TEST_F(scene_effect_context_test, a_script_past_the_time_limit_is_interrupted_and_the_effect_goes_on)
{
    EXPECT_GT(zyk::scene_effect_context::script_time_limit.count(), 0);
    // The endless loop at the end interrupts the loading itself. The functions exist all the same,
    // because declarations are hoisted, and calls is already 0, because its line runs before the
    // loop.
    write("main.js", R"(
        var calls = 0;
        function spin() { for (;;) {} }
        function count() { calls++; throw new Error('calls ' + calls); }
        for (;;) {}
    )");
    auto context = activated(scene_document(json::parse(R"({"script": {"type": "scene", "entry_point": "main.js"}})")));
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: "),
        ElementsAre("QJS exception: InternalError: interrupted"));

    context->call_js_method("spin", "");
    // The limit applies to each run by itself: this call comes after two interrupted ones, yet it
    // has time to finish and reports calls 1.
    context->call_js_method("count", "");
    // The list covers the whole test: the interrupted loading, the interrupted spin, and then the
    // error thrown by count.
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: "),
        ElementsAre("QJS exception: InternalError: interrupted", "QJS exception: InternalError: interrupted",
            "QJS exception: Error: calls 1"));
    engine->calls.clear();
    context->draw(frame, 0, 0);
    EXPECT_THAT(engine->calls, ElementsAre("draw default"));
}

// The clock of the time limits here: it moves only by what the test adds.
std::atomic<std::chrono::steady_clock::rep> g_limit_clock_ahead{0};

// Handed over as a plain function, which cannot carry state of its own, so the value is a global.
// It is atomic because the test moves it while other threads may read it.
std::chrono::steady_clock::time_point clock_ahead()
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_limit_clock_ahead.load()));
}

// A host's touches that come while a run goes on (a long SDK call that a
// live frame stopped waiting for) do not wait for it: they wait in line,
// and the next frame waits for the run and hands them to the script in
// their order before its own update.
TEST_F(scene_effect_context_test, touches_that_come_while_a_run_goes_on_wait_in_line_for_the_next_frame)
{
    // The script writes down what happens to it in the scene's name, which the test can read from
    // outside, in the order the handlers ran.
    write("main.js", R"(
        let seen = "";
        function note(what) { seen += what + " "; zyk.scene.setName(seen); }
        zyk.eventListener.on("onUpdate", function () { note("update"); });
        zyk.eventListener.on("onTouchesBegan", function (touches) { note("touch " + touches[0].id); });
    )");
    auto context = activated(scene_document(json::parse(R"({"script": {"type": "scene", "entry_point": "main.js"}})")));
    // Switched only after activation, so loading the script still ran under the stepping clock.
    // From here on no time passes for the limits unless the test adds it.
    zyk::js::set_limit_clock(&clock_ahead);
    // Puts the stepping clock back on any way out of the test, including a failed ASSERT. It is
    // declared before the held run, so it is destroyed after it.
    const struct restore {
        ~restore() { zyk::js::set_limit_clock(&zyk::testing::stepping_clock); }
    } restore;
    zyk::testing::held_run held;

    // The frame's update is held in bounded work; the frame stops waiting
    // once the clock of the limits passed its limit and margin (1.5 s), and
    // comes without the effect. (Past the limit, the margin and a grace of
    // 2 s, the run would be let go.)
    held.arm(zyk::testing::held_run::work::bounded);
    engine->calls.clear();
    // Drawing has to happen on a thread of its own, because the call does not return until the
    // clock is moved below.
    std::thread live_frame([&] { context->draw(frame, 0, 0); });
    // The clock may move only once the run is really being held; moved earlier, the run would
    // start on the later time and its limit would not have passed.
    while (!held.holding()) {
        std::this_thread::yield();
    }
    // Two seconds lie between the two bounds: past the 1.5 s after which the frame stops waiting,
    // but short of the 1.5 s + 2 s = 3.5 s after which the run would be let go.
    g_limit_clock_ahead += std::chrono::steady_clock::duration(std::chrono::seconds(2)).count();
    live_frame.join();
    // The frame came back without having reached the engine, so nothing of the effect was drawn.
    EXPECT_THAT(engine->calls, testing::IsEmpty());

    const auto touch = [](std::uint32_t id) {
        return std::make_shared<const zyk::touch_event>(
            zyk::touch_event::began, zyk::touch_map{{id, zyk::touch{1.0F, 2.0F, id}}});
    };
    // Delivered from a second thread, so that a delivery which blocks shows up as a timeout in the
    // wait below.
    auto host = std::async(std::launch::async, [&] {
        context->deliver_touch_event(touch(1));
        context->deliver_touch_event(touch(2));
    });
    // The minute is only an upper bound: the wait ends as soon as both touches are delivered.
    ASSERT_EQ(host.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the host's thread waited";
    // The name is still the original one, so neither the held update nor the touches have run
    // their handlers yet.
    EXPECT_EQ(context->scene()->get_name(), "effect");

    held.release();
    context->draw(frame, 0, 0);
    // The first update is the held one coming to its end. Then come the two touches in the order
    // they were delivered, and last the update of this new frame.
    EXPECT_EQ(context->scene()->get_name(), "update touch 1 touch 2 update ");
    // The frame after the release is drawn with the effect again, so having let one frame go
    // without it leaves no lasting mark.
    EXPECT_THAT(engine->calls, testing::Contains("draw default"));
}

} // namespace
