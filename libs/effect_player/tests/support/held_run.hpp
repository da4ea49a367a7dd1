#pragma once

// A run of an effect's script that a test holds where it starts
// (zyk::js::set_run_start_hook), on whichever thread runs it: armed, the
// next run to start is held until the test lets it go. Held as busy work
// (a built-in that never asks for the time), the thread that waits for it
// finds it stalled; held in bounded work (a long SDK call), it is waited
// for as long as it takes, or until the waiter's own time is up. One at a
// time in a process.

#include <zyk/js_engine/context.hpp>

#include <atomic>
#include <thread>

namespace zyk::testing {

class held_run {
public:
    enum class work { busy, bounded };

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

    void arm(work kind)
    {
        s_kind = kind;
        s_state = armed;
    }
    [[nodiscard]] bool holding() const { return s_state.load() == held; }
    void release() { s_state = released; }

private:
    enum state : int { idle, armed, held, released };

    static void hold()
    {
        int expected = armed;
        if (!s_state.compare_exchange_strong(expected, held)) {
            return;
        }
        if (s_kind.load() == work::bounded) {
            const js::bounded_work bounded;
            while (s_state.load() != released) {
                std::this_thread::yield();
            }
            return;
        }
        while (s_state.load() != released) {
        }
    }

    static inline std::atomic<int> s_state{idle};
    static inline std::atomic<work> s_kind{work::busy};
};

} // namespace zyk::testing
