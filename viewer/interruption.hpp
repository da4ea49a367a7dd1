#pragma once

// SIGINT and SIGTERM during offline processing (-p): the handler notes the
// signal and interrupts every script (zyk::js::interrupt_all_scripts), so
// that an effect's script running on the render thread ends at once; the
// processing loops look at the signal between frames and between inputs,
// stop, and remove what they had not finished. A second signal ends the
// program at once (the handler is installed for one signal only).

namespace zyk::viewer {

// Installs the handler for SIGINT and SIGTERM.
void install_interrupt_handlers();

// The signal that asked the program to stop, 0 while none did.
[[nodiscard]] int interrupt_signal() noexcept;
[[nodiscard]] inline bool interrupted() noexcept
{
    return interrupt_signal() != 0;
}

// Notes `signal` as the handler does, scripts interrupted included (0
// forgets it and lets scripts run again); for tests.
void set_interrupt_signal(int signal) noexcept;

// "SIGINT", "SIGTERM", or "a signal" for any other.
[[nodiscard]] const char* signal_name(int signal) noexcept;

// The exit status of a program the signal ended: 128 + the signal.
[[nodiscard]] inline int interrupted_exit_code(int signal) noexcept
{
    return 128 + signal;
}

} // namespace zyk::viewer
