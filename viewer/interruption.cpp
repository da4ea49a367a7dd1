#include "interruption.hpp"

#include <zyk/js_engine/context.hpp>

#include <atomic>
#include <csignal>

namespace zyk::viewer {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

// Taken when the program is loaded, so that the handler calls the script
// library's function without resolving it lazily in the signal's context.
void (*const g_interrupt_all_scripts)() noexcept = &zyk::js::interrupt_all_scripts;

extern "C" void note_interrupt(int signal)
{
    g_signal.store(signal);
    // The render thread may be inside an effect's script, which looks at no
    // flag of ours: the script ends at once, as if its time limit had
    // passed, and so does every later run of a script.
    g_interrupt_all_scripts();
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
    if (signal == 0) {
        g_signal.store(0);
        zyk::js::resume_all_scripts();
    } else {
        note_interrupt(signal);
    }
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
