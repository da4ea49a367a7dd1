#pragma once

// The viewer's reactions to keys, mouse buttons, iconification and dropped
// paths. GLFW calls them on the main thread; an exception never leaves a
// callback: it is printed and logged, and the program goes on.
//   P: pause or play; Ctrl+P: also stops the render thread when pausing
//   R, middle button: reload the current effect (or the chosen one when the
//                camera effect stands in for it); Ctrl+R: recording on or off
//   iconify: pause (restore plays); drop: an effect folder is loaded, anything
//                else processed offline

#include <zyk/effect_player/interfaces/effect_manager.hpp>
#include <zyk/effect_player/interfaces/effect_player.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct GLFWwindow;

namespace zyk::viewer {

class imgui_input;

// What the handlers act on: in the program the window's render thread holder,
// in tests a stand-in.
class input_target
{
public:
    virtual ~input_target() = default;

    [[nodiscard]] virtual interfaces::effect_player_playback_state playback_state() = 0;
    virtual void playback_play() = 0;
    virtual void playback_pause() = 0;
    [[nodiscard]] virtual std::shared_ptr<interfaces::effect_manager> effect_manager() = 0;
    // Asks the player for the effect (shown from the next draw on) and keeps
    // it as the chosen one.
    virtual void load_effect(const std::string& url) = 0;
    // The effect last chosen: the one -e named, dropped or reloaded; empty
    // for none.
    [[nodiscard]] virtual std::string chosen_effect() = 0;
    // Starts a render thread on the window's current metrics unless one runs.
    virtual void start_render_thread() = 0;
    virtual void stop_render_thread() = 0;
    virtual void set_title_suffix(const std::string& suffix) = 0;
    // Starts frame-data recording, or stops the running one.
    virtual void serialize_frame_data() = 0;
    // Processes a file or folder on the render thread and returns when it
    // has ended; nothing happens while no render thread runs.
    virtual void start_offline_processing(const std::filesystem::path& path) = 0;
    // The running render thread's UI input, null while none runs.
    [[nodiscard]] virtual imgui_input* ui_input() = 0;
};

void on_key(input_target& target, int key, int scancode, int action, int modifiers);
void on_mouse_button(input_target& target, int button, int action, int modifiers);
void on_iconify(input_target& target, int iconified);
// Only the first path counts. Raises std::filesystem::filesystem_error
// ("status") when the path's status cannot be read for another reason than
// its absence.
void on_drop(input_target& target, int count, const char** paths);

// The effect a dropped path names, or nothing for a path to process offline.
// A folder is an effect when it holds "config.json" or an entry named like
// itself; in the second case that entry is the effect. Raises like on_drop.
[[nodiscard]] std::optional<std::filesystem::path> dropped_effect_path(const std::filesystem::path& path);

// Installs the handlers on the window, whose user pointer is the
// render_thread_holder, in this order: mouse button, key, drop, iconify,
// scroll, character, focus, cursor position. The last four only reach the
// running render thread's UI input.
void install_input_handlers(GLFWwindow* window);

// Runs a handler's body; an exception is written to standard output as
// "error: " + handler + ": " + its text and logged, never passed on.
void run_logged(const char* handler, const std::function<void()>& body) noexcept;

} // namespace zyk::viewer
