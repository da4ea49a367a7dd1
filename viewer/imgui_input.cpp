/*
 * Turns window events into tasks that update input state on the render queue. Keys and characters
 * go straight into the context's ImGuiIO, while cursor, buttons, wheel, focus and window size land
 * in members that the render thread reads through the getters. The constructor comes first and
 * works on the context directly, without the queue. The tasks capture this, so the object must
 * outlive those still queued.
 */
#include "imgui_input.hpp"

#include <zyk/async/schedulers.hpp>
#include <zyk/async/task.hpp>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <utility>

namespace zyk::viewer {

namespace {

// Taken from the array itself, so the bounds check in key_callback follows the Dear ImGui headers
// in use.
constexpr int key_table_size = static_cast<int>(sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]));

const char* get_clipboard(void* window)
{
    // GLFW owns the returned string, so the caller must not free it. The window pointer is the
    // ClipboardUserData set in the constructor.
    return glfwGetClipboardString(static_cast<GLFWwindow*>(window));
}

void set_clipboard(void* window, const char* text)
{
    glfwSetClipboardString(static_cast<GLFWwindow*>(window), text);
}

bool either_down(const ImGuiIO& io, int left, int right)
{
    return io.KeysDown[left] || io.KeysDown[right];
}

} // namespace

imgui_input::imgui_input(async::fifo_scheduler& render_queue, GLFWwindow* window, ImGuiContext* context,
    const window_metrics& metrics)
    : m_render_queue(render_queue)
    , m_window(window)
    , m_context(context)
    , m_focused(metrics.focused)
    , m_window_width(metrics.window_width)
    , m_window_height(metrics.window_height)
    , m_framebuffer_width(std::max(metrics.framebuffer_width, 1))
    , m_framebuffer_height(std::max(metrics.framebuffer_height, 1))
{
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    // KeyMap gives, for each Dear ImGui key, its index in KeysDown. key_callback stores under GLFW
    // key codes, so the values here must be GLFW codes too.
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
    io.SetClipboardTextFn = set_clipboard;
    io.GetClipboardTextFn = get_clipboard;
    io.ClipboardUserData = m_window;
}

template <typename F>
void imgui_input::post(F&& task)
{
    // Nobody waits for the task: dropping its handle leaves it queued.
    async::spawn(m_render_queue, std::forward<F>(task));
}

void imgui_input::char_callback(GLFWwindow* /*window*/, unsigned int code_point)
{
    post([this, code_point] {
        // GetIO works on the current context, so each task that uses it selects its own context
        // first.
        ImGui::SetCurrentContext(m_context);
        if (code_point > 0 && code_point <= 0xFFFF) {
            ImGui::GetIO().AddInputCharacter(code_point);
        }
    });
}

void imgui_input::cursor_pos_callback(GLFWwindow* /*window*/, double x, double y)
{
    // Both coordinates change in one task, so the render thread does not see a new x with an old
    // y.
    post([this, x, y] {
        m_cursor_x = x;
        m_cursor_y = y;
    });
}

void imgui_input::is_focused_callback(bool focused)
{
    post([this, focused] { m_focused = focused; });
}

void imgui_input::key_callback(GLFWwindow* /*window*/, int key, int /*scancode*/, int action, int /*modifiers*/)
{
    post([this, key, action] {
        ImGui::SetCurrentContext(m_context);
        ImGuiIO& io = ImGui::GetIO();
        // GLFW reports keys it does not know as -1, which would index before the table.
        if (key >= 0 && key < key_table_size) {
            if (action == GLFW_PRESS) {
                io.KeysDown[key] = true;
            } else if (action == GLFW_RELEASE) {
                io.KeysDown[key] = false;
            }
        }
        // Derived from the table after each key event, not from the event's modifiers: with both
        // Ctrl keys held, releasing the left one leaves KeyCtrl true because the right is still
        // down.
        io.KeyCtrl = either_down(io, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
        io.KeyShift = either_down(io, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
        io.KeyAlt = either_down(io, GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
        io.KeySuper = either_down(io, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
    });
}

void imgui_input::mouse_button_callback(GLFWwindow* /*window*/, int button, int action)
{
    post([this, button, action] {
        // GLFW numbers left, right and middle 0, 1 and 2; side buttons start at 3 and would
        // overrun the array.
        if (button < 0 || button > 2) {
            return;
        }
        if (action == GLFW_PRESS) {
            m_mouse_pressed[button] = true;
        } else if (action == GLFW_RELEASE) {
            m_mouse_pressed[button] = false;
        }
    });
}

void imgui_input::scroll_callback(GLFWwindow* /*window*/, double /*x*/, double y)
{
    // A running total that this class does not reset: offsets 1 and then -0.5 leave 0.5.
    post([this, y] { m_mouse_wheel += static_cast<float>(y); });
}

void imgui_input::window_size_callback(int width, int height)
{
    post([this, width, height] {
        m_window_width = width;
        m_window_height = height;
    });
}

bool imgui_input::mouse_pressed(int button) const
{
    // The range is tested before the array is read, so an unknown button counts as not pressed.
    return button >= 0 && button <= 2 && m_mouse_pressed[button];
}

} // namespace zyk::viewer
