#pragma once

// The thread on which one effect's script runs: the loads, each frame's
// callbacks, events and calls, one run at a time. Whoever asks for a run
// waits while the run shows that it will end, and lets a stalled run go
// (js::run_watch, zyk::thread_let_go), so every wait ends; the rule is in
// docs/architecture.md, "Script runs and the stall rule".

#include <zyk/scene/run_outcome.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace zyk::scripting {

class script_thread {
public:
    // `patience`: how much of the time it is given (run_time_given) a run
    // may give no sign of its end (neither look nor use the processor, or
    // stay in bounded work without a look) before it is let go.
    // `last_end`: how much of it a run may go without a look whatever it
    // does (work on in one native call, sleep where its state cannot be
    // read) before it is let go all the same; at least the patience (by
    // default a year: none a test meets).
    explicit script_thread(
        std::chrono::milliseconds patience, std::chrono::milliseconds last_end = std::chrono::hours{24 * 365});
    // Waits for a run that goes on (as run() does, without a time of its
    // own), then ends the thread and joins it; a stalled one is left to its
    // run, which may still use what it was given: its owner keeps that
    // alive.
    ~script_thread();

    script_thread(const script_thread&) = delete;
    script_thread& operator=(const script_thread&) = delete;

    // Runs the job on the thread, one job at a time in the order asked,
    // first waiting for the one that goes on. `bound` is the CPU time that
    // the job may work without a look. came: it came back (what it raised
    // is raised here). stalled: the thread stalled, now or before (it then
    // runs nothing more). late: `wait_at_most` passed first (by the clock of
    // the script time limits, js::limit_time): the job then goes on alone
    // (what it raises is dropped), or did not start when the one before it
    // was still going on. A job must not use what its caller's frame holds
    // (the caller may have left): it takes copies. Called from the thread
    // itself (a job that asks for a run), the job runs there and then.
    run_outcome run(std::function<void()> job, std::chrono::milliseconds bound,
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

// The time that a run was given between two checks of the thread that
// waits for it, which come `period` apart unless that thread is held, and
// came `gap` apart by the clock of the time limits: a gap far longer than
// the period (the process was stopped, by a signal or a debugger, or
// starved of processors) counts as twice the period only; and a run whose
// thread runs or waits for a processor was given only the `work` it did
// meanwhile (js::thread_work_clock, which a run's own time limit counts).
// The rules that let a stalled run go count this time, never the clock's.
[[nodiscard]] std::chrono::nanoseconds run_time_given(
    std::chrono::nanoseconds gap, std::chrono::nanoseconds period, bool runs, std::chrono::nanoseconds work) noexcept;

// Whether a script thread sleeps in the kernel, as the waiting threads read
// it: by default from the thread's entry in /proc (unknown where that
// cannot be read: no run is then judged quiet). A test sets its own (null:
// the default again) while no run is waited for.
enum class thread_state { runs, sleeps, unknown };
using thread_state_reader = thread_state (*)(int tid);
void set_thread_state_reader(thread_state_reader reader) noexcept;

} // namespace zyk::scripting
