#pragma once

// The script engine's entry points for tests, its own and those of the
// libraries and programs above it: none of them is for a host. Each is set
// while no script runs; null puts the default back.

#include <chrono>

namespace zyk::js {

// The clock of the time limits (limit_time): the steady clock unless a test
// sets its own, to make time pass at its pace.
using limit_clock = std::chrono::steady_clock::time_point (*)();
void set_limit_clock(limit_clock clock) noexcept;

// The clock of the work that script threads do (thread_work_clock): by
// default each thread's own CPU time. A test sets its own, to make work pass
// at its pace; it is read for every thread, by a run's time limit on the
// thread that runs it and by the threads that wait for a run. A run is
// interrupted once both its work and the clock of the time limits passed
// its limit.
using work_clock = std::chrono::nanoseconds (*)();
void set_work_clock(work_clock clock) noexcept;

// A function called on the running thread as each outermost run starts,
// before any script code and outside bounded work (none by default). A hook
// that works on without returning stands for a built-in that never asks for
// the time: the thread that waits for the run finds it stalled.
using run_start_hook = void (*)();
void set_run_start_hook(run_start_hook hook) noexcept;

} // namespace zyk::js
