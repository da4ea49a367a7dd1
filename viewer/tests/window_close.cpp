/*
 * Opens a display connection for one call, walks the root window's direct children and sends a
 * close message to each whose recorded process id matches. The receiving program acts on the
 * message itself, so true means a message was queued, not that a window has closed. On false a
 * caller may try again later, as the window may not exist yet.
 */
#include "window_close.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zyk::viewer::test {

namespace {

// The process that owns the window, as the windowing library records it in
// _NET_WM_PID; -1 when the window has none.
long window_pid(Display* display, Window window, Atom pid_atom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
            &data)
            == Success
        && data != nullptr) {
        // Xlib returns format 32 data as an array of long, even where long has 64 bits. An absent
        // property has type None, which leaves pid at -1.
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            pid = *reinterpret_cast<const long*>(data);
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

} // namespace

bool request_window_close(pid_t pid)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    // True only looks the atom up: None means no client has named it, so no window can carry it.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    bool sent = false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (pid_atom != None
        && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            // Windows without the property give -1, so pid must be a real process id.
            if (window_pid(display, children[i], pid_atom) != pid) {
                continue;
            }
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            // With an empty mask the event goes to the client that created the window.
            if (XSendEvent(display, children[i], False, NoEventMask, &event) != 0) {
                sent = true;
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    // Closing the connection sends what is queued.
    XCloseDisplay(display);
    return sent;
}

} // namespace zyk::viewer::test
