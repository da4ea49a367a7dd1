#pragma once

// SIGINT and SIGTERM end the viewer within its grace time, whatever it is
// doing and however little it runs: the handler requests the engine's stop,
// interrupts every script and runs the program's at-signal action at once;
// a watcher thread wakes the window and, when the program has not ended by
// the grace time, ends the process itself. A second signal ends it at once.
// Either forced ending runs the action again, writes the program's last line
// unless it was said, and exits with 128 + the first signal.
// docs/architecture.md ("Signals and partial results") tells the rest.

#include <chrono>
#include <functional>
#include <string>

namespace zyk::viewer {

// What the handler and the watcher do.
struct interrupt_actions {
    // At the first signal, on the watcher: wake whatever waits for the user
    // (the window's event loop). May be empty.
    std::function<void()> wake;
    // Async-signal-safe; null for none. Run by the handler at the first
    // signal (`ending` false), and before the process is ended by force
    // (true): by the watcher at the grace time, or by a second signal.
    void (*at_signal)(bool ending) noexcept = nullptr;
    // The line that says the program was interrupted by the signal, written
    // when the process is ended by force and nobody said it yet (see
    // say_interruption). Made once, at the installation.
    std::function<std::string(int signal)> last_line;
    // How long the program has to end by itself after the signal.
    std::chrono::milliseconds grace{1000};
};

// Installs the handler for SIGINT and SIGTERM and starts the watcher.
// Installed once; a second call changes nothing.
void install_interrupt_handlers(interrupt_actions actions = {});

// The program is ending by itself: no action of the watcher runs from now
// on. After a signal, the process is still ended the grace time after it
// when what is left of the ending has not ended it by then.
void end_interrupt_watch() noexcept;

// Ends the process with `status` at once, without the rest of its
// teardown, after the at-signal action (no unfinished result is left) and
// `line` on standard output; unless a signal came, whose watcher ends the
// process by its own grace time: it then returns.
void end_without_teardown(int status, const std::string& line) noexcept;

// The signal that asked the program to stop, 0 while none did.
[[nodiscard]] int interrupt_signal() noexcept;
[[nodiscard]] inline bool interrupted() noexcept
{
    return interrupt_signal() != 0;
}

// Runs `say` (which writes the run's line, and whose failure is passed
// over) once per signal, for the first caller, and returns whether it ran:
// the interruption is said by whoever ends the run first (the run itself, or
// the forced ending). A forced ending while the run says it waits for its
// line (a moment at most).
bool say_interruption(const std::function<void()>& say) noexcept;

// Notes `signal` as the handler does, scripts interrupted included, without
// the watcher or the at-signal action (0 forgets it, the engine's stop
// request with it, and lets scripts run again); for tests.
void set_interrupt_signal(int signal) noexcept;

// Waits while `busy()` holds (another thread finishing what a forced ending
// needs), `bound` at most; async-signal-safe.
void wait_while(bool (*busy)() noexcept, std::chrono::nanoseconds bound) noexcept;

// "SIGINT", "SIGTERM", or "a signal" for any other.
[[nodiscard]] const char* signal_name(int signal) noexcept;

// The exit status of a program the signal ended: 128 + the signal.
[[nodiscard]] inline int interrupted_exit_code(int signal) noexcept
{
    return 128 + signal;
}

} // namespace zyk::viewer
