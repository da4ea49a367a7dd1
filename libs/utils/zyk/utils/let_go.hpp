#pragma once

// Threads that their host may stop waiting for, and what such a thread
// still reaches once it is let go. An effect's script thread names the flag
// that its waiter sets when it lets a stalled run go (docs/architecture.md,
// "Script runs and the stall rule"); the host may then take down what it
// made while the run is still out. From then on the process's services pass
// the thread by: the resource manager refuses it (let_go_error), and its log
// records no longer reach the host's callback.

#include <atomic>
#include <stdexcept>

namespace zyk {

// Marks the calling thread as one that its host may let go, with the flag
// its waiter sets when it does (null: unmarked again). The flag outlives
// the thread's use of it.
void set_let_go_flag(const std::atomic<bool>* flag) noexcept;

// Whether the calling thread is so marked, let go or not.
[[nodiscard]] bool thread_may_be_let_go() noexcept;

// Whether the calling thread was let go.
[[nodiscard]] bool thread_let_go() noexcept;

// What a service raises for a thread that was let go.
class let_go_error : public std::runtime_error {
public:
    let_go_error();
};

// Raises let_go_error on a thread that was let go.
void throw_if_let_go();

} // namespace zyk
