#pragma once

// Closing another program's window on the X display the way a user does.

#include <sys/types.h>

namespace zyk::viewer::test {

// Sends every top-level window of the process `pid` the window manager's
// close request (WM_DELETE_WINDOW), as a click on its close button does.
// Returns whether a window of that process was found.
bool request_window_close(pid_t pid);

} // namespace zyk::viewer::test
