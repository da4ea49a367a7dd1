#include "../../scene/tests/recording_render_engine.hpp"
#include "../../scene/tests/silent_audio.hpp"
#include "support/effect_manager_fixture.hpp"
#include "support/scoped_limit_clock.hpp"

#include <zyk/effect_player/internal/effect/effect_manager.hpp>
#include <zyk/effect_player/internal/haptic.hpp>
#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/video_player/video_player.hpp>

#include <zyk/testing/allocator_trims.hpp>
#include <zyk/testing/stepping_clock.hpp>
#include <zyk/testing/wait.hpp>

#include <boost/numeric/conversion/cast.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr const char* manager_source = "At libs/effect_player/zyk/effect_player/internal/effect/effect_manager:";

constexpr const char* good_scene = R"({
    "scene": "good",
    "assets": {"attachments": {}, "images": {}, "materials": {}, "meshes": {},
        "media": {"tune": {"type": "audio", "file_name": "tune.wav", "looped": true}}},
    "render_targets": {}, "layers": {}, "components": {}, "entities": {}, "hierarchy": {},
    "render_list": {"default": []}
})";

class recorded_errors : public zyk::interfaces::error_listener {
public:
    void on_error(const std::string& domain, const std::string& message) override
    {
        errors.emplace_back(domain, message);
    }
    std::vector<std::pair<std::string, std::string>> errors;
};

class recorded_activations : public zyk::interfaces::effect_activated_listener {
public:
    void on_effect_activated(const std::string& url) override { urls.push_back(url); }
    std::vector<std::string> urls;
};

// A manager over effect folders "good" (a scene with one sound), "no_scene"
// (config.json without a scene), "bad_scene" (a scene that is no text) and
// "bad" + ESC "[2J" (the same, under a name with control bytes),
// drawn by recording render engines.
class effect_manager_test : public zyk::testing::effect_manager_fixture, public ::testing::Test {
protected:
    effect_manager_test()
    {
        write("good/config.json", good_scene);
        write("good/tune.wav", "sound");
        write("no_scene/config.json", R"({"assets": {}})");
        write("bad_scene/config.json", R"({"scene": 5})");
        write("bad\x1b[2J/config.json", R"({"scene": 5})");
        manager.add_error_listener(errors);
        manager.add_effect_activated_listener(activations);
    }

    std::string path(const std::string& name) const { return folder.str() + "/" + name; }

    std::string current_url() { return manager.current() ? manager.current()->url() : "<none>"; }

    std::shared_ptr<recorded_errors> errors = std::make_shared<recorded_errors>();
    std::shared_ptr<recorded_activations> activations = std::make_shared<recorded_activations>();
};

TEST_F(effect_manager_test, the_first_draw_activates_the_camera_effect_and_loads_wait_for_a_draw)
{
    manager.surface_created({640, 480});
    manager.activate_pending(false);
    EXPECT_EQ(current_url(), "");

    const auto first = manager.load_async(path("good"));
    const auto second = manager.load_async(path("good"));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "Effect already loading"),
        ElementsAre("Effect already loading: " + path("good")));
    EXPECT_EQ(current_url(), "");

    manager.activate_pending(false);
    EXPECT_EQ(current_url(), path("good"));
    EXPECT_EQ(manager.current().get(), first.get());
    // Nothing pending: the next draw keeps the effect.
    manager.activate_pending(false);
    EXPECT_THAT(activations->urls, ElementsAre("", path("good")));
    EXPECT_TRUE(errors->errors.empty());

    // A load of what is pending takes the pending effect.
    const auto pending = manager.load_async(path("good"));
    manager.load(path("good"));
    EXPECT_EQ(manager.current().get(), pending.get());
    EXPECT_THAT(logs.messages(zyk::severity_level::warning),
        ElementsAre("Effect already loading, sync until done: " + path("good")));
}

TEST_F(effect_manager_test, a_failed_load_is_reported_and_ends_with_the_camera_effect)
{
    struct example {
        std::string name;
        std::string url;
        std::string message_start;
        std::string message_part;
    };
    const std::vector<example> examples{
        {"unknown name", "missing_effect", "Effect loading error. ", "missing_effect"},
        {"no scene", path("no_scene"), "Failed to load " + path("no_scene") + ": ", "invalid context type."},
        {"scene no text", path("bad_scene"), "Failed to load " + path("bad_scene") + ": ",
            "config.json: scene: type must be string, but is number"},
        // Reported escaped: the name cannot clear the terminal it is shown on.
        {"control bytes in the name", path("bad\x1b[2J"), "Failed to load " + path("bad\\x1b[2J") + ": ",
            "config.json: scene: type must be string, but is number"},
    };
    manager.surface_created({640, 480});
    for (const auto& e : examples) {
        SCOPED_TRACE(e.name);
        manager.load(path("good"));
        errors->errors.clear();
        const auto handle = manager.load(e.url);
        ASSERT_EQ(errors->errors.size(), 1u);
        EXPECT_EQ(errors->errors[0].first, "effect_manager");
        EXPECT_THAT(errors->errors[0].second, AllOf(StartsWith(e.message_start), HasSubstr(e.message_part)));
        EXPECT_EQ(handle->url(), "");
        EXPECT_EQ(current_url(), "");
    }
    // The two scenes that are no text fail at their activation.
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "Error: effect activation"),
        ElementsAre("Error: effect activation failed! Fallback to empty effect.",
            "Error: effect activation failed! Fallback to empty effect."));

    // An asynchronous load that fails keeps the effect on screen.
    manager.load(path("good"));
    EXPECT_EQ(manager.load_async(path("no_scene")), nullptr);
    manager.activate_pending(false);
    EXPECT_EQ(current_url(), path("good"));
}

TEST_F(effect_manager_test, activation_needs_both_sizes_and_a_size_error_leaves_the_effect_pending)
{
    EXPECT_THAT([&] { manager.load(path("good")); },
        testing::ThrowsMessage<std::logic_error>(AllOf(StartsWith(manager_source),
            HasSubstr(". Surface size invalid!: m_surface_size.width > 0 && m_surface_size.height > 0"))));

    manager.surface_created({640, 480});
    manager.set_effect_size(0, 10);
    const auto pending = manager.load_async(path("good"));
    EXPECT_THAT([&] { manager.activate_pending(false); },
        testing::ThrowsMessage<std::logic_error>(
            AllOf(StartsWith(manager_source), HasSubstr(". Effect size invalid!: m_fx_size.width > 0"))));
    manager.set_effect_size(320, 200);
    manager.activate_pending(false);
    EXPECT_EQ(manager.current().get(), pending.get());

    // A lost surface drops what is pending.
    manager.load_async({});
    manager.surface_destroyed();
    manager.activate_pending(false);
    EXPECT_EQ(current_url(), path("good"));
}

TEST_F(effect_manager_test, the_volume_is_given_to_every_activated_effect)
{
    manager.set_effect_volume(0.5F);
    manager.surface_created({640, 480});
    manager.load(path("good"));
    const auto context = std::dynamic_pointer_cast<zyk::scene_effect_context>(manager.current_effect());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->scene()->get_asset_manager()->find_audio_track("tune")->get_volume(), 0.5F);

    manager.set_effect_volume(0.25F);
    EXPECT_EQ(context->scene()->get_asset_manager()->find_audio_track("tune")->get_volume(), 0.25F);
}

TEST_F(effect_manager_test, a_negative_effect_size_is_refused_before_it_is_stored)
{
    EXPECT_THROW(manager.set_effect_size(-1, 10), boost::numeric::negative_overflow);
    EXPECT_EQ(manager.effect_size(), (zyk::size{720, 1280}));
    EXPECT_THROW(manager.set_effect_size(10, -1), boost::numeric::negative_overflow);
    EXPECT_EQ(manager.effect_size(), (zyk::size{10, 1280}));
}

TEST_F(effect_manager_test, unload_leaves_the_camera_effect_and_listeners_are_called_as_often_as_added)
{
    manager.surface_created({640, 480});
    const auto good = manager.load(path("good"));
    manager.unload(nullptr);
    EXPECT_EQ(current_url(), path("good"));

    manager.add_effect_activated_listener(activations);
    const auto never_added = std::make_shared<recorded_activations>();
    manager.remove_effect_activated_listener(never_added);
    activations->urls.clear();
    manager.unload(good);
    EXPECT_EQ(current_url(), "");
    EXPECT_THAT(activations->urls, ElementsAre("", ""));

    manager.remove_effect_activated_listener(activations);
    manager.remove_effect_activated_listener(activations);
    manager.remove_effect_activated_listener(activations);
    activations->urls.clear();
    manager.load(path("good"));
    EXPECT_TRUE(activations->urls.empty());
}

// The memory an effect held goes back to the system when another takes its
// place, whichever way: a load, a load that a draw activates, an unload.
// The first effect replaces none.
TEST_F(effect_manager_test, a_change_of_effect_hands_the_freed_memory_back)
{
    using zyk::testing::allocator_trims;
    manager.surface_created({640, 480});
    const int before = allocator_trims();
    (void)manager.load(path("good"));
    EXPECT_EQ(allocator_trims(), before);
    (void)manager.load(path("good"));
    EXPECT_EQ(allocator_trims(), before + 1);
    (void)manager.load_async(path("good"));
    EXPECT_EQ(allocator_trims(), before + 1) << "nothing is replaced until a draw activates it";
    manager.activate_pending(false);
    EXPECT_EQ(allocator_trims(), before + 2);
    manager.unload(manager.current());
    EXPECT_EQ(current_url(), "");
    EXPECT_EQ(allocator_trims(), before + 3);
}

// Touches, gestures, the volume and the sizes reach whichever effect is
// current while another thread loads and activates effects (run it under
// the tsan preset to see the effects read under the manager's lock).
// The read of a file named big.png goes on, as on a slow disk, while the
// object lives: from its third piece on, each waits until the read is asked
// to stop (its effect's stop); its pieces are counted.
class slow_pieces {
public:
    slow_pieces()
    {
        s_pieces = 0;
        zyk::set_read_piece_hook([](const std::filesystem::path& path) {
            if (path.filename() == "big.png" && ++s_pieces >= 3) {
                (void)zyk::testing::wait_until(
                    [] { return zyk::load_budget::stopped(); }, std::chrono::seconds(60), std::chrono::milliseconds(1));
            }
        });
    }
    ~slow_pieces() { zyk::set_read_piece_hook(nullptr); }
    slow_pieces(const slow_pieces&) = delete;
    slow_pieces& operator=(const slow_pieces&) = delete;

    [[nodiscard]] static int pieces() { return s_pieces; }

private:
    static inline std::atomic<int> s_pieces{0};
};

// A host that loads another effect while one is being activated (a reload,
// a new choice) does not wait for its reads: the picture it declares, read
// slowly, stops before its next piece, its activation fails saying so, and
// the effect asked for is activated at the next draw.
TEST_F(effect_manager_test, a_load_stops_the_reads_of_the_activation_under_way)
{
    write("slow/config.json", R"({"scene": "slow", "assets": {"attachments": {}, "images": {"big": {"type": "texture",
        "file_name": "big.png"}}, "materials": {}, "meshes": {}}, "render_targets": {}, "layers": {}, "components": {}, "entities": {},
        "hierarchy": {}, "render_list": {"default": []}})");
    write("slow/big.png", "");
    std::filesystem::resize_file(path("slow/big.png"), std::uintmax_t{200} << 20);
    manager.surface_created({640, 480});
    const slow_pieces slow;
    (void)manager.load_async(path("slow"));
    std::thread draw([&] { manager.activate_pending(false); });
    const bool reading = zyk::testing::wait_until(
        [&] { return slow.pieces() >= 3; }, std::chrono::seconds(60), std::chrono::milliseconds(1));
    (void)manager.load_async(path("good"));
    draw.join();
    ASSERT_TRUE(reading) << (errors->errors.empty() ? std::string("no error") : errors->errors[0].second);
    // Stopped before its next piece.
    EXPECT_EQ(slow.pieces(), 3);
    ASSERT_FALSE(errors->errors.empty());
    EXPECT_THAT(errors->errors[0].second,
        AllOf(StartsWith("Failed to load " + path("slow") + ": "),
            HasSubstr(path("slow/big.png") + ": the read was stopped: its effect was closed")));
    manager.activate_pending(false);
    EXPECT_EQ(current_url(), path("good"));
}

// A reload reaches every read of the effect on screen, not only those of an
// activation: a script's load of a large picture, read slowly in a call from
// the host's thread, stops before its next piece once the host loads the
// effect again; the script sees the load fail saying so, the call returns,
// and the effect loaded again is activated at the next draw. (The clock of
// the script time limits stands still: the read waits for the reload as
// long as a busy machine takes to come to it, and no limit passes
// meanwhile.)
TEST_F(effect_manager_test, a_reload_stops_a_scripts_read_under_way)
{
    const zyk::testing::scoped_limit_clock still(&zyk::testing::still_clock);
    write("scripted/config.json", R"({"scene": "scripted", "assets": {"attachments": {}, "images": {}, "materials": {},
        "meshes": {}}, "render_targets": {}, "layers": {}, "components": {}, "entities": {}, "hierarchy": {},
        "render_list": {"default": []}, "script": {"type": "scene", "entry_point": "main.js"}})");
    write("scripted/main.js", R"(
        function loadBig() {
            try {
                zyk.scene.getAssetManager().createImage('big', zyk.ImageType.TEXTURE).asTexture().load('big.png');
            } catch (e) {
                throw new Error('the load failed: ' + e.message);
            }
        }
    )");
    write("scripted/big.png", "");
    std::filesystem::resize_file(path("scripted/big.png"), std::uintmax_t{100} << 20);
    manager.surface_created({640, 480});
    (void)manager.load(path("scripted"));
    ASSERT_EQ(current_url(), path("scripted"));
    const auto shown = manager.current();
    const slow_pieces slow;
    std::thread call([&] { shown->call_js_method("loadBig", ""); });
    const bool reading = zyk::testing::wait_until(
        [&] { return slow.pieces() >= 3; }, std::chrono::seconds(60), std::chrono::milliseconds(1));
    // As the viewer's R does: the reads stop, then the effect is loaded again.
    (void)manager.load_async(path("scripted"));
    call.join();
    ASSERT_TRUE(reading);
    EXPECT_EQ(slow.pieces(), 3);
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: "),
        ElementsAre(AllOf(HasSubstr("the load failed: "),
            HasSubstr(path("scripted/big.png") + ": the read was stopped: its effect was closed"))));
    // Reads begun after the stop go on: the effect loaded again reads its
    // files and is shown.
    manager.activate_pending(false);
    EXPECT_EQ(current_url(), path("scripted"));
    EXPECT_TRUE(errors->errors.empty());
}

TEST_F(effect_manager_test, input_and_settings_meet_loads_on_other_threads_safely)
{
    manager.surface_created({640, 480});
    std::atomic<bool> loading{true};
    std::thread loader([&] {
        for (int i = 0; i < 20; ++i) {
            (void)manager.load(path("good"));
            (void)manager.load_async(i % 2 == 0 ? std::string() : path("good"));
            manager.activate_pending(true);
        }
        loading = false;
    });
    const auto touch = std::make_shared<const zyk::touch_event>(zyk::touch_event::began, zyk::touch_map{});
    const auto swipe = std::make_shared<const zyk::gesture_event>(zyk::gesture_event::scale, 2.0F);
    int rounds = 0;
    while (loading || rounds == 0) {
        events.send_event(touch, zyk::touch_event::id);
        events.send_event(swipe, zyk::gesture_event::id);
        manager.set_effect_volume(0.5F);
        manager.set_effect_size(720, 1280);
        manager.surface_changed({640, 480});
        (void)manager.effect_size();
        ++rounds;
    }
    loader.join();
    EXPECT_EQ(current_url(), path("good"));
    EXPECT_TRUE(errors->errors.empty());
}

} // namespace
