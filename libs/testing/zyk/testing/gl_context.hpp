#pragma once

// One hidden window with an OpenGL 4.3 core context per test process.
//
// The window is created on first use; each call of `gl_context::current()`
// makes its context current on the calling thread. At the end of the test
// program (a GoogleTest environment's tear-down) the window goes and the
// windowing library ends, so that the driver's threads have ended before the
// leak check runs at exit. Tests that use it are declared with
// `zyk_test(... NEEDS_DISPLAY)`: they need the X display that scripts/test.sh
// starts.

namespace zyk::testing {

class gl_context {
public:
    // Creates the context on the first call (std::runtime_error with the
    // windowing library's reason when that fails) and makes it current on
    // the calling thread.
    static gl_context& current();

    // The windowing library's entry-point lookup for the current context;
    // pass it to the OpenGL loader.
    static void* proc_address(const char* name);

    // Detaches the context from the calling thread, so another thread can
    // make it current.
    void release();

    // Destroys the window and its context and ends the windowing library, as
    // the tear-down does; a later `current()` makes a new one. No other
    // thread may still have the context current.
    static void shut_down();

    // Resizes the hidden window; its default framebuffer follows.
    void set_size(int width, int height);
    [[nodiscard]] int framebuffer_width() const;
    [[nodiscard]] int framebuffer_height() const;

    // The GLFWwindow*, for tests that need the windowing library directly.
    [[nodiscard]] void* native_window() const { return m_window; }

    gl_context(const gl_context&) = delete;
    gl_context& operator=(const gl_context&) = delete;

private:
    gl_context();
    ~gl_context();

    void* m_window = nullptr;
};

} // namespace zyk::testing
