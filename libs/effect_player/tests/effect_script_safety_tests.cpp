// Hostile effect scripts, loaded as the player loads an effect folder (its
// config.json and its script config.js, through the effect manager): a
// script cannot hang the render thread past its time limit, cannot take more
// memory than its heap limit, and cannot load modules from the folder of
// another live effect. The legacy commands take file paths written on
// Windows, and a gesture of the wrong value type fails as a located error.
// No wait for a run is without end: a native call held for ever is let go,
// and a run let go touches nothing of its host once it comes back, even
// while the host closes.

#include "../../scene/tests/scene_document.hpp"
#include "support/effect_manager_fixture.hpp"
#include "support/held_run.hpp"

#include <zyk/effect_player/internal/context/scene_effect_context.hpp>
#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/internal/test_hooks.hpp>
#include <zyk/scene/effect_scene.hpp>
#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/sanitizer_memory.hpp>
#include <zyk/testing/stepping_clock.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <rttr/registration>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

// The resident memory of this process, in bytes.
std::size_t resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    ADD_FAILURE() << "no VmRSS in /proc/self/status";
    return 0;
}

// What the sanitizer adds to the resident memory of a script heap of
// `limit` bytes that the script filled, with room for the rest of the
// process's growth: AddressSanitizer keeps freed blocks in quarantine (up to
// 256 MB); ThreadSanitizer keeps none, but maps four bytes of shadow memory
// for every byte written (the 256 MB heap grew the process by 1.27 GB in all,
// measured).
std::size_t sanitizer_allowance(std::size_t limit)
{
    return zyk::testing::thread_sanitizer_shadow(limit) + (std::size_t{384} << 20);
}

// A clock for time limits that moves 10 microseconds each time it is read,
// and the work that it gives (zyk/testing/stepping_clock.hpp).
std::atomic<std::int64_t> g_fine_reads{0};

std::chrono::steady_clock::time_point fine_stepping_clock()
{
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(10 * (g_fine_reads.fetch_add(1) + 1)));
}

std::chrono::nanoseconds fine_stepping_work()
{
    return std::chrono::microseconds(10 * g_fine_reads.load());
}

// A script run held by the test: zyk.testHoldRun(), a function that the
// test registers for scripts, keeps the run that calls it until the test
// releases it, and shows no look at the clock and no bounded work
// meanwhile, as a built-in that works on for good would. While a run is
// held, the work clock moves a second at each read (the margin passes at
// the second look of the thread that waits), and stands still otherwise.
class held_run {
public:
    static held_run& the() noexcept
    {
        static held_run one;
        return one;
    }

    void hold()
    {
        const zyk::js::script_work not_bounded;
        // Relaxed: the waiting thread learns nothing else of the run from
        // it (it must not hide a race of the run with the waiting thread).
        m_held.store(true, std::memory_order_relaxed);
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
        m_held.store(false, std::memory_order_relaxed);
    }

    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    static std::chrono::nanoseconds work()
    {
        held_run& h = the();
        if (!h.m_held.load(std::memory_order_relaxed)) {
            return std::chrono::nanoseconds(0);
        }
        return std::chrono::seconds(h.m_reads.fetch_add(1, std::memory_order_relaxed) + 1);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::atomic<bool> m_held{false};
    std::atomic<std::int64_t> m_reads{0};
};

void hold_script_run()
{
    held_run::the().hold();
}

// Registered before the first script API is made (prepare_script_api).
[[maybe_unused]] const bool g_hold_registered = [] {
    rttr::registration::method("zyk.testHoldRun", &hold_script_run);
    return true;
}();

// Effect folders below a temporary folder, loaded by an effect manager whose
// effects draw with recording render engines. Script time runs on the
// stepping clock: the player's time limit ends a run after a fixed number of
// looks at the clock, however loaded the machine is, and the runs are given
// all the time it shows (the stepping work).
class effect_script_safety_test : public zyk::testing::effect_manager_fixture, public ::testing::Test {
protected:
    effect_script_safety_test()
    {
        zyk::js::set_limit_clock(&zyk::testing::stepping_clock);
        zyk::js::set_work_clock(&zyk::testing::stepping_work);
        manager.surface_created({640, 480});
    }
    ~effect_script_safety_test() override
    {
        zyk::js::set_limit_clock(nullptr);
        zyk::js::set_work_clock(nullptr);
    }

    // Writes the effect folder `name` with the scene (with `extra` merged
    // in) and the script config.js of the script type; returns its path.
    std::string effect(const std::string& name, const std::string& script, const std::string& type = "scene",
        const json& extra = json::object())
    {
        json document = scene_document(extra);
        document["script"] = {{"type", type}, {"entry_point", "config.js"}};
        write(name + "/config.json", document.dump());
        write(name + "/config.js", script);
        return folder.str() + "/" + name;
    }

    // The effect on screen.
    zyk::scene_effect_context& current()
    {
        auto context = std::dynamic_pointer_cast<zyk::scene_effect_context>(manager.current_effect());
        if (!context) {
            throw std::logic_error("no scene effect on screen");
        }
        return *context;
    }

    void draw_frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            current().draw(frame, 0, 0);
        }
    }

    [[nodiscard]] std::vector<std::string> script_errors() const
    {
        return logs.messages(zyk::severity_level::error, "QJS exception: ");
    }

    zyk::frame_data frame;
};

// The time limit that the player's configuration gives (the viewer's
// ZYK_SCRIPT_TIME_LIMIT_MS) holds for each run of its effects' scripts;
// without one, the effect's own (500 ms). The stepping clock moves a
// millisecond at each look: a load that loops ends after about as many
// looks as its limit has milliseconds.
TEST_F(effect_script_safety_test, each_run_has_the_time_limit_of_the_players_configuration)
{
    const std::string looping = effect("looping", "for (;;) {}\n");
    for (const std::chrono::milliseconds limit : {std::chrono::milliseconds{0}, std::chrono::milliseconds{3000}}) {
        SCOPED_TRACE(limit.count());
        zyk::effect_manager limited{events, audio, videos, haptics, {720, 1280}, mutex,
            zyk::interfaces::render_backend_type::opengl, false,
            [](zyk::size, zyk::size, zyk::interfaces::render_backend_type) {
                return std::unique_ptr<zyk::render_engine>(std::make_unique<recording_render_engine>());
            },
            limit};
        limited.surface_created({640, 480});
        const auto before = zyk::testing::stepping_clock();
        (void)limited.load(looping);
        const auto passed = zyk::testing::stepping_clock() - before;
        const auto expected = limit.count() == 0 ? zyk::scene_effect_context::script_time_limit : limit;
        EXPECT_GE(passed, expected);
        EXPECT_LT(passed, expected + std::chrono::milliseconds{500});
        EXPECT_THAT(script_errors(), testing::Contains("QJS exception: InternalError: interrupted"));
    }
}

// A native call whose conversion never ends (toString, valueOf, a getter of
// an array element, a Proxy's length) is interrupted at the time limit, also
// when the script loops around it and catches everything; each run is
// interrupted once, at load and in every frame, and the other handlers of
// the frame still run.
TEST_F(effect_script_safety_test, endless_conversions_end_within_the_time_limit_and_later_frames_run)
{
    const char* const calls[] = {
        "zyk.scene.setName({ toString() { for (;;) {} } })",
        "p.setReal({ valueOf() { for (;;) {} } })",
        "p.setInteger({ valueOf() { for (;;) {} } })",
        "p.setVector3(Object.defineProperty([0, 0, 0], 1, { get() { for (;;) {} } }))",
        "p.setVector3(new Proxy([0, 0, 0], { get() { for (;;) {} } }))",
    };
    int n = 0;
    for (const char* call : calls) {
        for (const std::string& loop : {"for (;;) " + std::string(call),
                 "for (;;) { try { " + std::string(call) + "; } catch (e) {} }"}) {
            SCOPED_TRACE(loop);
            logs.clear();
            manager.load(effect("endless_" + std::to_string(n++),
                "var frames = 0;\n"
                "var p = zyk.Parameter.create('p');\n"
                "zyk.eventListener.on('onUpdate', function () { frames++; zyk.scene.setName('frame ' + frames); });\n"
                "zyk.eventListener.on('onUpdate', function () { " +
                    loop + "; });\n" + loop + ";\n"));
            EXPECT_THAT(script_errors(), ElementsAre("QJS exception: InternalError: interrupted"));
            draw_frames(2);
            EXPECT_EQ(current().scene()->get_name(), "frame 2");
            EXPECT_EQ(script_errors(), std::vector<std::string>(3, "QJS exception: InternalError: interrupted"));
        }
    }
}

// A script that allocates without end, at load or in every frame, is
// stopped by the heap limit with "out of memory" (long before the time
// limit); the resident memory grows by about the limit (and what the
// sanitizer adds to it), and the effect goes on drawing. Filling the arrays
// looks at the clock once every thousand elements: the clock steps 10 us a
// look here, so that the limit stands for about as many elements as the real
// clock gives it.
TEST_F(effect_script_safety_test, allocation_loops_end_as_script_errors_with_bounded_memory)
{
    zyk::js::set_limit_clock(&fine_stepping_clock);
    zyk::js::set_work_clock(&fine_stepping_work);
    const std::size_t limit = zyk::memory_bounds::script_bytes;
    EXPECT_EQ(limit, std::size_t{256} << 20);
    const struct {
        const char* name;
        const char* script;
        std::size_t errors;
    } rows[] = {
        {"arrays at load", "const keep = []; for (;;) keep.push(new Array(1 << 20).fill(1.5));", 1},
        {"typed arrays at load", "const keep = []; for (;;) keep.push(new Float64Array(1 << 20).fill(1.5));", 1},
        {"arrays in every frame",
            "const keep = [];\n"
            "zyk.eventListener.on('onUpdate', function () { for (;;) keep.push(new Array(1 << 20).fill(1.5)); });",
            2},
        {"typed arrays in every frame",
            "const keep = [];\n"
            "zyk.eventListener.on('onUpdate', function () {"
            " for (;;) keep.push(new Float64Array(1 << 20).fill(1.5)); });",
            2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        const std::size_t before = resident_bytes();
        manager.load(effect(r.name, r.script));
        draw_frames(2);
        const std::size_t after = resident_bytes();
        EXPECT_EQ(script_errors(), std::vector<std::string>(r.errors, "QJS exception: InternalError: out of memory"));
        EXPECT_LT(after, before + limit + sanitizer_allowance(limit));
        // Drawing went on.
        EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "draw default"), 2);
        manager.load(effect(std::string(r.name) + " after", "zyk.scene.setName('next');"));
        EXPECT_EQ(current().scene()->get_name(), "next");
    }
}

// A run that stalls is let go, and the next effect loads and draws beside
// it: the run, once it comes back, ends at once, runs nothing more of its
// script (no native call, nothing logged) and none of its load, and the
// process-wide state that scripts share (the reflection library's data of
// the script API, the resource manager) is made before any script thread
// starts. (ThreadSanitizer watches the run let go against the next effect's
// load and frames.)
TEST_F(effect_script_safety_test, a_run_let_go_ends_without_touching_the_next_effect)
{
    const std::size_t before = zyk::effect_scene::stalled_script_runs();
    const std::string held = effect("held",
        "zyk.log('before the hold');\n"
        "zyk.testHoldRun();\n"
        "zyk.log('after the hold');\n"
        "zyk.scene.setName('held on');\n");
    zyk::js::set_work_clock(&held_run::work);
    manager.load(held);
    zyk::js::set_work_clock(&zyk::testing::stepping_work);
    EXPECT_THAT(logs.messages(zyk::severity_level::error),
        testing::Contains(HasSubstr(
            "The effect held was stopped: a run of its script did not come back within its time limit and 1000 ms")));
    ASSERT_EQ(zyk::effect_scene::stalled_script_runs(), before + 1);

    write("next/lib.js", "exports.from = 'lib';");
    manager.load(effect("next",
        "var frames = 0;\n"
        "var kept = [];\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    frames++;\n"
        "    kept.push(zyk.Entity.create('e' + frames));\n"
        "    zyk.scene.setName('next ' + frames + ' ' + kept[0].getName() + ' ' + require('lib').from);\n"
        "});\n"));
    draw_frames(2);
    EXPECT_EQ(current().scene()->get_name(), "next 2 e1 lib");

    // Released while the next effect draws: the run comes back beside it.
    held_run::the().release();
    for (int i = 0; i < 2000 && zyk::effect_scene::stalled_script_runs() != before; ++i) {
        draw_frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(zyk::effect_scene::stalled_script_runs(), before);
    draw_frames(1);
    EXPECT_THAT(current().scene()->get_name(), testing::StartsWith("next "));
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "before the hold"), ElementsAre("before the hold"));
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "after the hold"), testing::IsEmpty());
    EXPECT_THAT(script_errors(), testing::IsEmpty());
}

// The work clock of runs held asleep: they do no work.
std::chrono::nanoseconds no_work()
{
    return std::chrono::nanoseconds{0};
}

// The milliseconds of the stepping clock of the limits (which moves a
// millisecond each time it is read) that pass at each turn of a held run,
// and once more at its next turn only.
std::atomic<int> g_passes_each_turn{500};
std::atomic<int> g_passes_once{0};

void time_passes()
{
    const int milliseconds = g_passes_each_turn.load() + g_passes_once.exchange(0);
    for (int i = 0; i < milliseconds; ++i) {
        (void)zyk::js::limit_time();
    }
}

// Until the runs let go since `before` came back.
void await_runs_back(std::size_t before)
{
    while (zyk::effect_scene::stalled_script_runs() != before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A native call held for ever ends every wait for its run, whether it
// sleeps (it waits for what never comes, and uses no processor) or naps (it
// wakes every few milliseconds, as a retry or timed-poll loop does, and
// uses a little of it): once it stayed in the call with no look for the
// limit, the margin and a grace, the run is let go, whether the load waited
// for it, an offline frame's update, or the teardown of an effect whose
// live frame stopped waiting for it. The effect that waited is reported
// stopped, and the manager goes on with the next effect.
TEST_F(effect_script_safety_test, a_native_call_held_for_ever_ends_every_wait_for_its_run)
{
    enum class held_in { load, offline_frame, live_frame_then_teardown };
    const struct {
        const char* name;
        held_in where;
    } rows[] = {
        {"load", held_in::load},
        {"offline_frame", held_in::offline_frame},
        {"live_frame_then_teardown", held_in::live_frame_then_teardown},
    };
    // Asleep, the run does no work; napping, its thread's own CPU time
    // moves at each wake.
    const struct {
        const char* name;
        zyk::js::work_clock work;
    } kinds[] = {{"asleep", &no_work}, {"napping", nullptr}};
    zyk::testing::held_run held;
    for (const auto& kind : kinds) {
        zyk::js::set_work_clock(kind.work);
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(kind.name) + " " + r.name);
            logs.clear();
            const std::size_t before = zyk::effect_scene::stalled_script_runs();
            const std::string name = std::string(kind.name) + "_" + r.name;
            const std::string path =
                effect(name, "zyk.eventListener.on('onUpdate', function () { zyk.scene.setName('updated'); });\n");
            if (r.where == held_in::load) {
                held.arm(zyk::testing::held_run::work::asleep, &time_passes);
            }
            manager.load(path);
            if (r.where == held_in::offline_frame) {
                held.arm(zyk::testing::held_run::work::asleep, &time_passes);
                std::vector<std::uint8_t> pixels(std::size_t{640} * 480 * 4);
                current().draw_to_buffer(frame, 0, 0, pixels.data(), 0);
            }
            if (r.where == held_in::live_frame_then_teardown) {
                // Past the frame's wait (the limit and the margin, 1.5 s),
                // short of the grace.
                g_passes_each_turn = 0;
                g_passes_once = 2000;
                held.arm(zyk::testing::held_run::work::asleep, &time_passes);
                draw_frames(1);
                // The frame went on; the run goes on alone, until the
                // effect's teardown waits for it.
                EXPECT_EQ(zyk::effect_scene::stalled_script_runs(), before);
                g_passes_each_turn = 500;
            }
            EXPECT_TRUE(held.holding());
            manager.load(effect("after_" + name, "zyk.scene.setName('next');"));
            EXPECT_EQ(current().scene()->get_name(), "next");
            EXPECT_EQ(zyk::effect_scene::stalled_script_runs(), before + 1);
            if (r.where != held_in::live_frame_then_teardown) {
                EXPECT_THAT(logs.messages(zyk::severity_level::error),
                    testing::Contains(
                        HasSubstr("The effect " + name + " was stopped: a run of its script did not come back")));
            }
            held.release();
            await_runs_back(before);
        }
    }
    zyk::js::set_work_clock(&zyk::testing::stepping_work);
}

// A stepping work clock: a second of work each time it is read, so that a
// held run is found stalled at the second look of its waiter.
std::chrono::nanoseconds a_second_a_read()
{
    static std::atomic<std::int64_t> reads{0};
    return std::chrono::seconds(reads.fetch_add(1) + 1);
}

// What a player's host makes, in the order it makes it, as one object that
// the test takes down.
struct effect_host : zyk::testing::effect_manager_fixture {
    effect_host() { manager.surface_created({640, 480}); }

    using effect_manager_fixture::logs;
    using effect_manager_fixture::manager;

    std::string effect(const std::string& name, const std::string& script)
    {
        json document = scene_document(json::object());
        document["script"] = {{"type", "scene"}, {"entry_point", "config.js"}};
        write(name + "/config.json", document.dump());
        write(name + "/config.js", script);
        return folder.str() + "/" + name;
    }
};

// A load held at its run's start (the script binding's set-up), judged
// stalled and let go, then released while its host closes: the run comes
// back, ends its load without reaching the resource manager (which the host
// takes down meanwhile), the scene or the host's log receiver, and its
// thread ends. (ThreadSanitizer watches the run against the teardown.)
TEST(effect_script_let_go_test, a_load_released_while_its_host_closes_touches_nothing_of_the_host)
{
    zyk::js::set_limit_clock(&zyk::testing::stepping_clock);
    zyk::testing::held_run held;
    const std::size_t before = zyk::effect_scene::stalled_script_runs();
    auto host = std::make_unique<effect_host>();
    const std::string held_effect = host->effect("held_at_start", "zyk.log('the script ran');\n");
    held.arm(zyk::testing::held_run::work::busy);
    zyk::js::set_work_clock(&a_second_a_read);
    host->manager.load(held_effect);
    zyk::js::set_work_clock(nullptr);
    ASSERT_EQ(zyk::effect_scene::stalled_script_runs(), before + 1);
    EXPECT_THAT(host->logs.messages(zyk::severity_level::error),
        testing::Contains(HasSubstr("The effect held_at_start was stopped")));
    EXPECT_THAT(host->logs.messages(zyk::severity_level::info, "the script ran"), testing::IsEmpty());
    const pid_t run_thread = held.thread();
    ASSERT_NE(run_thread, 0);

    held.release();
    host.reset();
    await_runs_back(before);
    // Until the thread is gone, its last steps too.
    while (::syscall(SYS_tgkill, ::getpid(), run_thread, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zyk::js::set_limit_clock(nullptr);
}

// The folder of every live effect is a search location of the resource
// manager; `require` in another effect's script does not reach it, while
// the effect's own modules and the SDK's load.
TEST_F(effect_script_safety_test, require_reaches_the_own_effect_and_the_sdk_never_a_live_neighbour)
{
    write("sdk/scripts/shared.js", "exports.from = 'sdk';");
    resources.add_base_url("file://" + folder.str() + "/sdk");
    write("neighbour/theirs.js", "globalThis.reached = true; exports.from = 'neighbour';");
    manager.load(effect("neighbour", "zyk.scene.setName('neighbour');"));
    // Held as the player holds the effect it draws while the next one
    // comes.
    const auto neighbour = std::dynamic_pointer_cast<zyk::scene_effect_context>(manager.current_effect());
    ASSERT_EQ(neighbour->scene()->get_name(), "neighbour");

    write("own/lib/mine.js", "exports.from = 'own';");
    manager.load(effect("own",
        "var found = [];\n"
        "['lib/mine', 'shared', 'theirs', '../neighbour/theirs'].forEach(function (name) {\n"
        "  try { found.push(require(name).from); } catch (e) { found.push(e.message.replace(/^At [^ ]* /, '')); }\n"
        "});\n"
        "zyk.scene.setName(found.join(' | ') + ' | ' + typeof reached);\n"));
    EXPECT_EQ(current().scene()->get_name(),
        "own | sdk | `require` found no module theirs.js"
        " | `require` accepts only paths inside the effect and script folders | undefined");
    // The neighbour is still live.
    EXPECT_EQ(neighbour->scene()->get_name(), "neighbour");
}

// A module that requires itself, directly or through another, is reported
// as a require cycle naming its modules, with no other script error, and the
// effect's script goes on.
TEST_F(effect_script_safety_test, a_module_that_requires_itself_is_reported_as_a_require_cycle)
{
    write("cycles/self.js", "exports.a = 1; var again = require('self'); exports.b = { x: again };");
    write("cycles/ring/a.js", "exports.b = require('ring/b');");
    write("cycles/ring/b.js", "exports.a = require('ring/a');");
    manager.load(effect("cycles",
        "var got = [require('self'), require('ring/a')].map(function (m) { return typeof m; });\n"
        "zyk.scene.setName('went on: ' + got.join(' '));\n"));
    EXPECT_EQ(current().scene()->get_name(), "went on: undefined object");
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: "),
        ElementsAre(testing::EndsWith("require cycle: self.js -> self.js"),
            testing::EndsWith("require cycle: ring/a.js -> ring/b.js -> ring/a.js")));
}

// wlut takes the image name as the last element after "/" or "\" (legacy
// effects written on Windows use "\"), loads the file from the effect
// folder, and reports the LUT updated only when that load succeeded.
TEST_F(effect_script_safety_test, wlut_takes_windows_paths_and_reports_only_a_loaded_lut)
{
    std::filesystem::create_directories(folder.str() + "/legacy_lut/luts");
    std::filesystem::copy_file(std::string(ZYK_SOURCE_DIR) + "/tests/effects/graded_texture/lut.png",
        folder.str() + "/legacy_lut/luts/warm.png");
    std::filesystem::copy_file(std::string(ZYK_SOURCE_DIR) + "/tests/effects/graded_texture/lut.png",
        folder.str() + "/legacy_lut/cold.png");
    const json images = json::parse(R"({"assets": {"images": {
        "warm.png": {"type": "lut", "file_name": "cold.png", "weight": 1.0},
        "cold.png": {"type": "lut", "file_name": "cold.png", "weight": 1.0}}}})");
    manager.load(effect("legacy_lut",
        "var api = new zyk.PolykaApi();\n"
        "api.polykaMsg('wlut', 2, 50, 'luts\\\\warm.png');\n"
        "api.polykaMsg('wlut', 3, 40, 'missing\\\\cold.png');\n",
        "legacy", images));
    const auto assets = current().scene()->get_asset_manager();
    EXPECT_FLOAT_EQ(assets->find_image("warm.png")->as_weighted_lut()->get_weight(), 0.5F);
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "warm.png updated"),
        ElementsAre("warm.png updated. New weight 0.500000. New file luts\\warm.png"));
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "cold.png updated"), testing::IsEmpty());
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "Failed to load lut"),
        ElementsAre(HasSubstr("Failed to load lut missing\\cold.png")));
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "Cannot find lut image"), testing::IsEmpty());
}

// A gesture whose value is not the alternative of its kind is a fault of the
// host: it fails with the located error of the gesture record.
TEST_F(effect_script_safety_test, a_gesture_of_the_wrong_value_type_fails_where_the_gesture_is_read)
{
    for (const std::string type : {"scene", "legacy"}) {
        SCOPED_TRACE(type);
        manager.load(effect("gestures_" + type, "function onSwipeGesture() {}", type));
        EXPECT_EQ(zyk::testing::without_line(zyk::testing::message_of<std::logic_error>([&] {
            current().deliver_gesture_event(
                std::make_shared<const zyk::gesture_event>(zyk::gesture_event::swipe, 1.5F));
        })),
            zyk::testing::located("libs/types/zyk/types/touch", "invalid type: value != nullptr"));
    }
}

} // namespace
