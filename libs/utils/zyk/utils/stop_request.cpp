/*
 * Holds the process's stop request as one atomic integer that request_stop writes and the other
 * functions read or reset.
 */
#include <zyk/utils/stop_request.hpp>

#include <atomic>

namespace zyk {

namespace {

// The cause; 0: no request.
std::atomic<int> g_stop_cause{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets the request");

} // namespace

void request_stop(int cause) noexcept
{
    // Since 0 stands for no request, a cause of 0 is stored as 1. A later request replaces the
    // cause: 2, then 15, leaves 15.
    g_stop_cause.store(cause != 0 ? cause : 1);
}

bool stop_requested() noexcept
{
    return g_stop_cause.load() != 0;
}

int stop_cause() noexcept
{
    return g_stop_cause.load();
}

void clear_stop_request() noexcept
{
    g_stop_cause.store(0);
}

stop_requested_error::stop_requested_error()
    : std::runtime_error("Stopped: the program was asked to end")
{
}

void throw_if_stop_requested()
{
    if (stop_requested()) {
        throw stop_requested_error();
    }
}

} // namespace zyk
