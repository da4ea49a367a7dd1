#pragma once

// Hands keyboard, mouse, scroll, character, focus and size input from the
// main thread to the render thread's Dear ImGui context. Every operation
// posts one task with copies of its arguments to the render thread's task
// queue, so only the render thread touches the context and the stored state.

#include "viewer_window.hpp"

struct GLFWwindow;
struct ImGuiContext;

namespace zyk::viewer {

class imgui_input
{
public:
    // Makes the context current and sets up its key map and clipboard (the
    // window's clipboard through GLFW). Framebuffer sizes below 1 become 1.
    imgui_input(async::fifo_scheduler& render_queue, GLFWwindow* window, ImGuiContext* context,
        const window_metrics& metrics);
    imgui_input(const imgui_input&) = delete;
    imgui_input& operator=(const imgui_input&) = delete;

    // Code points 1 to 0xFFFF become input characters; others are dropped.
    void char_callback(GLFWwindow* window, unsigned int code_point);
    void cursor_pos_callback(GLFWwindow* window, double x, double y);
    void is_focused_callback(bool focused);
    // Press marks the key down, release marks it up, repeat changes nothing;
    // keys outside the context's key table are ignored. The modifier states
    // follow the left and right keys of each pair.
    void key_callback(GLFWwindow* window, int key, int scancode, int action, int modifiers);
    // Left, right and middle only.
    void mouse_button_callback(GLFWwindow* window, int button, int action);
    // The vertical offset adds to the wheel; the horizontal one is dropped.
    void scroll_callback(GLFWwindow* window, double x, double y);
    void window_size_callback(int width, int height);

    // The stored state; read on the render thread.
    [[nodiscard]] bool mouse_pressed(int button) const;
    [[nodiscard]] float mouse_wheel() const { return m_mouse_wheel; }
    [[nodiscard]] bool focused() const { return m_focused; }
    [[nodiscard]] int window_width() const { return m_window_width; }
    [[nodiscard]] int window_height() const { return m_window_height; }
    [[nodiscard]] int framebuffer_width() const { return m_framebuffer_width; }
    [[nodiscard]] int framebuffer_height() const { return m_framebuffer_height; }
    [[nodiscard]] double cursor_x() const { return m_cursor_x; }
    [[nodiscard]] double cursor_y() const { return m_cursor_y; }

private:
    template <typename F>
    void post(F&& task);

    async::fifo_scheduler& m_render_queue;
    GLFWwindow* m_window;
    ImGuiContext* m_context;
    bool m_mouse_pressed[3] = {false, false, false};
    float m_mouse_wheel = 0.0F;
    bool m_focused;
    int m_window_width;
    int m_window_height;
    int m_framebuffer_width;
    int m_framebuffer_height;
    double m_cursor_x = 0.0;
    double m_cursor_y = 0.0;
};

} // namespace zyk::viewer
