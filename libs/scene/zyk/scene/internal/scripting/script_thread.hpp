#pragma once

// The thread on which one effect's script runs: the loads, each frame's
// callbacks, events and calls. Whoever asks for a run waits for it only for
// as long as it shows that it goes on: a script run looks at the clock for
// its time limit all along (js::set_clock_look_record), and its limit ends
// it. A run that stops looking for longer than a bound (native work that
// never asks for the time, a hang) leaves the thread to it, stalled for
// good, and the caller goes on: with the steady clock, a run is waited for
// at most its time limit and that bound.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zyk::scripting {

class script_thread {
public:
    script_thread();
    // Ends the thread and joins it; a stalled one is left to its run, which
    // may still use what it was given: its owner keeps that alive.
    ~script_thread();

    script_thread(const script_thread&) = delete;
    script_thread& operator=(const script_thread&) = delete;

    // Runs the job on the thread, one job at a time in the order asked, and
    // waits for it for as long as it looks at the clock at least every
    // `bound` (its start counts as a look). True when it came back (what it
    // raised is raised here); false when it did not, or when the thread
    // stalled before: the thread then runs nothing more. A job must not use
    // what its caller's frame holds (the caller may have left): it takes
    // copies. Called from the thread itself (a job that asks for a run), the
    // job runs there and then.
    bool run(std::function<void()> job, std::chrono::milliseconds bound);

    // Whether a run did not come back in time.
    [[nodiscard]] bool stalled() const noexcept;

private:
    struct state;
    // The thread's loop: each job in turn, until the thread is to end or
    // its run stalled.
    static void serve(const std::shared_ptr<state>& s);

    std::shared_ptr<state> m_state;
};

// How many script threads of the process hold a run that did not come back
// and has not ended yet. While one does, that run may still use the objects
// of the players and of the process: the process ends without tearing them
// down.
[[nodiscard]] std::size_t stalled_script_runs() noexcept;

} // namespace zyk::scripting
