#pragma once

// The thread on which one effect's script runs: the loads, each frame's
// callbacks, events and calls. Whoever asks for a run waits for it for as
// long as it shows that it will end: a script run looks at the clock for
// its time limit all along, and its limit ends it; native work (an SDK call,
// a garbage-collection pass, a large allocation) is bounded and ends by
// itself (js::run_watch). A run stalls in one of two ways:
//
// - busy: the thread works on for a bound (its own CPU time, not the
//   machine's, so neither speed nor load counts) without a look and outside
//   bounded work: script or native work that never asks for the time. The
//   CPU time counts from the run's last look, across every wait for it, so
//   a thread that gets a small share of a busy machine reaches the bound
//   too, only later;
// - quiet: for a time of its own (by the clock of the time limits) the run
//   neither looks nor uses the processor at all, in bounded work or not: it
//   waits for something that does not come (a file that never opens, a
//   lock its waiter holds).
//
// A stalled run is left to itself (and told so: js::run_watch and
// zyk::thread_let_go; the run ends at its next look and does nothing more,
// and the process's services pass it by), and the caller goes on. So every
// wait for a run ends, however the run behaves. A caller that cannot wait
// long (a frame drawn live) gives up waiting after a time of its own: the
// run goes on, and the next run waits for it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace zyk::scripting {

class script_thread {
public:
    // `quiet`: how long a run may neither look nor use the processor before
    // it is let go.
    explicit script_thread(std::chrono::milliseconds quiet);
    // Waits for a run that goes on (as run() does, without a time of its
    // own), then ends the thread and joins it; a stalled one is left to its
    // run, which may still use what it was given: its owner keeps that
    // alive.
    ~script_thread();

    script_thread(const script_thread&) = delete;
    script_thread& operator=(const script_thread&) = delete;

    // Runs the job on the thread, one job at a time in the order asked,
    // first waiting for the one that goes on. `bound` is the CPU time that
    // the job may work without a look. True when it came back (what it
    // raised is raised here). False when the thread stalled, now or before
    // (it then runs nothing more), or when `wait_at_most` passed first (by
    // the clock of the script time limits, js::limit_time): the job then
    // goes on alone (what it raises is dropped), or did not start when the
    // one before it was still going on. A job must not use what its
    // caller's frame holds (the caller may have left): it takes copies.
    // Called from the thread itself (a job that asks for a run), the job
    // runs there and then.
    bool run(std::function<void()> job, std::chrono::milliseconds bound,
        std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt);

    // Whether a run did not come back in time.
    [[nodiscard]] bool stalled() const noexcept;
    // Whether a run goes on that its caller stopped waiting for.
    [[nodiscard]] bool busy() const noexcept;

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

// Whether a script thread of the process was ever left to a stalled run.
// Such a thread ends by itself, at a time nobody waits for: after its run
// comes back (it is then no longer counted above), it may still be ending,
// its thread-local objects' destructors and the logging library's
// per-thread clean-up, when the process's static destructors take down what
// those use.
[[nodiscard]] bool script_threads_let_go() noexcept;

// Ends the process with `status` once its host has taken down what it made:
// as a return from main does, or, when a script thread was ever let go, at
// once without the static destructors (std::_Exit), which that thread may
// outlive. Standard output and error are flushed first.
[[noreturn]] void end_process(int status) noexcept;

// The clock of the work that script threads do, read by the threads that
// wait for them: by default the waited-for thread's own CPU time. A test
// sets its own (null: the default again), to make a run's work pass at its
// pace; set while no run is waited for.
using work_clock = std::chrono::nanoseconds (*)();
void set_work_clock(work_clock clock) noexcept;

} // namespace zyk::scripting
