#pragma once

// A running child's own peak resident memory, and the processor time it
// used. The peak that wait4 gives for
// a child counts its parent's too: a child that posix_spawn starts shares
// the test program's memory until it runs its program, and the kernel keeps
// that memory's peak for the child. So the tests read the child's status
// while it runs.

#include <sys/types.h>

#include <chrono>

namespace zyk::testing {

// The process's peak resident memory so far (VmHWM), in kilobytes; 0 once it
// has ended (or when there is no such process).
[[nodiscard]] long resident_peak_kb(pid_t pid);

// The processor time that the process used so far, user and system, all its
// threads; 0 once it has been waited for (or when there is no such
// process).
[[nodiscard]] std::chrono::milliseconds processor_time(pid_t pid);

} // namespace zyk::testing
