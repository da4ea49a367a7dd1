#include <zyk/utils/stop_request.hpp>

#include <atomic>

namespace zyk {

namespace {

std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the request");

} // namespace

void request_stop() noexcept
{
    g_stop_requested.store(true);
}

bool stop_requested() noexcept
{
    return g_stop_requested.load();
}

void clear_stop_request() noexcept
{
    g_stop_requested.store(false);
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
