#pragma once

// SIGINT and SIGTERM end the viewer within a second or two, whatever it is
// doing. The handler notes the signal as the cause of the engine's stop
// request (zyk::request_stop, which makes the engine's waits give up; the
// signal is read back from it), interrupts every script
// (zyk::js::interrupt_all_scripts),
// so that an effect's script running on the render thread ends at once, and
// wakes a watcher thread. The offline loops and waits look at the signal
// between frames, between inputs and while they wait for other threads;
// they stop, remove what they had not finished, and the
// program ends with 128 + the signal. The watcher runs the program's wake-up
// action (the window is asked to close), and when the program has not ended
// a grace time after the signal (a thread inside a step it cannot leave: a
// recognizer pass loading its networks, a long encode, a script), it runs
// the last action (stop the media tool, remove the unfinished results, say
// so) and ends the process itself. A second signal ends the program at once
// (the handler is installed for one signal only).

#include <chrono>
#include <functional>

namespace zyk::viewer {

// What the watcher does, on its own thread.
struct interrupt_actions {
    // At the first signal: wake whatever waits for the user (the window's
    // event loop). May be empty.
    std::function<void()> wake;
    // When the program has not ended in the grace time, just before the
    // process is ended with 128 + the signal. May be empty.
    std::function<void()> before_forced_exit;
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

// The signal that asked the program to stop, 0 while none did.
[[nodiscard]] int interrupt_signal() noexcept;
[[nodiscard]] inline bool interrupted() noexcept
{
    return interrupt_signal() != 0;
}

// True once per signal, for the first caller: the interruption is said by
// whoever ends the run first (the run itself, or the watcher's last action).
[[nodiscard]] bool claim_interruption_report() noexcept;

// Notes `signal` as the handler does, scripts interrupted included, without
// the watcher (0 forgets it, the engine's stop request with it, and lets
// scripts run again); for tests.
void set_interrupt_signal(int signal) noexcept;

// "SIGINT", "SIGTERM", or "a signal" for any other.
[[nodiscard]] const char* signal_name(int signal) noexcept;

// The exit status of a program the signal ended: 128 + the signal.
[[nodiscard]] inline int interrupted_exit_code(int signal) noexcept
{
    return 128 + signal;
}

} // namespace zyk::viewer
