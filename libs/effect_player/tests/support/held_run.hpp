#pragma once

// A run of an effect's script that a test holds where it starts
// (zyk::js::set_run_start_hook), on whichever thread runs it: armed, the
// next run to start is held until the test lets it go. Held as busy work
// (a built-in that never asks for the time), the thread that waits for it
// finds it stalled; held in bounded work (a long SDK call), it is waited
// for until the waiter's own time is up, or it stayed there for the
// limit, the margin and the grace; held asleep in bounded work (a native
// call that waits for what never comes, or naps), it is let go once it
// stayed there that long, while a function of the test moves the clock of
// the limits on, until the run is let go (the clock then moves only as
// others read it: the runs of the next effect are not hurried). One at a
// time in a process.

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/internal/test_hooks.hpp>
#include <zyk/utils/let_go.hpp>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zyk::testing {

class held_run {
public:
    enum class work { busy, bounded, asleep };

    held_run()
    {
        s_state = idle;
        js::set_run_start_hook(&hold);
    }
    // Lets a run that is still held go.
    ~held_run()
    {
        release();
        js::set_run_start_hook(nullptr);
    }
    held_run(const held_run&) = delete;
    held_run& operator=(const held_run&) = delete;

    // `pass_time`: called again and again while a run is held asleep.
    void arm(work kind, void (*pass_time)() = nullptr)
    {
        s_kind = kind;
        s_pass_time = pass_time;
        s_state = armed;
    }
    [[nodiscard]] bool holding() const { return s_state.load() == held; }
    void release() { s_state = released; }
    // The kernel's id of the thread that the run was held on (0: none yet).
    [[nodiscard]] pid_t thread() const { return s_thread.load(); }

private:
    enum state : int { idle, armed, held, released };

    static void hold()
    {
        int expected = armed;
        if (!s_state.compare_exchange_strong(expected, held)) {
            return;
        }
        s_thread = static_cast<pid_t>(::syscall(SYS_gettid));
        switch (s_kind.load()) {
        case work::bounded: {
            const js::bounded_work bounded;
            while (s_state.load() != released) {
                std::this_thread::yield();
            }
            return;
        }
        case work::asleep: {
            const js::bounded_work bounded;
            while (s_state.load() != released) {
                if (const auto pass_time = s_pass_time.load(); pass_time != nullptr && !zyk::thread_let_go()) {
                    pass_time();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return;
        }
        case work::busy:
            break;
        }
        while (s_state.load() != released) {
        }
    }

    static inline std::atomic<int> s_state{idle};
    static inline std::atomic<work> s_kind{work::busy};
    static inline std::atomic<void (*)()> s_pass_time{nullptr};
    static inline std::atomic<pid_t> s_thread{0};
};

} // namespace zyk::testing
