#include "interruption.hpp"

#include <zyk/js_engine/context.hpp>
#include <zyk/utils/stop_request.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace zyk::viewer {

namespace {

// The handler's end of the watcher's pipe: -1 until the watcher runs.
std::atomic<int> g_wake_fd{-1};

// Whether the interruption was said: not yet, being said (by the thread
// that claimed it, which no signal interrupts meanwhile), said.
constexpr int unsaid = 0;
constexpr int saying = 1;
constexpr int said = 2;
std::atomic<int> g_report{unsaid};

// The first signal that came, 0 while none did: a handler's first step
// decides whether its signal is the first, and a later one knows which was
// (whatever the first's handler has done by then). And when the first came
// (CLOCK_MONOTONIC, the steady clock's, in nanoseconds).
std::atomic<int> g_first_signal{0};
std::atomic<std::int64_t> g_first_signal_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "a signal handler sets it");

// The watcher's state; never destroyed, since the watcher thread outlives
// main. The handler reads what installation set and never changes it.
struct watch {
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;
    interrupt_actions actions;
    // The last line for SIGINT and for SIGTERM.
    std::string interrupt_line;
    std::string terminate_line;
};

watch& the_watch()
{
    static auto* const instance = new watch;
    return *instance;
}

// Taken when the program is loaded, so that the handler calls the script
// library's function without resolving it lazily in the signal's context.
void (*const g_interrupt_all_scripts)() noexcept = &zyk::js::interrupt_all_scripts;

std::int64_t monotonic_ns() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Keeps SIGINT and SIGTERM from this thread while it lives.
class signals_held {
public:
    signals_held() noexcept
    {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGINT);
        sigaddset(&both, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &both, &m_before);
    }
    ~signals_held() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t m_before{};
};

// Runs `say` when the interruption was not said yet, with no signal's
// handler on this thread meanwhile; async-signal-safe when `say` is. False
// when it was said, or is being said on another thread.
template <typename Say>
bool say_once(const Say& say) noexcept
{
    const signals_held held;
    int expected = unsaid;
    if (!g_report.compare_exchange_strong(expected, saying)) {
        return false;
    }
    say();
    g_report.store(said);
    return true;
}

// Writes `line` to standard output whole, unless the output fails;
// async-signal-safe.
void write_out(const std::string& line) noexcept
{
    for (std::size_t at = 0; at < line.size();) {
        const ssize_t done = ::write(STDOUT_FILENO, line.data() + at, line.size() - at);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            break;
        }
        at += static_cast<std::size_t>(done);
    }
}

// The last line for `signal`, unless it was said; when another thread is
// saying it, waits for it (a moment at most). Async-signal-safe.
void write_last_line(int signal) noexcept
{
    const watch& w = the_watch();
    const std::string& line = signal == SIGINT ? w.interrupt_line : w.terminate_line;
    if (line.empty()) {
        return;
    }
    const bool written = say_once([&line] { write_out(line); });
    // Said on another thread: its line goes out whole before the process
    // ends, unless its output is held up.
    if (!written) {
        wait_while([]() noexcept { return g_report.load() == saying; }, std::chrono::seconds(1));
    }
}

// Ends the process with 128 + the first signal, after the at-signal action
// and the last line; async-signal-safe.
[[noreturn]] void end_by_force(int first) noexcept
{
    if (const auto action = the_watch().actions.at_signal) {
        action(true);
    }
    write_last_line(first);
    ::_exit(interrupted_exit_code(first));
}

extern "C" void note_interrupt(int signal)
{
    const int saved_errno = errno;
    if (int first = 0; !g_first_signal.compare_exchange_strong(first, signal)) {
        // A second signal: the program has had its chance.
        end_by_force(first);
    }
    g_first_signal_ns.store(monotonic_ns());
    // The signal is the engine's stop request's cause: one flag, read back
    // by interrupt_signal().
    zyk::request_stop(signal);
    // A script may be running (on its effect's script thread), and it looks
    // at no flag of ours: its engine ends it at the next look at the clock,
    // as if its time limit had passed, and every later run at once.
    g_interrupt_all_scripts();
    // What must not wait for any thread to run, done here.
    if (const auto action = the_watch().actions.at_signal) {
        action(false);
    }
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
    // The grace counts from the signal, however late this thread ran.
    const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_first_signal_ns.load()))
        + w.actions.grace;
    if (!w.ended && w.actions.wake) {
        w.actions.wake();
    }
    // The program's own ending is bounded too: what is left of it once it
    // has said so (the drivers' teardown, the static destructors of a
    // process that holds gigabytes) may take seconds.
    if (!w.ended_signal.wait_until(lock, deadline, [&] { return w.ended; })) {
        // Held from here on: the program's own ending cannot start meanwhile.
        if (w.actions.at_signal) {
            w.actions.at_signal(true);
        }
        std::fflush(nullptr);
        write_last_line(g_first_signal.load());
    } else {
        w.ended_signal.wait_until(lock, deadline, [] { return false; });
        std::fflush(nullptr);
    }
    ::_exit(interrupted_exit_code(g_first_signal.load()));
}

} // namespace

void install_interrupt_handlers(interrupt_actions actions)
{
    if (g_wake_fd.load() >= 0) {
        return;
    }
    watch& w = the_watch();
    if (actions.last_line) {
        w.interrupt_line = actions.last_line(SIGINT);
        w.terminate_line = actions.last_line(SIGTERM);
    }
    w.actions = std::move(actions);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        // The watcher is started, and lives, with both signals held: they
        // come to the program's other threads. Its wait is for the handler's
        // byte, and a handler run on it could only run once that wait ends
        // where a runtime defers handlers to the end of the call they came
        // in (ThreadSanitizer does, for a read it does not count as
        // blocking): the signal would then wait on its own byte.
        const signals_held held;
        std::thread(run_watcher, ends[0]).detach();
        g_wake_fd.store(ends[1]);
    }

    struct sigaction action {};
    action.sa_handler = note_interrupt;
    // No signal interrupts the handler: a second one waits for the first's
    // handler to end.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // Blocking calls go on where they were; the loops and waits look at the
    // signal often.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void end_without_teardown(int status, const std::string& line) noexcept
{
    watch& w = the_watch();
    const std::lock_guard lock(w.mutex);
    if (g_first_signal.load() != 0) {
        return;
    }
    // Held from here on: the program's own ending cannot go on meanwhile.
    if (w.actions.at_signal) {
        w.actions.at_signal(true);
    }
    std::fflush(nullptr);
    write_out(line);
    ::_exit(status);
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

void wait_while(bool (*busy)() noexcept, std::chrono::nanoseconds bound) noexcept
{
    const std::int64_t until = monotonic_ns() + bound.count();
    while (busy() && monotonic_ns() < until) {
        const timespec pause{0, 100'000};
        ::nanosleep(&pause, nullptr);
    }
}

int interrupt_signal() noexcept
{
    return zyk::stop_cause();
}

bool say_interruption(const std::function<void()>& say) noexcept
{
    return interrupted() && say_once([&say] {
        try {
            say();
        } catch (...) {
            // Nothing is left to say it with.
        }
    });
}

void set_interrupt_signal(int signal) noexcept
{
    g_report.store(unsaid);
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
