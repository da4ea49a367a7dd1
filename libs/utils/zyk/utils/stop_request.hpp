#pragma once

// The process's request to stop: a host that is asked to end (SIGINT,
// SIGTERM) sets it, and the engine's waits for work done on other threads
// (offline processing's wait for the recognizer) give up with
// `stop_requested_error` instead of waiting on. Nothing clears it but a test.

#include <stdexcept>

namespace zyk {

// Sets the request. Safe in a signal handler (one lock-free atomic store).
void request_stop() noexcept;

// Whether the request was made. Any thread.
[[nodiscard]] bool stop_requested() noexcept;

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
