#include "interruption.hpp"

#include <zyk/js_engine/context.hpp>
#include <zyk/utils/stop_request.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace zyk::viewer {

namespace {

// The handler's end of the watcher's pipe: -1 until the watcher runs.
std::atomic<int> g_wake_fd{-1};

// Whether the interruption was said.
std::atomic<bool> g_reported{false};

// The watcher's state; never destroyed, since the watcher thread outlives
// main.
struct watch {
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;
    interrupt_actions actions;
};

watch& the_watch()
{
    static auto* const instance = new watch;
    return *instance;
}

// Taken when the program is loaded, so that the handler calls the script
// library's function without resolving it lazily in the signal's context.
void (*const g_interrupt_all_scripts)() noexcept = &zyk::js::interrupt_all_scripts;

extern "C" void note_interrupt(int signal)
{
    const int saved_errno = errno;
    // The signal is the engine's stop request's cause: one flag, read back
    // by interrupt_signal().
    zyk::request_stop(signal);
    // The render thread may be inside an effect's script, which looks at no
    // flag of ours: the script ends at once, as if its time limit had
    // passed, and so does every later run of a script.
    g_interrupt_all_scripts();
    if (const int fd = g_wake_fd.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void run_watcher(int read_fd)
{
    char byte = 0;
    while (::read(read_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    watch& w = the_watch();
    std::unique_lock lock(w.mutex);
    const auto deadline = std::chrono::steady_clock::now() + w.actions.grace;
    if (!w.ended && w.actions.wake) {
        w.actions.wake();
    }
    // The program's own ending is bounded too: what is left of it once it
    // has said so (the drivers' teardown, the static destructors of a
    // process that holds gigabytes) may take seconds.
    if (!w.ended_signal.wait_until(lock, deadline, [&] { return w.ended; })) {
        // Held from here on: the program's own ending cannot start meanwhile.
        if (w.actions.before_forced_exit) {
            w.actions.before_forced_exit();
        }
    } else {
        w.ended_signal.wait_until(lock, deadline, [] { return false; });
    }
    std::fflush(nullptr);
    ::_exit(interrupted_exit_code(interrupt_signal()));
}

} // namespace

void install_interrupt_handlers(interrupt_actions actions)
{
    if (g_wake_fd.load() >= 0) {
        return;
    }
    the_watch().actions = std::move(actions);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        std::thread(run_watcher, ends[0]).detach();
        g_wake_fd.store(ends[1]);
    }

    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // Blocking calls go on where they were; the loops and waits look at the
    // signal often. The next signal gets its default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void end_interrupt_watch() noexcept
{
    watch& w = the_watch();
    {
        const std::lock_guard lock(w.mutex);
        w.ended = true;
    }
    w.ended_signal.notify_all();
}

int interrupt_signal() noexcept
{
    return zyk::stop_cause();
}

bool claim_interruption_report() noexcept
{
    return interrupted() && !g_reported.exchange(true);
}

void set_interrupt_signal(int signal) noexcept
{
    g_reported.store(false);
    if (signal != 0) {
        zyk::request_stop(signal);
        g_interrupt_all_scripts();
    } else {
        zyk::clear_stop_request();
        zyk::js::resume_all_scripts();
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
