// The window, the main loop, the render thread and the frame-data toggle,
// under a display, with a player that draws nothing.

#include "recording_effect_player.hpp"
#include "camera_frame_callback.hpp"
#include "logger.hpp"
#include "render_thread.hpp"
#include "render_thread_holder.hpp"
#include "viewer_window.hpp"

#include <zyk/effect_player/utility.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/resource_manager.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zyk/async/task.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace zyk;
using namespace zyk::viewer;
using zyk::viewer::testing::recording_effect_player;

// Waits until the condition holds; false when it never did within a generous
// bound (the tests fail on a hang, they do not measure time).
bool eventually(const std::function<bool()>& condition)
{
    // 2000 turns of 5 ms make a bound of about 10 seconds. The condition runs on the calling
    // thread and may run many times, so it has to bear repetition.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so that a condition met during it still counts.
    return condition();
}

class viewer_window_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The back end belongs to the whole process. It is set to the one the windows in these
        // tests are created with, and TearDown puts the old one back.
        m_saved_backend = get_render_backend_type();
        set_render_backend_type(static_cast<std::int32_t>(interfaces::render_backend_type::opengl));
    }
    void TearDown() override
    {
        // The windows are locals of the test bodies and are gone by now, so the pointer to the
        // current one must not stay behind.
        set_current_viewer_window(nullptr);
        set_render_backend_type(m_saved_backend);
    }

    // Whether the log sink's history holds the message (read it only while
    // no render thread runs).
    [[nodiscard]] bool in_history(const std::string& message) const
    {
        const auto& history = m_log_sink.history();
        return std::any_of(history.begin(), history.end(), [&](const auto& r) { return r.message == message; });
    }

    // Declared before the sink, which is built on it and has to be destroyed first.
    zyk::utility m_utility{std::vector<std::string>{}};
    zyk::logger m_log_sink{m_utility};
    // The initial value is replaced by SetUp before a test body runs.
    std::int32_t m_saved_backend = 1;
};

TEST_F(viewer_window_test, the_window_starts_hidden_and_is_fitted_and_shown_by_the_first_frame)
{
    ::testing::internal::CaptureStdout();
    // The constructor prints the GLFW and OpenGL lines, so the capture has to be opened before it.
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    const std::string start_up = ::testing::internal::GetCapturedStdout();
    for (const char* line : {"GLFW version: ", "GLFW raw timer frequency: ", "GL_VERSION: ", "GL_VENDOR: ",
             "GL_RENDERER: ", "GL_SHADING_LANGUAGE_VERSION: "}) {
        EXPECT_THAT(start_up, ::testing::HasSubstr(line));
    }

    // Until a frame has come the right size is unknown, so the window waits unseen with a size of
    // 1 by 1.
    EXPECT_EQ(glfwGetWindowAttrib(window.window(), GLFW_VISIBLE), 0);
    const window_metrics hidden = read_window_metrics(window.window());
    EXPECT_EQ(hidden.window_width, 1);
    EXPECT_EQ(hidden.window_height, 1);

    // The frame source's thread asks; the main thread fits.
    std::thread frame_thread([&window] { window.post_to_main_thread(1280, 720); });
    frame_thread.join();
    // The request has only been queued: the other thread has finished, and the window is still
    // hidden until the main thread runs its tasks.
    EXPECT_EQ(glfwGetWindowAttrib(window.window(), GLFW_VISIBLE), 0);

    ::testing::internal::CaptureStdout();
    window.run_main_thread_tasks();
    const std::string fitting = ::testing::internal::GetCapturedStdout();

    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(fitting, "ScreenSize: " + std::to_string(mode->width) + "x" + std::to_string(mode->height) + "\n");
    EXPECT_EQ(glfwGetWindowAttrib(window.window(), GLFW_VISIBLE), 1);

    const window_placement expected = fit_window(
        static_cast<float>(mode->width), static_cast<float>(mode->height), 1280, 720, 1.0F);
    // The window system may apply the new size some time after the call. The events are polled in
    // each turn, since GLFW takes in such changes only there, and that has to happen on the main
    // thread.
    EXPECT_TRUE(eventually([&] {
        glfwPollEvents();
        const window_metrics shown = read_window_metrics(window.window());
        return shown.window_width == expected.width && shown.window_height == expected.height;
    }));
}

TEST_F(viewer_window_test, camera_frames_reach_the_player_with_pixels_of_their_own_and_the_first_sizes_the_window)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    auto player = std::make_shared<recording_effect_player>();
    const camera_frame_callback callback(player, window);

    // The camera hands out one reused buffer, valid only during the call.
    std::vector<std::uint8_t> buffer(64 * 48 * 3, 7);
    const image_format format(64, 48, camera_orientation::deg_0, true);
    // The frames come from a thread of their own, as they would from a camera, so the callback
    // must not touch the window directly.
    std::thread camera([&] {
        callback(full_image_t(bpc8_image_t(format, color_plane_weak(buffer.data()), interfaces::pixel_format::bgr)));
        // Overwriting the buffer between the calls is the real test: a callback that kept the
        // pointer would show the first frame with the bytes of a later one.
        std::fill(buffer.begin(), buffer.end(), 9);
        callback(full_image_t(bpc8_image_t(format, color_plane_weak(buffer.data()), interfaces::pixel_format::bgr)));
        std::fill(buffer.begin(), buffer.end(), 0);
    });
    camera.join();

    // Read after the join, when both frames have been handed over and the buffer has been set to
    // 0.
    const auto pushed = player->recorded().pushed_pictures;
    ASSERT_EQ(pushed.size(), 2U);
    for (const auto& [pushed_format, plane] : pushed) {
        EXPECT_EQ(pushed_format.width, 64U);
        EXPECT_EQ(pushed_format.height, 48U);
        EXPECT_TRUE(pushed_format.require_mirroring);
        // A different address shows that the plane was copied and does not lean on the camera's
        // buffer.
        EXPECT_NE(plane.get(), buffer.data());
    }
    EXPECT_EQ(std::vector<std::uint8_t>(pushed[0].second.get(), pushed[0].second.get() + buffer.size()),
        std::vector<std::uint8_t>(buffer.size(), 7));
    EXPECT_EQ(std::vector<std::uint8_t>(pushed[1].second.get(), pushed[1].second.get() + buffer.size()),
        std::vector<std::uint8_t>(buffer.size(), 9));

    // Only the first frame asks for the fitting.
    EXPECT_EQ(glfwGetWindowAttrib(window.window(), GLFW_VISIBLE), 0);
    ::testing::internal::CaptureStdout();
    // Two frames have been pushed by now, so a second request for the fitting would be run here
    // too and print its own line.
    window.run_main_thread_tasks();
    const std::string fitting = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(glfwGetWindowAttrib(window.window(), GLFW_VISIBLE), 1);
    std::size_t fittings = 0;
    // Counts how often the line occurs; the search goes on one character behind the last find
    // until none is left.
    for (std::size_t at = fitting.find("ScreenSize: "); at != std::string::npos; at = fitting.find("ScreenSize: ", at + 1)) {
        ++fittings;
    }
    EXPECT_EQ(fittings, 1U);
}

TEST_F(viewer_window_test, the_completed_autotest_ends_the_main_loop)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    // The completion event carries no window, so the listener finds the one to close through this
    // pointer.
    set_current_viewer_window(&window);
    // The render side ends the autotest once the main loop has fitted the
    // window (its new size reaches the main thread's events): sent at once,
    // the end could come before the loop's first turn, which then never runs
    // the fitting.
    static std::atomic<bool> s_resized;
    // The flag is static because a GLFW callback is a plain function pointer and the lambda cannot
    // capture. It is therefore reset here, in case the test runs again in the same process.
    s_resized = false;
    glfwSetWindowSizeCallback(window.window(), [](GLFWwindow*, int, int) { s_resized = true; });
    // The waiting is done on this thread because main_loop occupies the test's own thread until
    // the window is to close. The size event that sets the flag is handled by that loop.
    std::thread render_side([&window] {
        window.post_to_main_thread(640, 480);
        EXPECT_TRUE(eventually([] { return s_resized.load(); }));
        shared_test_listener()->on_effect_event("autotest_completed", {});
    });
    // Returns only once the close has been asked for, so a lost completion event would hang the
    // test here.
    main_loop(window);
    render_side.join();
    EXPECT_EQ(glfwWindowShouldClose(window.window()), 1);
    EXPECT_EQ(glfwGetWindowAttrib(window.window(), GLFW_VISIBLE), 1);
}

TEST_F(viewer_window_test, glfw_errors_are_printed_with_their_names)
{
    {
        // Created and destroyed at once: the constructor installs the error callback, and the
        // destructor terminates GLFW.
        viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    }
    // GLFW is terminated with the window; its error callback stays.
    ::testing::internal::CaptureStdout();
    // Without initialisation GLFW returns null from this call and reports the error
    // GLFW_NOT_INITIALIZED, whose value 0x10001 is 65537 in decimal.
    EXPECT_EQ(glfwGetPrimaryMonitor(), nullptr);
    // The expression has to match the whole output. GLFW's own description is left open, as its
    // wording can differ between versions.
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
        ::testing::MatchesRegex("GLFW Error \\(65537 - Not initialized\\): .+\n"));
}

TEST_F(viewer_window_test, titles_carry_the_suffix_in_brackets)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    // The leading space and the brackets belong to the stored suffix, so it can be put straight
    // behind the title. An empty text gives no suffix at all, not an empty pair of brackets.
    window.set_title_suffix("Paused");
    EXPECT_EQ(window.title_suffix(), " (Paused)");
    window.set_title_suffix("");
    EXPECT_EQ(window.title_suffix(), "");
}

TEST_F(viewer_window_test, the_render_thread_owns_the_surface_and_draws_until_stopped)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    recording_effect_player player;
    player.set_draw_result(1);
    // Window sizes are read on the main thread, where GLFW demands it, and handed to the render
    // thread as values.
    const window_metrics metrics = read_window_metrics(window.window());

    std::thread::id task_thread;
    {
        // The block bounds the life of the thread: leaving it stops the thread, which destroys the
        // surface. The counts and the log history are read only after that.
        render_thread thread(window.window(), player, metrics, m_log_sink, nullptr);
        ASSERT_TRUE(eventually([&] { return player.recorded().draws >= 3; }));

        bool ran = false;
        // get() waits for the task, so the references to the local variables stay valid and the
        // plain bool can be read without a lock.
        async::spawn(thread.task_queue(), [&] {
            task_thread = std::this_thread::get_id();
            ran = true;
        }).get();
        EXPECT_TRUE(ran);

        severity_logger log("render_thread_test");
        // The record stays in the sink's queue until the render thread runs it in one of its
        // turns.
        log.log(severity_level::info, "drained by the render thread");
        // Two more turns: the one under way may have drained its queue already.
        const int draws = player.recorded().draws;
        EXPECT_TRUE(eventually([&] { return player.recorded().draws >= draws + 2; }));
    }
    const auto calls = player.recorded();
    ASSERT_EQ(calls.surfaces_created.size(), 1U);
    EXPECT_EQ(calls.surfaces_created[0], std::make_pair(metrics.framebuffer_width, metrics.framebuffer_height));
    EXPECT_EQ(calls.surfaces_destroyed, 1);
    // The first turn forwards the size once; it does not change afterwards.
    ASSERT_EQ(calls.surfaces_changed.size(), 1U);
    // The effect manager is told the same size as the surface, and just as often.
    EXPECT_EQ(player.manager()->recorded().effect_sizes, calls.surfaces_changed);
    EXPECT_EQ(calls.frame_duration_listeners.size(), 1U);
    // One entry for the creation and one for the destruction. Both have to come from the same
    // thread, which is also the one that runs the queue's tasks and not the main thread.
    ASSERT_EQ(calls.surface_threads.size(), 2U);
    EXPECT_EQ(calls.surface_threads[0], calls.surface_threads[1]);
    EXPECT_EQ(task_thread, calls.surface_threads[0]);
    EXPECT_NE(task_thread, std::this_thread::get_id());

    EXPECT_TRUE(in_history("drained by the render thread"));
}

TEST_F(viewer_window_test, a_failing_draw_is_logged_and_drawing_goes_on)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    recording_effect_player player;
    player.set_draw_error("i'm quit!");
    {
        render_thread thread(window.window(), player, read_window_metrics(window.window()), m_log_sink, nullptr);
        EXPECT_TRUE(eventually([&] { return player.recorded().draws >= 3; }));
        // A draw that throws does not count as a failure of the thread; failure() is for errors
        // that end the drawing, such as a surface that cannot be created.
        EXPECT_EQ(thread.failure(), nullptr);
    }
    // The line for the first failure of a run carries no count and no pause.
    EXPECT_TRUE(in_history("draw failed: i'm quit!"));
}

TEST_F(viewer_window_test, a_draw_that_keeps_failing_backs_off_and_logs_less_and_less)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    recording_effect_player player;
    player.set_draw_error("broken effect");
    int draws = 0;
    {
        render_thread thread(window.window(), player, read_window_metrics(window.window()), m_log_sink, nullptr);
        // 1 + 2 + ... + 128 ms of pauses (the 9th turn takes the 8th
        // failure's line into the history): the thread is in a pause of
        // 256 ms when it is stopped, and the stop does not wait it out.
        ASSERT_TRUE(eventually([&] { return player.recorded().draws >= 9; }));
        // Read again just before the stop, as a base for the limit on the number of lines below.
        draws = player.recorded().draws;
    }
    std::vector<std::string> failures;
    // Other records may stand in the history, so only those of failed draws are picked out.
    for (const auto& r : m_log_sink.history()) {
        if (r.message.starts_with("draw failed"))
            failures.push_back(r.message);
    }
    // The 1st, 2nd, 4th, 8th, ... failure of the run is logged.
    ASSERT_GE(failures.size(), 4U);
    // bit_width(n) is the number of powers of two from 1 to n, which is how many failures may be
    // logged in n draws: 4 for 9 draws (1, 2, 4, 8) and 5 for 17. It is an upper limit, since the
    // last line may still have been queued at the stop.
    EXPECT_LE(failures.size(), static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(draws))));
    EXPECT_EQ(failures[0], "draw failed: broken effect");
    EXPECT_EQ(failures[1], "draw failed: broken effect (2 times in a row; next try in 2 ms)");
    // The fourth line belongs to the 8th failure, whose pause is 2^7 = 128 ms.
    EXPECT_EQ(failures[3], "draw failed: broken effect (8 times in a row; next try in 128 ms)");

    // A draw that goes through again ends the run.
    player.set_draw_error({});
    player.set_draw_result(1);
    {
        render_thread thread(window.window(), player, read_window_metrics(window.window()), m_log_sink, nullptr);
        // The player goes on counting across threads, so the new draws are measured from the
        // earlier number. Three of them show that drawing continues after a success.
        ASSERT_TRUE(eventually([&] { return player.recorded().draws >= draws + 3; }));
    }
}

TEST_F(viewer_window_test, a_surface_that_cannot_be_created_closes_the_window_and_keeps_the_queue_running)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    recording_effect_player player;
    player.set_surface_error("no surface");
    // The constructor does not throw when the surface fails: the error arises on the render thread
    // and is kept there for failure().
    render_thread thread(window.window(), player, read_window_metrics(window.window()), m_log_sink, nullptr);
    ASSERT_TRUE(eventually([&] { return thread.failure() != nullptr; }));
    // Checked without a wait of its own, so the render thread has to ask for the close before it
    // lets failure() show the error.
    EXPECT_EQ(glfwWindowShouldClose(window.window()), 1);
    // Whoever waits on the queue (offline processing) is still served.
    EXPECT_EQ(async::spawn(thread.task_queue(), [] { return 7; }).get(), 7);
    // Without a surface no draw may be tried, even though the thread still runs its queue.
    EXPECT_EQ(player.recorded().draws, 0);
    try {
        // failure() holds the original exception, so its type and its text can be examined by
        // throwing it again here.
        std::rethrow_exception(thread.failure());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no surface");
    }
}

TEST_F(viewer_window_test, a_new_render_thread_creates_the_surface_again_and_keeps_the_earlier_rate_listener)
{
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    recording_effect_player player;
    // The holder gets plain pointers and owns none of the three objects. It is declared after the
    // window and the player, so that it is destroyed before them.
    render_thread_holder holder;
    holder.window = &window;
    holder.effect_player = &player;
    holder.log_sink = &m_log_sink;
    glfwSetWindowUserPointer(window.window(), &holder);

    holder.start_render_thread(read_window_metrics(window.window()));
    const auto* first = holder.render_thread.get();
    holder.start_render_thread(read_window_metrics(window.window())); // one runs: nothing new
    EXPECT_EQ(holder.render_thread.get(), first);
    holder.stop_render_thread();
    // The stop clears the pointer, and that is what lets the next start create a thread again.
    EXPECT_EQ(holder.render_thread, nullptr);
    holder.start_render_thread(read_window_metrics(window.window()));
    // This stop follows the start at once, and the counts below still expect a surface created and
    // destroyed for it.
    holder.stop_render_thread();

    const auto calls = player.recorded();
    EXPECT_EQ(calls.surfaces_created.size(), 2U);
    EXPECT_EQ(calls.surfaces_destroyed, 2);
    EXPECT_EQ(calls.frame_duration_listeners.size(), 2U);
    // Each thread adds a listener of its own, and the first one is still listed after its thread
    // has ended.
    EXPECT_NE(calls.frame_duration_listeners[0], calls.frame_duration_listeners[1]);
}

TEST_F(viewer_window_test, frame_data_recording_toggles_with_its_lines_and_title)
{
    // The two names become the last folders of the capture path checked below, so they are set
    // before the recording starts.
    resource_manager::set_appname("Tesmar Viewer");
    resource_manager::set_company_name("Tesmar");
    viewer_window window("Tesmar Viewer", 1.0F, zyk::interfaces::render_backend_type::opengl);
    // serialize_frame_data receives only the player and reaches the window, whose title it
    // changes, through this pointer.
    set_current_viewer_window(&window);
    recording_effect_player player;

    ::testing::internal::CaptureStdout();
    // One function both starts and stops. Whether a recording runs is remembered outside the
    // player and the window, so the test has to call it a second time to leave the recording off.
    serialize_frame_data(player);
    const std::string started = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(frame_data_recording());
    EXPECT_EQ(window.title_suffix(), " (Serializing...)");
    const auto captures = player.recorded().framedata_captures_started;
    ASSERT_EQ(captures.size(), 1U);
    // Only the end of the path is compared, because what stands before it depends on the machine
    // and the user.
    EXPECT_THAT(captures[0].first, ::testing::EndsWith("/Tesmar/Tesmar Viewer/serialized_framedata"));
    EXPECT_EQ(captures[0].second, std::nullopt);
    EXPECT_EQ(started, "Serializing frame data: " + captures[0].first + "\n");

    ::testing::internal::CaptureStdout();
    // The second call finds the recording running, so it stops it, prints the closing line and
    // takes the suffix off the title.
    serialize_frame_data(player);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Frame data serialization finished\n");
    EXPECT_FALSE(frame_data_recording());
    EXPECT_EQ(window.title_suffix(), "");
    EXPECT_EQ(player.recorded().framedata_captures_stopped, 1);
}

} // namespace
