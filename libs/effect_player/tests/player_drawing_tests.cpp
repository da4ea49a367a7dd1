// The player's surface, drawing without a display, frame input, feature
// requests and listener notifications. Drawing that reaches a render engine
// is in gl/player_drawing_gl_tests.cpp.

#include "support/effect_folder.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/context/scene_effect_context.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/internal/listener_list.hpp>
#include <zyk/recognizer/feature_classes.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;
using zyk::interfaces::effect_player_configuration;
using zyk::interfaces::effect_player_playback_state;
using zyk::interfaces::feature_id;

// Passed to located() as the source file when a test builds the expected text of a failed check.
// Those comparisons run the real message through without_line first, so edits that move lines in
// the player do not break them, while moving or renaming the file does.
constexpr const char* player_source = "libs/effect_player/zyk/effect_player/internal/effect_player_impl";

// A black RGB picture.
zyk::full_image_t picture(std::uint32_t width, std::uint32_t height, bool mirrored = false)
{
    // The vector is value-initialised, so the bytes are all zero. Starting the product with size_t
    // keeps it out of 32-bit arithmetic: 72 x 128 gives 27648 bytes, three per pixel.
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
    return zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height, zyk::camera_orientation::deg_0, mirrored),
        zyk::color_plane_vector(std::move(pixels)), zyk::interfaces::pixel_format::rgb));
}

// Polls until the condition holds; false after ten seconds.
bool eventually(const std::function<bool()>& condition)
{
    // 5000 rounds of 2 ms make at least ten seconds, and the time spent in the condition comes on
    // top. The condition runs again in each round, so callers can let it do work as well, such as
    // pushing or popping frames.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more look after the last sleep, so a condition that came true during that sleep still
    // counts.
    return condition();
}

// Records the durations by source, in the order they are told. The callbacks lock because they may
// come from different threads. The camera test reads its vector without the lock, which relies on
// push_frame having told the listeners before it returns.
struct duration_calls : zyk::interfaces::frame_duration_listener {
    struct call {
        float instant;
        float averaged;
    };
    std::mutex mutex;
    std::vector<call> camera;
    std::vector<call> render;
    std::vector<call> recognizer;

    void on_recognizer_frame_duration(float instant, float averaged) override
    {
        std::lock_guard lock(mutex);
        recognizer.push_back({instant, averaged});
    }
    void on_camera_frame_duration(float instant, float averaged) override
    {
        std::lock_guard lock(mutex);
        camera.push_back({instant, averaged});
    }
    void on_render_frame_duration(float instant, float averaged) override
    {
        std::lock_guard lock(mutex);
        render.push_back({instant, averaged});
    }
};

// Collects the numbers of processed frames. A test polls saw() while the recognizer may still be
// reporting from its own thread, so both sides take the mutex.
struct frame_numbers : zyk::interfaces::frame_data_listener {
    std::mutex mutex;
    std::vector<std::uint64_t> seen;

    void on_frame_data_processed(std::shared_ptr<zyk::interfaces::frame_data> frame) override
    {
        std::lock_guard lock(mutex);
        // Casting to a reference makes a frame of another type throw std::bad_cast instead of
        // giving a null pointer to read through.
        seen.push_back(dynamic_cast<zyk::frame_data&>(*frame).frame_number);
    }
    bool saw(std::uint64_t number)
    {
        std::lock_guard lock(mutex);
        return std::find(seen.begin(), seen.end(), number) != seen.end();
    }
};

// This listener and the three below have no lock: the tests trigger them from their own thread,
// through call_recognizer_callbacks or push_frame, and read the calls after that returns.
struct poi_calls : zyk::interfaces::camera_poi_listener {
    std::vector<std::pair<float, float>> calls;
    void on_camera_poi_changed(float x, float y) override { calls.emplace_back(x, y); }
};

struct face_calls : zyk::interfaces::face_number_listener {
    std::vector<std::int32_t> calls;
    void on_face_number_changed(std::int32_t count) override { calls.push_back(count); }
};

struct low_light_calls : zyk::interfaces::low_light_listener {
    std::vector<bool> calls;
    void on_low_light_changed(bool is_low_light) override { calls.push_back(is_low_light); }
};

struct info_calls : zyk::interfaces::effect_info_listener {
    std::vector<zyk::interfaces::effect_info> calls;
    void on_effect_info_updated(const zyk::interfaces::effect_info& info) override { calls.push_back(info); }
};

// Gives the tests a player with a 720 x 1280 effect, the captured logs and a folder to write
// effects into. The folder fixture is the first base, so it is built before the gtest part and
// destroyed after it.
class player_drawing_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    std::shared_ptr<zyk::effect_player> make_player(std::int32_t extended_features = 0)
    {
        return zyk::effect_player::create({720, 1280, extended_features, 2, false, false});
    }

    // Keeps the player's own channel and exactly the given level, not the levels above it, in the
    // order logged. Lines from the recognizer or other channels therefore cannot upset an
    // ElementsAre on the result.
    std::vector<std::string> player_logs(zyk::severity_level level) const
    {
        std::vector<std::string> texts;
        for (const auto& record : logs.all()) {
            if (record.channel == "EffectPlayer" && record.level == level) {
                texts.push_back(record.message);
            }
        }
        return texts;
    }

    // A face-tracking result whose first face has the given outline centre
    // (a 20 x 20 box), present or not.
    static zyk::unique_event_ptr<zyk::ftk_recognition_result> face_at(float x, float y, bool present = true)
    {
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        result->faces.resize(1);
        auto& box = result->faces[0].face_rect;
        // The presence flag comes first, then the four corners in order around the box. For the
        // centre (-18, 32) they span x from -28 to -8 and y from 22 to 42.
        box = {present ? 1 : 0, x - 10, y - 10, x + 10, y - 10, x + 10, y + 10, x - 10, y + 10};
        return result;
    }
};

TEST_F(player_drawing_test, a_new_player_plays_with_no_surface_and_the_extended_features_follow_the_configuration)
{
    const auto player = make_player();
    auto& impl = zyk::impl_of(*player);
    EXPECT_EQ(player->get_playback_state(), effect_player_playback_state::playing);
    EXPECT_FALSE(impl.surface_alive());
    EXPECT_EQ(impl.surface_width(), 0U);
    EXPECT_EQ(impl.surface_height(), 0U);
    EXPECT_EQ(impl.last_pushed_frame_number(), 0U);
    EXPECT_EQ(impl.live_mode(), 1);
    EXPECT_FALSE(impl.camera_poi_target().has_value());

    // The first element spells out std::pair so that the type of the list can be deduced; the
    // others can then be plain braces. Of the tried values 0 and 1 turn the flag on, 2 and -1
    // leave it off.
    for (const auto& [extended, on] : {std::pair{0, true}, {1, true}, {2, false}, {-1, false}}) {
        EXPECT_EQ(make_player(extended)->recognizer().get_stored_flag(), on) << extended;
    }
}

TEST(player_destruction_death_test, a_live_surface_at_destruction_is_logged_and_ends_the_process)
{
    // The threadsafe style starts the test binary afresh for the dying statement instead of
    // carrying on in a plain fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the parent never owns this player. The text is
    // matched against what the child wrote to stderr, and the child must also end abnormally: a
    // logged error alone would not pass.
    EXPECT_DEATH(
        {
            const zyk::testing::log_capture console(zyk::severity_level::error);
            auto player = zyk::effect_player::create({720, 1280, 0, 2, false, false});
            player->surface_created(8, 8);
            player.reset();
        },
        "Surface should be destroyed before effect player destruction");
}

TEST_F(player_drawing_test, a_destroyed_surface_lets_the_player_go_quietly)
{
    auto player = make_player();
    player->surface_created(8, 8);
    player->surface_destroyed();
    // Drops what creation and the surface calls logged, so the check below judges the destruction
    // alone.
    logs.clear();
    player.reset();
    EXPECT_TRUE(logs.at_least(zyk::severity_level::warning).empty());
}

TEST_F(player_drawing_test, the_surface_is_created_changed_and_destroyed_with_a_log_line_each)
{
    const auto player = make_player();
    auto& impl = zyk::impl_of(*player);
    // Creating the player may log too, and ElementsAre below wants exactly three info lines.
    logs.clear();
    player->surface_created(8, 6);
    EXPECT_TRUE(impl.surface_alive());
    player->surface_changed(10, 12);
    EXPECT_EQ(impl.surface_width(), 10U);
    EXPECT_EQ(impl.surface_height(), 12U);
    player->surface_destroyed();
    EXPECT_FALSE(impl.surface_alive());
    EXPECT_EQ(impl.surface_width(), 10U); // the size stays
    EXPECT_EQ(player->get_playback_state(), effect_player_playback_state::paused);
    EXPECT_THAT(player_logs(zyk::severity_level::info),
        ElementsAre("Surface 'created'", "Surface 'changed'", "Surface 'destroyed'"));
}

TEST_F(player_drawing_test, surface_calls_out_of_order_or_with_negative_sizes_are_refused)
{
    const auto player = make_player();
    // The surface must exist before it can be changed or destroyed; both calls fail on the same
    // condition, each with its own text.
    EXPECT_EQ(without_line(message_of<std::logic_error>([&] { player->surface_changed(8, 8); })),
        located(player_source, "Surface change attempt while it's not created: _is_surface_alive"));
    EXPECT_EQ(without_line(message_of<std::logic_error>([&] { player->surface_destroyed(); })),
        located(player_source, "Surface destruction attempt while it's not created: _is_surface_alive"));
    // Destroying pauses playback before it checks.
    EXPECT_EQ(player->get_playback_state(), effect_player_playback_state::paused);

    // The order matters. The two creations throw on their sizes, yet the surface counts as created
    // afterwards: the two changes get past the check for a live surface and fail on the number
    // instead.
    const std::vector<std::function<void()>> negative{
        [&] { player->surface_created(-1, 8); },
        [&] { player->surface_created(8, -1); },
        [&] { player->surface_changed(-1, 8); },
        [&] { player->surface_changed(8, -1); },
    };
    for (const auto& call : negative) {
        EXPECT_EQ(message_of<std::bad_cast>(call), "bad numeric conversion: negative overflow");
    }
    // A width is kept before the height is checked.
    EXPECT_EQ(zyk::impl_of(*player).surface_width(), 8U);
    // Needed although both creations threw: the surface is alive, and destroying the player with a
    // live surface ends the process. That this call does not throw also shows that the surface was
    // alive.
    player->surface_destroyed();
}

TEST_F(player_drawing_test, drawing_without_a_picture_or_a_surface_draws_nothing)
{
    const auto player = make_player();
    player->set_render_consistency_mode(2);
    // With no picture pushed, draw gives -1 before it looks at the surface, so there is no warning
    // yet. Once a picture is there, each of the two draws below gets as far as the surface size
    // and logs one.
    EXPECT_EQ(player->draw(), -1);
    EXPECT_TRUE(player_logs(zyk::severity_level::warning).empty());

    player->push_frame(picture(72, 128));
    EXPECT_EQ(player->draw(), -1);
    EXPECT_EQ(player->draw(), -1);
    EXPECT_THAT(player_logs(zyk::severity_level::warning), ElementsAre("Invalid surface size", "Invalid surface size"));

    // An empty frame data is accepted and simply draws nothing, whereas a null pointer is a
    // caller's mistake and throws.
    EXPECT_EQ(player->draw_with_external_frame_data(std::make_shared<zyk::frame_data>()), -1);
    EXPECT_EQ(without_line(message_of<std::logic_error>([&] { (void)player->draw_with_external_frame_data(nullptr); })),
        located(player_source, "frame_data.get() != nullptr"));
    EXPECT_NO_THROW(player->present_to_framebuffer(-1, -1)); // no effect: nothing checked
    EXPECT_EQ(player->read_pixels().size(), 0U);
}

TEST_F(player_drawing_test, an_effect_left_without_its_scene_says_so_when_drawn)
{
    // Loading before there is a surface fails at activation and leaves the
    // effect current without a scene.
    write("fx/config.json", R"({"scene": "effect", "assets": {}, "render_targets": {}, "layers": {},
        "components": {}, "entities": {}, "hierarchy": {}, "render_list": {"default": []}})");
    const auto player = make_player();
    EXPECT_THROW((void)player->effect_manager()->load(folder.str() + "/fx"), std::logic_error);
    player->surface_created(8, 8);
    player->set_render_consistency_mode(2);
    player->push_frame_with_number(picture(72, 128), 7);
    // The failed load may have logged errors of its own; from here on the list must hold just the
    // one from drawing.
    logs.clear();
    // The result is the number of the frame taken, 7, even though there was no scene to draw. The
    // missing scene shows in the log, not in the return value.
    EXPECT_EQ(player->draw(), 7);
    EXPECT_THAT(logs.messages(zyk::severity_level::error), ElementsAre("No scene loaded to draw"));
    // A surface still alive when the player goes would end the whole test process.
    player->surface_destroyed();
}

TEST_F(player_drawing_test, pushed_frames_are_numbered_after_the_last_one)
{
    const auto player = make_player();
    auto& impl = zyk::impl_of(*player);
    const auto processed = std::make_shared<frame_numbers>();
    player->add_frame_data_listener(processed);

    // The last number starts at 0, so the first push without a number gets 1.
    for (const std::uint64_t expected : {1U, 2U, 3U}) {
        player->push_frame(picture(72, 128));
        EXPECT_EQ(impl.last_pushed_frame_number(), expected);
    }
    // An explicit number moves the counter, so the next plain push gets 101. The frame data pushed
    // after it has no number set here, and the player gives it 102.
    player->push_frame_with_number(picture(72, 128), 100);
    player->push_frame(picture(72, 128));
    EXPECT_EQ(impl.last_pushed_frame_number(), 101U);
    auto filled = std::make_shared<zyk::frame_data>();
    filled->add_full_img(picture(72, 128));
    player->push_frame_data(filled);
    EXPECT_EQ(impl.last_pushed_frame_number(), 102U);
    // The recognizer runs only a few frames ahead of what drawing took, so
    // take what it finished while waiting.
    EXPECT_TRUE(eventually([&] {
        // The result is ignored, since there may be nothing finished yet in this round. The pop
        // itself is what counts: it makes room for the recognizer to go on to frame 102.
        zyk::frame_data finished;
        (void)impl.recognizer().pop_frame_data_direct(finished);
        return processed->saw(102);
    }));

    // A negative number is refused after the picture was kept.
    EXPECT_EQ(message_of<std::bad_cast>([&] { player->push_frame_with_number(picture(72, 128), -1); }),
        "bad numeric conversion: negative overflow");
    // The number is converted before the counter is written, so a refused push leaves it at 102.
    EXPECT_EQ(impl.last_pushed_frame_number(), 102U);
    // A frame data needs a picture, and must be the engine's own.
    EXPECT_THROW(player->push_frame_data(std::make_shared<zyk::frame_data>()), std::runtime_error);
    EXPECT_EQ(without_line(message_of<std::logic_error>([&] { player->push_frame_data(nullptr); })),
        located(player_source, "frame_data.get() != nullptr"));
}

TEST_F(player_drawing_test, pushes_report_the_camera_interval_with_its_moving_average)
{
    const auto player = make_player();
    // Pushed before the listener is added, so that the first interval told has an earlier push to
    // be measured from.
    player->push_frame(picture(72, 128));
    const auto durations = std::make_shared<duration_calls>();
    player->add_frame_duration_listener(durations);
    // The second add is deliberate: the list keeps duplicates, and the listener then hears of
    // every push twice. One removal takes away one entry, so the next push is told once.
    player->add_frame_duration_listener(durations);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    player->push_frame(picture(72, 128));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    player->push_frame(picture(72, 128));
    player->remove_frame_duration_listener(durations);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    player->push_frame(picture(72, 128));
    player->remove_frame_duration_listener(durations);
    player->remove_frame_duration_listener(durations); // not in the list any more
    player->push_frame(picture(72, 128));

    // Two entries for each of two pushes, then one entry for one push, then
    // none.
    ASSERT_EQ(durations->camera.size(), 5U);
    // Entries 0 and 1 come from one push, 2 and 3 from the next. Both entries of a pair must
    // agree: the average is updated once per push, not once per listener.
    for (std::size_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(durations->camera[i].instant, durations->camera[i + 1].instant);
        EXPECT_EQ(durations->camera[i].averaged, durations->camera[i + 1].averaged);
    }
    // Compares entry 2 with 1 and entry 4 with 3, the first entries of a push against the last of
    // the push before. The average moves a tenth of the way to the new interval: from 0.010 s, an
    // interval of 0.020 s gives 0.011 s. Entry 0 has nothing before it here, so its average is not
    // checked.
    for (std::size_t i = 2; i < 5; i += 2) {
        const auto& before = durations->camera[i - 1];
        const auto& now = durations->camera[i];
        // The durations are in seconds, and sleep_for waits at least the 2 ms asked for, so this
        // lower bound holds on a slow machine too. There is no upper bound for the same reason.
        EXPECT_GE(now.instant, 0.002F);
        EXPECT_FLOAT_EQ(now.averaged, before.averaged + 0.1F * (now.instant - before.averaged));
    }
}

TEST(listener_list, calls_each_entry_in_order_and_drops_empty_ones)
{
    struct named {
        std::string name;
    };
    zyk::listener_list<named> list;
    const auto a = std::make_shared<named>(named{"a"});
    const auto b = std::make_shared<named>(named{"b"});
    list.add(a);
    list.add(nullptr);
    list.add(b);
    list.add(a);
    // Removal goes by object, not by content: this one has the same name but is not in the list,
    // so nothing is dropped.
    list.remove(std::make_shared<named>(named{"a"})); // another object: nothing
    std::string calls;
    list.notify([&](named& listener) { calls += listener.name; });
    EXPECT_EQ(calls, "aba");
    // The null was dropped when it was added; otherwise the size would be 4 and notify would have
    // had no listener to pass for it.
    EXPECT_EQ(list.size(), 3U);

    // Takes out the first matching entry and leaves the later one, so a, b, a becomes b, a.
    // Listeners added twice rely on this.
    list.remove(a);
    calls.clear();
    list.notify([&](named& listener) { calls += listener.name; });
    EXPECT_EQ(calls, "ba");
}

TEST_F(player_drawing_test, the_first_face_centre_is_told_as_a_fraction_of_the_effect)
{
    struct poi_case {
        const char* name;
        float x;
        float y;
        bool present;
        bool mirrored;
        std::vector<std::pair<float, float>> told;
    };
    // The 72 x 128 picture's frame is centred on the origin; the effect is
    // 720 x 1280.
    const std::vector<poi_case> cases{
        {"centre", 0, 0, true, false, {{0.5F, 0.5F}}},
        {"quarter", -18, 32, true, false, {{0.25F, 0.75F}}},
        {"mirrored", -18, 32, true, true, {{0.75F, 0.75F}}},
        {"left of the effect", -60, 0, true, false, {{0.0F, 0.5F}}},
        {"below the effect", 0, 90, true, false, {{0.5F, 1.0F}}},
        {"no face", 0, 0, false, false, {}},
    };
    const auto player = make_player();
    const auto listener = std::make_shared<poi_calls>();
    player->add_camera_poi_listener(listener);
    for (const auto& c : cases) {
        listener->calls.clear();
        zyk::frame_data frame;
        frame.add_full_img(picture(72, 128, c.mirrored));
        frame.add_event(face_at(c.x, c.y, c.present));
        // Called directly with a hand-made frame, so neither the recognizer nor its thread takes
        // part and the listener has been told when the call returns.
        zyk::impl_of(*player).call_recognizer_callbacks(frame);
        EXPECT_EQ(listener->calls, c.told) << c.name;
    }
    // Without the picture nothing is told.
    listener->calls.clear();
    zyk::frame_data no_picture;
    no_picture.add_event(face_at(0, 0));
    zyk::impl_of(*player).call_recognizer_callbacks(no_picture);
    EXPECT_TRUE(listener->calls.empty());
}

TEST_F(player_drawing_test, the_face_number_is_told_when_it_changes)
{
    const auto player = make_player();
    const auto listener = std::make_shared<face_calls>();
    player->add_face_number_listener(listener);
    auto& impl = zyk::impl_of(*player);

    const auto frame_with = [](int present, int absent) {
        zyk::frame_data frame;
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        // Absent faces are in the list too, with their box left as created. The count must come
        // from the valid boxes, not from the length of the list.
        result->faces.resize(static_cast<std::size_t>(present + absent));
        for (int i = 0; i < present; ++i) {
            result->faces[static_cast<std::size_t>(i)].face_rect.valid = 1;
        }
        frame.add_event(std::move(result));
        return frame;
    };
    impl.call_recognizer_callbacks(frame_with(2, 1));
    impl.call_recognizer_callbacks(frame_with(2, 0));
    impl.call_recognizer_callbacks(zyk::frame_data{}); // no face tracking: nothing
    impl.call_recognizer_callbacks(frame_with(0, 1));
    // Three faces with one absent give 2, the same count again is silent, and a frame without
    // tracking does not count as zero faces. The last frame has a result with no valid face, which
    // is a real change to 0.
    EXPECT_THAT(listener->calls, ElementsAre(2, 0));
}

TEST_F(player_drawing_test, low_light_is_told_when_the_brightness_verdict_changes)
{
    const auto player = make_player();
    const auto listener = std::make_shared<low_light_calls>();
    player->add_low_light_listener(listener);
    auto& impl = zyk::impl_of(*player);
    auto& current = impl.current_frame_data();
    // The first bright verdict is not told, because the player starts out taking the light as
    // sufficient. The second frame turns it dark, the third repeats that, and the fourth turns it
    // back. Listeners get the opposite of the verdict, hence true and then false.
    for (const bool bright : {true, false, false, true}) {
        // The same frame data is used in each round, so the verdict is replaced; adding would
        // leave the previous round's event in it.
        current.replace_event(zyk::allocate_unique<zyk::image_brightness_t>(bright ? 100 : 5, bright));
        impl.call_recognizer_callbacks(current);
    }
    EXPECT_THAT(listener->calls, ElementsAre(true, false));
    EXPECT_THAT(player_logs(zyk::severity_level::debug),
        ElementsAre("is_bright_enough_changed: not enough", "is_bright_enough_changed: enough"));
}

// The recognizer's frame brightness reaches the low-light listeners: a dark
// frame, then lit ones until the verdict is measured again.
TEST_F(player_drawing_test, low_light_listeners_hear_the_recognizers_frame_brightness)
{
    using zyk::recognition_features_event;
    const auto player = make_player();
    const auto listener = std::make_shared<low_light_calls>();
    player->add_low_light_listener(listener);
    auto& impl = zyk::impl_of(*player);
    // Nothing measures brightness until it is asked for. The request waits in the event manager
    // and is applied by the first push below.
    impl.events().post_event(
        std::make_shared<recognition_features_event>(std::set<feature_id>{feature_id::frame_brightness}, 0),
        recognition_features_event::id);
    const auto lit = [](std::uint8_t value) {
        std::vector<std::uint8_t> pixels(std::size_t{72} * 128 * 3, value);
        return zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(72, 128), zyk::color_plane_vector(std::move(pixels)),
            zyk::interfaces::pixel_format::rgb));
    };
    // Pushes a frame of the value and hands every finished frame to the
    // listeners, until they have heard `calls` verdicts.
    const auto until_heard = [&](std::uint8_t value, std::size_t calls) {
        // Each round pushes a new frame, because the verdict is not measured on every one, and
        // then empties the queue so the recognizer can keep going. The callbacks run here on the
        // test's thread, so the vector needs no lock.
        return eventually([&] {
            player->push_frame(lit(value));
            zyk::frame_data finished;
            while (impl.recognizer().pop_frame_data_direct(finished)) {
                impl.call_recognizer_callbacks(finished);
            }
            return listener->calls.size() >= calls;
        });
    };
    // Value 5 must give the first call, low light, before 200 is pushed for the second. The final
    // comparison also fails if a further verdict slipped in between.
    ASSERT_TRUE(until_heard(5, 1));
    ASSERT_TRUE(until_heard(200, 2));
    EXPECT_THAT(listener->calls, ElementsAre(true, false));
}

TEST_F(player_drawing_test, feature_kinds_become_recognizer_features)
{
    namespace classes = zyk::feature_classes;
    const auto face_tracking = classes::face_tracking();
    std::set<std::uint64_t> tracking(face_tracking.begin(), face_tracking.end());
    // Takes the ids by value, so the shared tracking set is copied and stays unchanged for the
    // other cases.
    const auto with = [](std::set<std::uint64_t> ids, std::initializer_list<feature_id> more) {
        for (const auto kind : more) {
            ids.insert(classes::of(kind));
        }
        return ids;
    };
    struct kinds_case {
        std::set<feature_id> kinds;
        bool extended;
        std::set<std::uint64_t> features;
    };
    // Background and nails need the extended features and are dropped without them, while
    // brightness and action units pass either way. Face tracking stands for a whole range of ids.
    // Kinds with no known feature, here 25 and -1, are left out without an error, even when
    // extended.
    const std::vector<kinds_case> cases{
        {{feature_id::face_tracking, feature_id::background}, false, tracking},
        {{feature_id::face_tracking, feature_id::background}, true, with(tracking, {feature_id::background})},
        {{feature_id::frame_brightness, feature_id::action_units}, false,
            with({}, {feature_id::frame_brightness, feature_id::action_units})},
        {{feature_id::nails, feature_id::hand_skeleton, feature_id::eyebags}, true,
            with({}, {feature_id::nails, feature_id::hand_skeleton, feature_id::eyebags})},
        {{feature_id::nails}, false, {}},
        {{static_cast<feature_id>(25), static_cast<feature_id>(-1)}, true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zyk::effect_player::impl::features_from_kinds(c.kinds, c.extended), c.features);
    }
}

TEST_F(player_drawing_test, the_newest_feature_request_is_applied_at_the_next_push)
{
    using zyk::recognition_features_event;
    namespace classes = zyk::feature_classes;
    const auto request = [](zyk::effect_player& player, std::set<feature_id> kinds, std::int32_t faces, bool engaged) {
        auto event = std::make_shared<recognition_features_event>(std::move(kinds), faces);
        event->engaged = engaged ? 1 : 0;
        zyk::impl_of(player).events().post_event(event, recognition_features_event::id);
    };
    const auto ruler = classes::of(feature_id::ruler);
    const auto brightness = classes::of(feature_id::frame_brightness);

    // The value 2 turns the extended features off and 0 turns them on. The ruler is one of them
    // and comes and goes with the flag; brightness is applied in both cases, so one dropped kind
    // does not spoil the rest of the request.
    for (const auto& [extended, ruler_on] : {std::pair{2, false}, {0, true}}) {
        const auto player = make_player(extended);
        request(*player, {feature_id::ruler, feature_id::frame_brightness}, 0, false);
        player->push_frame(picture(72, 128));
        const auto& features = player->recognizer().get_features();
        EXPECT_TRUE(features.contains(brightness)) << extended;
        EXPECT_EQ(features.contains(ruler), ruler_on) << extended;
    }

    const auto player = make_player();
    const auto infos = std::make_shared<info_calls>();
    player->add_effect_info_listener(infos);
    // Two requests before one push: the second replaces the first instead of joining it, so
    // brightness must be missing afterwards and the listener hears once. The face count of -1
    // serves as a marker, as the recognizer complains about it by value.
    request(*player, {feature_id::frame_brightness}, 0, false);
    request(*player, {feature_id::ruler}, -1, true);
    // Cleared after posting and before pushing, so the error found below proves that the request
    // is applied by the push, not when it is posted.
    logs.clear();
    player->push_frame(picture(72, 128));
    EXPECT_TRUE(player->recognizer().get_features().contains(ruler));
    EXPECT_FALSE(player->recognizer().get_features().contains(brightness));
    // The request's face count reached the recognizer (which refuses -1).
    // The ruler's face tracking may already have run on the frame on the
    // recognizer's thread, and this player has no models to load: its
    // "Resource not found" errors may come before this look or after it.
    EXPECT_THAT(logs.messages(zyk::severity_level::error), Contains(HasSubstr("You set : -1")).Times(1));
    ASSERT_EQ(infos->calls.size(), 1U);
    // The listener gets the kinds as requested, not the recognizer's own feature ids. The url is
    // empty because no effect is loaded.
    EXPECT_EQ(infos->calls[0].recognizer_features, (std::unordered_set<feature_id>{feature_id::ruler}));
    EXPECT_EQ(infos->calls[0].url, "");

    // Without a new request the features stay.
    player->push_frame(picture(72, 128));
    EXPECT_EQ(infos->calls.size(), 1U);
    EXPECT_TRUE(player->recognizer().get_features().contains(ruler));
}

TEST_F(player_drawing_test, the_point_of_interest_mapping_fits_the_source_inside_the_target)
{
    const auto player = make_player();
    auto& impl = zyk::impl_of(*player);
    player->set_camera_poi_transformation({0, 0, 100, 200}, {0, 0, 300, 300}, false, false);
    ASSERT_TRUE(impl.camera_poi_target().has_value());
    const auto mapping = impl.camera_poi_transformation();
    // The middle of the source, (50, 100), must land in the middle of the target, (150, 150).
    const auto centre = mapping.transform_point({50, 100});
    EXPECT_NEAR(centre.x, 150, 1e-3);
    EXPECT_NEAR(centre.y, 150, 1e-3);

    // A target without width cannot be mapped to. It clears the stored target, while the
    // transformation keeps its last good value.
    player->set_camera_poi_transformation({0, 0, 100, 200}, {0, 0, 0, 300}, false, false);
    EXPECT_FALSE(impl.camera_poi_target().has_value());
    EXPECT_TRUE(impl.camera_poi_transformation().equals(mapping));
}

// A broken config.json anywhere in the effect folder leaves the effect's
// information incomplete: it is logged and reported, the request is applied
// and frames keep flowing.
TEST_F(player_drawing_test, a_broken_config_json_in_the_effect_folder_does_not_stop_the_frames)
{
    using zyk::recognition_features_event;
    struct recorded_errors : zyk::interfaces::error_listener {
        std::vector<std::string> messages;
        void on_error(const std::string& /*domain*/, const std::string& message) override { messages.push_back(message); }
    };
    write("fx/config.json", R"({"scene": "effect", "assets": {}, "render_targets": {}, "layers": {},
        "components": {}, "entities": {}, "hierarchy": {}, "render_list": {"default": []}})");
    write("fx/extra/config.json", "{ broken");
    // The file is empty, yet has_audio is expected to be true below: its presence is enough, the
    // content is not read for this.
    write("fx/tune.ogg", "");
    const auto player = make_player();
    const auto infos = std::make_shared<info_calls>();
    player->add_effect_info_listener(infos);
    const auto errors = std::make_shared<recorded_errors>();
    player->effect_manager()->add_error_listener(errors);
    // Loading before there is a surface leaves the effect current, unactivated.
    EXPECT_THROW((void)player->effect_manager()->load(folder.str() + "/fx"), std::logic_error);
    // The failed load may have been reported as well. Clearing both records leaves what the pushes
    // cause, which the exact counts below depend on.
    errors->messages.clear();
    logs.clear();

    zyk::impl_of(*player).events().post_event(
        std::make_shared<recognition_features_event>(std::set<feature_id>{feature_id::frame_brightness}, 0),
        recognition_features_event::id);
    EXPECT_NO_THROW(player->push_frame(picture(72, 128)));
    // The second push has no new request, so the folder is not examined again: there is still one
    // info, one reported error and one log line at the end.
    EXPECT_NO_THROW(player->push_frame(picture(72, 128)));
    EXPECT_EQ(zyk::impl_of(*player).last_pushed_frame_number(), 2U);
    EXPECT_TRUE(player->recognizer().get_features().contains(zyk::feature_classes::of(feature_id::frame_brightness)));

    ASSERT_EQ(infos->calls.size(), 1U);
    EXPECT_EQ(infos->calls[0].url, folder.str() + "/fx");
    EXPECT_TRUE(infos->calls[0].has_audio) << "what was learnt before the failure is kept";
    EXPECT_FALSE(infos->calls[0].uses_background_separation);
    ASSERT_EQ(errors->messages.size(), 1U);
    EXPECT_THAT(errors->messages[0], HasSubstr("parse error"));
    // The text in the log is the same as the one given to the listener, and it appears once.
    EXPECT_THAT(logs.messages(zyk::severity_level::error), ElementsAre(errors->messages[0]));
}

// A player outlives another: its own event manager keeps serving it.
TEST_F(player_drawing_test, a_player_keeps_its_feature_requests_and_touches_when_another_is_destroyed)
{
    using zyk::recognition_features_event;
    auto first = make_player();
    const auto second = make_player();
    // Goes while the second player is alive and before that one has been used, so anything shared
    // that the shut-down stopped would show in the steps below.
    first.reset();

    // Kept by the callback: the player's shut-down ends the touches too.
    const auto touches = std::make_shared<std::vector<std::int32_t>>();
    // Subscribed under the touch id alone, which is what makes the static_cast valid. The lambda
    // owns a share of the vector, as the local pointer is gone before the player is.
    zyk::impl_of(*second).events().add_event_callback(zyk::touch_event::id, [touches](const zyk::shared_event& event) {
        touches->push_back(static_cast<const zyk::touch_event&>(*event).kind);
    });
    second->input_manager()->on_touches_began({{1, zyk::touch{1.0F, 2.0F, 1}}});
    // Checked straight after the call: the touch is delivered before on_touches_began returns, and
    // exactly once.
    EXPECT_EQ(*touches, std::vector<std::int32_t>{zyk::touch_event::began});

    const auto brightness = zyk::feature_classes::of(feature_id::frame_brightness);
    zyk::impl_of(*second).events().post_event(
        std::make_shared<recognition_features_event>(std::set<feature_id>{feature_id::frame_brightness}, 0),
        recognition_features_event::id);
    second->push_frame(picture(72, 128));
    EXPECT_TRUE(second->recognizer().get_features().contains(brightness));
    // Its event manager still takes subscriptions: the other player's
    // shut-down stopped only its own.
    EXPECT_NO_THROW(zyk::impl_of(*second).events().add_handler(1, {zyk::touch_event::id, false}));

    // A player made after that one is gone gets its requests as well.
    const auto third = make_player();
    zyk::impl_of(*third).events().post_event(
        std::make_shared<recognition_features_event>(std::set<feature_id>{feature_id::frame_brightness}, 0),
        recognition_features_event::id);
    third->push_frame(picture(72, 128));
    EXPECT_TRUE(third->recognizer().get_features().contains(brightness));
}

} // namespace
