/*
 * Creates and releases the render thread through one shared pointer, which also tells whether a
 * thread already exists.
 */
#include "render_thread_holder.hpp"

#include <GLFW/glfw3.h>

namespace zyk::viewer {

void render_thread_holder::start_render_thread(const window_metrics& metrics)
{
    if (render_thread) {
        return;
    }
    // window, effect_player and log_sink are dereferenced here, so they must be set before the
    // first start.
    render_thread = std::make_shared<zyk::viewer::render_thread>(
        window->window(), *effect_player, metrics, *log_sink, frame_source);
}

void render_thread_holder::stop_render_thread()
{
    // Gives up only this holder's share; another copy of the pointer would keep the object alive.
    render_thread.reset();
}

render_thread_holder* holder_of(GLFWwindow* window)
{
    return static_cast<render_thread_holder*>(glfwGetWindowUserPointer(window));
}

} // namespace zyk::viewer
