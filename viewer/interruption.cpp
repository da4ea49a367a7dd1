#include "interruption.hpp"

#include <atomic>
#include <csignal>

namespace zyk::viewer {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

extern "C" void note_interrupt(int signal)
{
    g_signal.store(signal);
}

} // namespace

void install_interrupt_handlers()
{
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // Blocking calls go on where they were; the loops look at the signal
    // between their steps. The next signal gets its default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() noexcept
{
    return g_signal.load();
}

void set_interrupt_signal(int signal) noexcept
{
    g_signal.store(signal);
}

const char* signal_name(int signal) noexcept
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "a signal";
    }
}

} // namespace zyk::viewer
