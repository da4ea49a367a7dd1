// The player setup of the viewer's staged copy (zyk_viewer_staged): a stage
// at the end of every recognition pass, which the environment drives.
//
//   ZYK_TEST_HOLD_PASS=<n>:<file>  the n-th pass (counted from 1) writes
//       <file>.held, then waits until <file> exists. It does not look at
//       signals, as a pass that loads the networks does not.
//   ZYK_TEST_FAIL_PASSES=<text>    every pass fails with that text.
//   ZYK_TEST_STALL_SCRIPT_AFTER_PASS=<n>  once the n-th pass ended, the next
//       run of the effect's script to start never comes back: it works on
//       for ever without a look at the clock (zyk::js::set_run_start_hook),
//       as a built-in that never asks for the time does.
//   ZYK_TEST_HOLD_SCRIPT_AFTER_PASS=<n>  once the n-th pass ended (0: from
//       the start, the effect's load), the next run of the effect's script
//       to start is held for ever in a native call that waits without
//       using the processor, as one does that opens a file which never
//       opens.
//   ZYK_TEST_NAP_SCRIPT_AFTER_PASS=<n>  the same, held in a native call
//       that wakes every millisecond (a little processor time each time),
//       as a retry or timed-poll loop does.
//   ZYK_TEST_HOLD_PICTURE_WRITE=<file>[:busy]  the first band of a result
//       PNG's rows written, the writer writes <file>.held and waits until
//       <file> exists or the program is asked to stop; with ":busy" it works
//       on without looking at the stop request, as an encoder that takes
//       long does.
//   ZYK_TEST_HOLD_DRAW=<file>  the first drawn frame's end, on the drawing
//       thread, writes <file>.held and waits until <file> exists, looking
//       at no stop request, as a driver's compile of a shader does.
//   ZYK_TEST_SLOW_READS=<ms>:<name>  every piece of a file whose name ends
//       in <name> takes <ms> ms more to read (zyk::set_read_piece_hook), as
//       on a slow disk; the first says "slow read of <path>".

#include "picture_writer.hpp"
#include "player_setup.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/internal/test_hooks.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/stop_request.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace zyk::viewer {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

void hold_until_released(const std::filesystem::path& release)
{
    std::ofstream(release.string() + ".held") << "held\n";
    while (!std::filesystem::exists(release))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The pass after which a script run stalls: 0 while none is to.
std::atomic<long> g_stall_after_pass{0};
std::atomic<bool> g_stall_armed{false};
// How the run is held.
enum class held { busy, asleep, napping };
std::atomic<held> g_held{held::busy};

void stall_the_armed_run()
{
    if (!g_stall_armed.exchange(false))
        return;
    if (g_held == held::asleep) {
        const zyk::js::bounded_work native_call;
        for (;;)
            ::pause();
    }
    if (g_held == held::napping) {
        const zyk::js::bounded_work native_call;
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Busy, as script code is, and never looking at the clock.
    std::atomic<unsigned long> spins{0};
    for (;;)
        spins.fetch_add(1, std::memory_order_relaxed);
}

// The picture writer's band hook for ZYK_TEST_HOLD_PICTURE_WRITE.
void hold_picture_write(const std::string& setting)
{
    const bool busy = setting.ends_with(":busy");
    const std::filesystem::path release = busy ? setting.substr(0, setting.size() - 5) : setting;
    set_picture_band_hook([release, busy, held = std::make_shared<std::atomic<bool>>(false)] {
        if (held->exchange(true))
            return;
        std::ofstream(release.string() + ".held") << "held\n";
        std::atomic<unsigned long> spins{0};
        while (!std::filesystem::exists(release) && (busy || !zyk::stop_requested())) {
            if (busy) {
                for (int k = 0; k < 1000000; ++k)
                    spins.fetch_add(1, std::memory_order_relaxed);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
}

// Holds the drawing thread at the end of the first frame it draws
// (ZYK_TEST_HOLD_DRAW).
class draw_holder : public interfaces::frame_duration_listener {
public:
    explicit draw_holder(std::filesystem::path release) : m_release(std::move(release)) {}
    void on_recognizer_frame_duration(float, float) override {}
    void on_camera_frame_duration(float, float) override {}
    void on_render_frame_duration(float, float) override
    {
        if (!m_held.exchange(true))
            hold_until_released(m_release);
    }

private:
    std::filesystem::path m_release;
    std::atomic<bool> m_held{false};
};

// The pause of each piece of a slow read, and the end of the names read
// slowly.
long g_slow_read_ms = 0;
std::string g_slow_read_name;
std::atomic<bool> g_slow_read_said{false};

void slow_read_piece(const std::filesystem::path& path)
{
    const std::string name = path.string();
    if (name.size() < g_slow_read_name.size()
        || name.compare(name.size() - g_slow_read_name.size(), g_slow_read_name.size(), g_slow_read_name) != 0)
        return;
    if (!g_slow_read_said.exchange(true))
        std::cout << "slow read of " + name + "\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_slow_read_ms));
}

} // namespace

void set_up_player(effect_player& player)
{
    if (const std::string hold_write = environment("ZYK_TEST_HOLD_PICTURE_WRITE"); !hold_write.empty())
        hold_picture_write(hold_write);
    if (const std::string slow = environment("ZYK_TEST_SLOW_READS"); slow.find(':') != std::string::npos) {
        g_slow_read_ms = std::strtol(slow.c_str(), nullptr, 10);
        g_slow_read_name = slow.substr(slow.find(':') + 1);
        zyk::set_read_piece_hook(slow_read_piece);
    }
    if (const std::string hold_draw = environment("ZYK_TEST_HOLD_DRAW"); !hold_draw.empty())
        player.add_frame_duration_listener(std::make_shared<draw_holder>(hold_draw));
    const std::string hold = environment("ZYK_TEST_HOLD_PASS");
    const auto colon = hold.find(':');
    const long held_pass = colon == std::string::npos ? 0 : std::strtol(hold.substr(0, colon).c_str(), nullptr, 10);
    const std::filesystem::path release = colon == std::string::npos ? std::string() : hold.substr(colon + 1);
    const std::string failure = environment("ZYK_TEST_FAIL_PASSES");
    g_stall_after_pass = std::strtol(environment("ZYK_TEST_STALL_SCRIPT_AFTER_PASS").c_str(), nullptr, 10);
    for (const auto& [name, how] : {std::pair{"ZYK_TEST_HOLD_SCRIPT_AFTER_PASS", held::asleep},
             std::pair{"ZYK_TEST_NAP_SCRIPT_AFTER_PASS", held::napping}}) {
        if (const std::string after = environment(name); !after.empty()) {
            g_held = how;
            g_stall_after_pass = std::strtol(after.c_str(), nullptr, 10);
            g_stall_armed = g_stall_after_pass == 0;
        }
    }
    if (g_stall_after_pass > 0 || g_stall_armed)
        zyk::js::set_run_start_hook(stall_the_armed_run);

    static std::shared_ptr<recognizer::data_processed_callback> stage;
    stage = std::make_shared<recognizer::data_processed_callback>(
        [held_pass, release, failure, passes = std::make_shared<std::atomic<long>>(0)](frame_data&) {
            if (!failure.empty())
                throw std::runtime_error(failure);
            const long pass = ++*passes;
            if (pass == held_pass)
                hold_until_released(release);
            if (pass == g_stall_after_pass)
                g_stall_armed = true;
        });
    player.recognizer().set_on_data_processed_callback(stage);
}

} // namespace zyk::viewer
