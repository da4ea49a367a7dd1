#pragma once

// The scene's entry points for tests, its own and those of the libraries
// and programs above it: none of them is for a host.

#include <chrono>

namespace zyk::scripting {

// The clock of the work that script threads do, read by the threads that
// wait for them: by default the waited-for thread's own CPU time. A test
// sets its own (null: the default again), to make a run's work pass at its
// pace; set while no run is waited for.
using work_clock = std::chrono::nanoseconds (*)();
void set_work_clock(work_clock clock) noexcept;

} // namespace zyk::scripting
