#pragma once

// The process's request to stop: a host that is asked to end (SIGINT,
// SIGTERM) sets it, with what asked (the viewer gives the signal's number),
// and the engine's waits for work done on other threads (offline
// processing's wait for the recognizer) give up with `stop_requested_error`
// instead of waiting on. It is one flag: the host reads its cause back
// rather than keep a copy of its own. Nothing clears it but a test.

#include <stdexcept>

namespace zyk {

// Sets the request with its cause (any value but 0; 0 counts as 1). Safe in
// a signal handler (one lock-free atomic store).
void request_stop(int cause = 1) noexcept;

// Whether the request was made. Any thread.
[[nodiscard]] bool stop_requested() noexcept;

// The cause the request was made with; 0 while it was not made.
[[nodiscard]] int stop_cause() noexcept;

// Forgets the request; for tests.
void clear_stop_request() noexcept;

// What a wait that gave up on the request raises.
class stop_requested_error : public std::runtime_error {
public:
    stop_requested_error();
};

// Raises stop_requested_error when the request was made.
void throw_if_stop_requested();

} // namespace zyk
