// The input handlers as the window calls them: installed on a real window
// whose user pointer is the render thread holder, with a player that draws
// nothing.

#include "recording_effect_player.hpp"
#include "input_handlers.hpp"
#include "logger.hpp"
#include "offline_processing.hpp"
#include "picture_writer.hpp"
#include "render_thread.hpp"
#include "render_thread_holder.hpp"
#include "viewer_window.hpp"

#include <zyk/effect_player/utility.hpp>
#include <zyk/testing/temp_folder.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zyk;
using namespace zyk::viewer;
using zyk::interfaces::effect_player_playback_state;
using zyk::viewer::testing::recording_effect_player;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Wires the fixture's members together through raw pointers and then drives the handlers without
// any event polling. press and drop fetch the installed GLFW callback and call it on the test's
// own thread, so its synchronous effects can be checked on the next line.
class input_window_test : public ::testing::Test
{
protected:
    input_window_test()
    {
        holder.window = &window;
        holder.effect_player = &player;
        holder.log_sink = &log_sink;
        glfwSetWindowUserPointer(window.window(), &holder);
        set_current_viewer_window(&window);
        install_input_handlers(window.window());
    }
    ~input_window_test() override
    {
        // This runs before any member is destroyed, so the render thread is stopped while the
        // window, player and log sink the holder points to still exist. Tests that never started a
        // thread come through here too.
        holder.stop_render_thread();
        set_current_viewer_window(nullptr);
    }

    // GLFW has no getter for a callback, but its setters return the previous one. Setting null and
    // putting the result back reads the handler and leaves it installed. A failed ASSERT_NE
    // returns from this helper only; the calling test goes on.
    void press(int key, int modifiers = 0)
    {
        const GLFWkeyfun callback = glfwSetKeyCallback(window.window(), nullptr);
        glfwSetKeyCallback(window.window(), callback);
        ASSERT_NE(callback, nullptr);
        callback(window.window(), key, 0, GLFW_PRESS, modifiers);
    }

    void drop(const std::vector<std::string>& paths)
    {
        const GLFWdropfun callback = glfwSetDropCallback(window.window(), nullptr);
        glfwSetDropCallback(window.window(), callback);
        ASSERT_NE(callback, nullptr);
        // These pointers borrow the strings in `paths`, which outlive the call below.
        std::vector<const char*> raw;
        for (const auto& path : paths) {
            raw.push_back(path.c_str());
        }
        callback(window.window(), static_cast<int>(raw.size()), raw.data());
    }

    // Members are destroyed in reverse order, so the holder goes before everything it points to,
    // and the logger before the utility it was built from.
    zyk::utility utility{std::vector<std::string>{}};
    zyk::logger log_sink{utility};
    viewer_window window{"Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl};
    recording_effect_player player;
    render_thread_holder holder;
};

// Each setter returns the handler it replaces, so a null result means that none was installed. The
// handlers are gone afterwards, which is harmless since googletest builds a new fixture for each
// test.
TEST_F(input_window_test, every_handler_is_installed)
{
    GLFWwindow* w = window.window();
    EXPECT_NE(glfwSetMouseButtonCallback(w, nullptr), nullptr);
    EXPECT_NE(glfwSetKeyCallback(w, nullptr), nullptr);
    EXPECT_NE(glfwSetDropCallback(w, nullptr), nullptr);
    EXPECT_NE(glfwSetWindowIconifyCallback(w, nullptr), nullptr);
    EXPECT_NE(glfwSetScrollCallback(w, nullptr), nullptr);
    EXPECT_NE(glfwSetCharCallback(w, nullptr), nullptr);
    EXPECT_NE(glfwSetWindowFocusCallback(w, nullptr), nullptr);
    EXPECT_NE(glfwSetCursorPosCallback(w, nullptr), nullptr);
}

// Follows one pause and resume cycle. Each start is expected to create a surface and the Ctrl+P
// stop to destroy one, which gives one destroyed after the pause and two created at the end.
TEST_F(input_window_test, ctrl_p_stops_the_render_thread_and_p_starts_a_new_one)
{
    holder.start_render_thread(read_window_metrics(window.window()));
    ASSERT_NE(holder.render_thread, nullptr);

    press(GLFW_KEY_P, GLFW_MOD_CONTROL);
    EXPECT_EQ(holder.render_thread, nullptr);
    EXPECT_EQ(player.get_playback_state(), effect_player_playback_state::paused);
    EXPECT_EQ(window.title_suffix(), " (Paused)");
    EXPECT_EQ(player.recorded().surfaces_destroyed, 1);

    // Without a render thread, UI input is dropped.
    const GLFWscrollfun scroll = glfwSetScrollCallback(window.window(), nullptr);
    glfwSetScrollCallback(window.window(), scroll);
    // The check here is that the call returns although holder.render_thread is null.
    scroll(window.window(), 0.0, 1.0);

    press(GLFW_KEY_P);
    ASSERT_NE(holder.render_thread, nullptr);
    EXPECT_NE(holder.render_thread->ui_input(), nullptr);
    EXPECT_EQ(player.get_playback_state(), effect_player_playback_state::playing);
    EXPECT_EQ(window.title_suffix(), "");

    holder.stop_render_thread();
    EXPECT_EQ(player.recorded().surfaces_created.size(), 2U);
}

// Only "fx" is written to disk; "other" is never created, so of the two dropped paths just the
// first may appear among the loaded effects.
TEST_F(input_window_test, dropped_effect_folders_reach_the_effect_manager)
{
    zyk::testing::temp_folder folder;
    folder.write("fx/config.json", "{}");
    drop({(folder.path() / "fx").string(), (folder.path() / "other").string()});
    EXPECT_THAT(player.manager()->recorded().loaded, ElementsAre((folder.path() / "fx").string()));
}

// A link that points to itself cannot be resolved, and std::filesystem reports that as an error,
// whereas a missing path is an ordinary "not found" result. The exception must not leave the
// callback, as drop would then throw.
TEST_F(input_window_test, an_unreadable_drop_is_reported_and_the_callback_returns)
{
    zyk::testing::temp_folder folder;
    fs::create_symlink(folder.path() / "loop", folder.path() / "loop");
    ::testing::internal::CaptureStdout();
    drop({(folder.path() / "loop").string()});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("error: on_drop: "));
    EXPECT_THAT(out, HasSubstr("status"));
    EXPECT_TRUE(player.manager()->recorded().loaded.empty());
}

// Drops the same picture first without and then with a render thread, and tells the two apart by
// the announced result name: photo.png becomes photo_processed.png.
TEST_F(input_window_test, a_dropped_file_is_processed_on_the_render_thread_while_the_drop_waits)
{
    zyk::testing::temp_folder folder;
    const fs::path image = folder.path() / "photo.png";
    // 4 x 4 pixels of four channels, 64 bytes, each 200.
    const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
    write_picture(image, 4, 4, rgba.data());
    offline_processor processor{&player, {}, {}};
    holder.processor = &processor;
    const std::string announced = "image name: " + (folder.path() / "photo_processed.png").string();

    // No render thread, no processing.
    ::testing::internal::CaptureStdout();
    drop({image.string()});
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr(announced)));

    // The drop returns once the render thread has run the task; only the
    // first path counts.
    holder.start_render_thread(read_window_metrics(window.window()));
    ::testing::internal::CaptureStdout();
    drop({image.string(), (folder.path() / "second.png").string()});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr(announced));
    EXPECT_THAT(out, Not(HasSubstr("second")));
}

} // namespace
