/*
 * Turns window events into actions on the player, the render thread and the effect manager. A GLFW
 * callback goes through on_holder, which finds the window's holder, wraps it in a holder_target
 * for that one event and calls the matching on_ function inside run_logged. Those functions see
 * only the input_target interface, so they run without a window too. Scroll, character, focus and
 * cursor events take the shorter way through on_ui straight to the render thread's UI input. The
 * state shared between events lives in the holder.
 */
#include "input_handlers.hpp"

#include "imgui_input.hpp"
#include "logger.hpp"
#include "offline_processing.hpp"
#include "path_text.hpp"
#include "render_thread.hpp"
#include "render_thread_holder.hpp"
#include "viewer_window.hpp"

#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/printable.hpp>

#include <GLFW/glfw3.h>

#include <exception>
#include <iostream>
#include <string_view>
#include <system_error>

namespace zyk::viewer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view paused_suffix = "Paused";

// The modifiers are a bit mask, so Ctrl counts together with other keys too: Ctrl+Shift is 2 | 1 =
// 3, and 3 & 2 is not zero.
bool has_ctrl(int modifiers)
{
    return (modifiers & GLFW_MOD_CONTROL) != 0;
}

// Does nothing without an effect manager or a current effect. The reload goes through load_effect,
// so the reloaded url also becomes the chosen one.
void reload_current_effect(input_target& target)
{
    const auto manager = target.effect_manager();
    if (!manager) {
        return;
    }
    // An activation under way holds the effects until it ends: its reads
    // stop first.
    manager->stop_loading();
    const auto current = manager->current();
    if (!current) {
        return;
    }
    std::string url = current->url();
    // An effect without a url of its own cannot be asked for again, so the effect last chosen is
    // loaded in its place.
    if (url.empty()) {
        url = target.chosen_effect();
    }
    target.load_effect(url);
}

// Any state other than playing takes the second branch, so a player that never played is started
// as well. Pausing comes before stopping the thread, and starting the thread before playing.
void toggle_playback(input_target& target, bool stop_render_thread)
{
    if (target.playback_state() == interfaces::effect_player_playback_state::playing) {
        target.playback_pause();
        if (stop_render_thread) {
            target.stop_render_thread();
        }
        target.set_title_suffix(std::string(paused_suffix));
    } else {
        // Needed after a Ctrl+P pause, which stopped the thread; after a plain P it still runs and
        // is kept. If the start throws, playback stays paused and the title keeps its suffix.
        target.start_render_thread();
        target.playback_play();
        target.set_title_suffix({});
    }
}

// A missing file, a missing folder on the way or a name the system cannot
// take all read as "not there".
bool is_not_found(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
        || error == std::errc::filename_too_long;
}

// The path's file type; a failure other than "not found" raises the standard
// "status" error.
fs::file_type file_type_of(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && !is_not_found(error)) {
        throw fs::filesystem_error("status", path, error);
    }
    // An error that gets this far is one of the "not there" kinds. It is mapped by hand because
    // status reports not_found for a missing path but not for a name that is too long.
    return error ? fs::file_type::not_found : status.type();
}

// An empty name must be refused: folder / "" is the folder itself, which exists, so every folder
// would seem to hold it. A failed look counts as "no entry" and does not throw.
bool holds_entry(const fs::path& folder, const fs::path& name)
{
    std::error_code error;
    return !name.empty() && fs::exists(folder / name, error);
}

// Made on first use, which is inside report_failure's try block, so a failure to create the logger
// is swallowed there.
severity_logger& input_logger()
{
    static severity_logger logger = make_severity_logger("viewer_input");
    return logger;
}

// Standard output comes first, so the failure is still shown when logging throws. Only the printed
// text passes through printable; the log gets it as it came.
void report_failure(const char* handler, const char* failure) noexcept
{
    try {
        std::cout << "error: " << handler << ": " << printable(failure) << std::endl;
        ZYK_LOG_ERROR(input_logger()) << handler << ": " << failure;
    } catch (...) {
        // Nothing is left to report with.
    }
}

// The handlers' view of the window's holder.
class holder_target final : public input_target
{
public:
    explicit holder_target(render_thread_holder& holder) : m_holder(holder) {}

    interfaces::effect_player_playback_state playback_state() override
    {
        return player().get_playback_state();
    }
    void playback_play() override { player().playback_play(); }
    void playback_pause() override { player().playback_pause(); }
    std::shared_ptr<interfaces::effect_manager> effect_manager() override { return player().effect_manager(); }
    void load_effect(const std::string& url) override
    {
        // Stored before the load is asked for, so the choice stays even if the request throws.
        // Callers check that there is an effect manager first, as it is dereferenced here
        // unchecked.
        m_holder.chosen_effect = url;
        player().effect_manager()->load_async(url);
    }
    std::string chosen_effect() override { return m_holder.chosen_effect; }
    void start_render_thread() override
    {
        m_holder.start_render_thread(read_window_metrics(m_holder.window->window()));
    }
    void stop_render_thread() override { m_holder.stop_render_thread(); }
    void set_title_suffix(const std::string& suffix) override { m_holder.window->set_title_suffix(suffix); }
    void serialize_frame_data() override { viewer::serialize_frame_data(player()); }
    void start_offline_processing(const fs::path& path) override
    {
        // The drop waits here for the render thread; its failures were
        // printed as they happened.
        const std::shared_ptr<render_thread> thread = m_holder.render_thread;
        if (m_holder.processor == nullptr) {
            return;
        }
        // The local shared_ptr keeps the render thread object alive until this call returns, even
        // if the holder lets go of it meanwhile.
        [[maybe_unused]] const offline_result result =
            viewer::start_offline_processing(*m_holder.processor, thread.get(), path, {});
    }
    imgui_input* ui_input() override
    {
        return m_holder.render_thread ? m_holder.render_thread->ui_input() : nullptr;
    }

private:
    interfaces::effect_player& player()
    {
        ZYK_ASSERT(m_holder.effect_player != nullptr);
        return *m_holder.effect_player;
    }

    render_thread_holder& m_holder;
};

// Runs a handler on the holder of the window; nothing happens before the
// holder is set.
template <typename F>
void on_holder(GLFWwindow* window, const char* handler, F&& body)
{
    // The holder lookup runs inside run_logged as well, so no exception from it can unwind through
    // GLFW's C code.
    run_logged(handler, [&] {
        if (render_thread_holder* holder = holder_of(window)) {
            holder_target target(*holder);
            body(target);
        }
    });
}

// Forwards to the running render thread's UI input; dropped while none runs.
template <typename F>
void on_ui(GLFWwindow* window, const char* handler, F&& body)
{
    on_holder(window, handler, [&](input_target& target) {
        if (imgui_input* ui = target.ui_input()) {
            body(*ui);
        }
    });
}

void mouse_button_callback(GLFWwindow* window, int button, int action, int modifiers)
{
    on_holder(window, "on_mouse_button",
        [&](input_target& target) { on_mouse_button(target, button, action, modifiers); });
}

void key_callback(GLFWwindow* window, int key, int scancode, int action, int modifiers)
{
    on_holder(window, "on_key", [&](input_target& target) { on_key(target, key, scancode, action, modifiers); });
}

void drop_callback(GLFWwindow* window, int count, const char** paths)
{
    on_holder(window, "on_drop", [&](input_target& target) { on_drop(target, count, paths); });
}

void iconify_callback(GLFWwindow* window, int iconified)
{
    on_holder(window, "on_iconify", [&](input_target& target) { on_iconify(target, iconified); });
}

void scroll_callback(GLFWwindow* window, double x, double y)
{
    on_ui(window, "scroll_callback", [&](imgui_input& ui) { ui.scroll_callback(window, x, y); });
}

void char_callback(GLFWwindow* window, unsigned int code_point)
{
    on_ui(window, "char_callback", [&](imgui_input& ui) { ui.char_callback(window, code_point); });
}

void focus_callback(GLFWwindow* window, int focused)
{
    on_ui(window, "is_focused_callback", [&](imgui_input& ui) { ui.is_focused_callback(focused == GLFW_TRUE); });
}

void cursor_pos_callback(GLFWwindow* window, double x, double y)
{
    on_ui(window, "cursor_pos_callback", [&](imgui_input& ui) { ui.cursor_pos_callback(window, x, y); });
}

} // namespace

// GLFW keeps one callback of each kind per window, so these replace earlier ones. The UI input
// gets keys and mouse buttons only because on_key and on_mouse_button pass them on.
void install_input_handlers(GLFWwindow* window)
{
    glfwSetMouseButtonCallback(window, mouse_button_callback);
    glfwSetKeyCallback(window, key_callback);
    glfwSetDropCallback(window, drop_callback);
    glfwSetWindowIconifyCallback(window, iconify_callback);
    glfwSetScrollCallback(window, scroll_callback);
    glfwSetCharCallback(window, char_callback);
    glfwSetWindowFocusCallback(window, focus_callback);
    glfwSetCursorPosCallback(window, cursor_pos_callback);
}

void on_key(input_target& target, int key, int scancode, int action, int modifiers)
{
    // The UI sees presses, repeats and releases, before the viewer's own shortcuts act. The window
    // argument is null, since an input_target has none to give.
    if (imgui_input* ui = target.ui_input()) {
        ui->key_callback(nullptr, key, scancode, action, modifiers);
    }
    // Repeats stop here too, so holding P down toggles playback once instead of flickering.
    if (action != GLFW_PRESS) {
        return;
    }
    if (key == GLFW_KEY_R) {
        if (has_ctrl(modifiers)) {
            target.serialize_frame_data();
        } else {
            reload_current_effect(target);
        }
    } else if (key == GLFW_KEY_P) {
        toggle_playback(target, has_ctrl(modifiers));
    }
}

void on_mouse_button(input_target& target, int button, int action, int /*modifiers*/)
{
    if (imgui_input* ui = target.ui_input()) {
        ui->mouse_button_callback(nullptr, button, action);
    }
    // Acts on the release, so one click reloads once however long the button is held.
    if (button == GLFW_MOUSE_BUTTON_MIDDLE && action != GLFW_PRESS) {
        reload_current_effect(target);
    }
}

void on_iconify(input_target& target, int iconified)
{
    if (iconified == GLFW_TRUE) {
        target.playback_pause();
    } else {
        target.playback_play();
    }
}

std::optional<fs::path> dropped_effect_path(const fs::path& path)
{
    if (file_type_of(path) != fs::file_type::directory) {
        return std::nullopt;
    }
    // A folder given with a trailing separator is still named by its last
    // component.
    const fs::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
    // The entry named like the folder wins over config.json when both exist. Dropping /fx/hat/
    // gives the name "hat": if /fx/hat/hat exists, that is the effect, else /fx/hat itself when it
    // holds config.json.
    if (holds_entry(path, name)) {
        return path / name;
    }
    if (holds_entry(path, "config.json")) {
        return path;
    }
    return std::nullopt;
}

void on_drop(input_target& target, int count, const char** paths)
{
    if (count < 1 || paths == nullptr || paths[0] == nullptr || paths[0][0] == '\0') {
        return;
    }
    const fs::path path = path_from_utf8(paths[0]);
    if (const auto effect = dropped_effect_path(path)) {
        // An effect dropped while there is no effect manager is ignored; it does not fall through
        // to offline processing.
        if (target.effect_manager()) {
            target.load_effect(path_to_utf8(*effect));
        }
        return;
    }
    // Plain files, folders that are no effect and paths that do not exist all end up here.
    target.start_offline_processing(path);
}

// Being noexcept, an exception that got out would end the program; both catch blocks hand over to
// report_failure, which lets none through.
void run_logged(const char* handler, const std::function<void()>& body) noexcept
{
    try {
        body();
    } catch (const std::exception& e) {
        report_failure(handler, e.what());
    } catch (...) {
        report_failure(handler, "unknown error");
    }
}

} // namespace zyk::viewer
