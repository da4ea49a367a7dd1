// zyk_viewer: shows the effect over the camera picture in a window, or
// processes a file or folder offline (-p).

#include "camera_frame_callback.hpp"
#include "input_files.hpp"
#include "input_handlers.hpp"
#include "interruption.hpp"
#include "logger.hpp"
#include "offline_processing.hpp"
#include "partial_results.hpp"
#include "path_text.hpp"
#include "player_setup.hpp"
#include "render_thread.hpp"
#include "render_thread_holder.hpp"
#include "run_stop.hpp"
#include "video_processing.hpp"
#include "viewer_options.hpp"
#include "viewer_window.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/hosk/camera/bin_mocker.hpp>
#include <zyk/hosk/camera/camera_ocv.hpp>
#include <zyk/hosk/camera/video_mocker.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using namespace zyk;
using namespace zyk::viewer;

const char* const application_name = "Tesmar Viewer";
const char* const company_name = "Tesmar";

// Held while the window is taken down and while the interrupt watcher wakes
// its event loop: the wake-up writes to the window library's own pipe, which
// taking the window down closes.
std::mutex g_window_teardown;

// The autotest configuration the user names: a regular file, read through
// the door within the bound of an effect's JSON.
std::string read_text_file(const std::string& path)
{
    const auto bytes = regular_file(path).read_all([&](std::size_t size) {
        if (size > memory_bounds::effect_json_bytes)
            ZYK_THROW(std::length_error, "the autotest configuration " << printable(path) << " is " << size
                                                                        << " bytes, past the "
                                                                        << memory_bounds::effect_json_bytes
                                                                        << " bytes a JSON file may take");
    });
    return std::string(bytes.begin(), bytes.end());
}

// A path of the command line as the engine finds it: the command line
// checked it against the working folder, so a relative one is made absolute
// (the engine's resource lookup would start from the root). Empty stays
// empty: no effect (the camera picture alone), no result folder.
std::string absolute_path(const std::string& path)
{
    if (path.empty()) {
        return path;
    }
    return std::filesystem::absolute(path).lexically_normal().string();
}

// The camera, or a file-driven source for -s. A camera file named by
// ZYK_VIEWER_CAMERA_FILE stands in for the device (hosts and tests without a
// camera). Offline processing opens no camera: it does not need one, and
// probing for one costs seconds.
std::shared_ptr<camera_base> make_frame_source(
    const viewer_options& options, const camera_frame_callback& callback, bool offline)
{
    if (!options.source().empty()) {
        if (file_type_from_extension(path_from_utf8(options.source())) == file_type::video) {
            return std::make_shared<camera_video_mocker>(callback, options.source(), std::nullopt);
        }
        return std::make_shared<camera_bin_mocker>(callback, options.source(), 1280, 720, 0);
    }
    if (offline) {
        return nullptr;
    }
    if (const char* file = std::getenv("ZYK_VIEWER_CAMERA_FILE"); file != nullptr && *file != '\0') {
        return camera_ocv::create_from_file(callback, file);
    }
    return camera_ocv::create(callback, options.camera_id());
}

// The time limit of effect scripts that the environment variable
// ZYK_SCRIPT_TIME_LIMIT_MS asks for (tests of a script that only a signal
// may end): whole milliseconds from 1 to a day; 0, the player's own, when it
// is unset or holds another value (logged).
std::int32_t script_time_limit_ms()
{
    const char* text = std::getenv("ZYK_SCRIPT_TIME_LIMIT_MS");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    std::int32_t milliseconds = 0;
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, milliseconds);
    if (error != std::errc() || last != end || milliseconds < 1
        || milliseconds > interfaces::effect_player_configuration::most_script_time_limit_ms) {
        severity_logger log("viewer");
        ZYK_LOG_WARNING(log) << "ZYK_SCRIPT_TIME_LIMIT_MS is not a whole number of milliseconds from 1 to "
                             << interfaces::effect_player_configuration::most_script_time_limit_ms << ": "
                             << printable(text) << "; scripts keep the player's limit";
        return 0;
    }
    return milliseconds;
}

void report_effect_failure(const std::string& effect, const std::string& message)
{
    std::cout << effect_failure_line(effect, message) + "\n";
}

// How long the drawing thread may take to end once the window was closed.
constexpr std::chrono::milliseconds closed_window_grace{10'000};

// The viewer's top-level objects, torn down in a fixed order.
struct viewer_session {
    std::unique_ptr<viewer_window> window;
    std::shared_ptr<interfaces::effect_player> player;
    offline_processor processor;
    render_thread_holder holder;

    viewer_session() = default;
    viewer_session(const viewer_session&) = delete;
    viewer_session& operator=(const viewer_session&) = delete;

    ~viewer_session()
    {
        holder.stop_render_thread();
        holder.frame_source.reset();
        holder.processor = nullptr;
        holder.effect_player = nullptr;
        processor = {};
        player.reset();
        const std::lock_guard lock(g_window_teardown);
        set_current_viewer_window(nullptr);
        window.reset();
    }
};

// The exit code: 0, or 1 when offline processing reported failures.
int run_viewer(viewer_session& session, const viewer_options& options, logger& log_sink)
{
    resource_manager::set_appname(application_name);
    resource_manager::set_company_name(company_name);

    select_render_backend(options.render_backend_name());
    const auto backend = static_cast<interfaces::render_backend_type>(get_render_backend_type());

    session.window = std::make_unique<viewer_window>(application_name, options.window_scale(), backend);
    set_current_viewer_window(session.window.get());

    interfaces::effect_player_configuration config;
    config.fx_width = 720;
    config.fx_height = 1280;
    config.extended_features = 0;
    config.pipeline_mode = 2;
    config.js_debug = options.script_debugging();
    config.manual_audio = options.manual_audio();
    config.script_time_limit_ms = script_time_limit_ms();
    const std::shared_ptr<effect_player> player = effect_player::create(config);
    set_up_player(*player);
    session.player = player;
    session.player->set_max_faces(2);
    // A Ctrl+R recording that cannot be written stops with one message.
    session.player->effect_manager()->add_error_listener(
        std::make_shared<recording_failure_listener>(*session.player, *session.window));
    session.processor.effect_player = session.player.get();
    session.processor.result_name = options.result_name();

    if (backend == interfaces::render_backend_type::wgpu) {
        session.player->effect_manager()->set_render_surface(session.window->native_handle());
    }

    // The errors the effect manager reports while -p runs: loading the effect
    // named by -e, activating it, or its stop must not go unnoticed (the
    // player falls back to the empty effect and would draw the pictures
    // without it).
    const bool offline = !options.process_path().empty();
    const auto failures = std::make_shared<effect_failure_watch>();
    if (offline) {
        session.player->effect_manager()->add_error_listener(failures);
        // An effect that fails while the run goes on (when it is activated
        // with the first picture, or stopped later) leaves no result drawn
        // without it.
        if (!options.effect().empty()) {
            session.processor.effect_failure = [failures] { return failures->first(); };
        }
    }
    session.holder.chosen_effect = absolute_path(options.effect());
    session.player->effect_manager()->load_async(session.holder.chosen_effect);

    if (!options.autotest_path().empty()) {
        session.player->effect_manager()->add_effect_event_listener(shared_test_listener());
        session.player->debug_interface()->set_autotest_config(read_text_file(options.autotest_path()));
    }

    const camera_frame_callback callback(session.player, *session.window);

    render_thread_holder& holder = session.holder;
    holder.window = session.window.get();
    holder.effect_player = session.player.get();
    holder.log_sink = &log_sink;
    holder.processor = &session.processor;
    holder.frame_source = make_frame_source(options, callback, offline);
    glfwSetWindowUserPointer(session.window->window(), &holder);
    install_input_handlers(session.window->window());

    holder.start_render_thread(read_window_metrics(session.window->window()));
    holder.render_thread->set_online(options.online());

    int exit_code = 0;
    if (offline) {
        // An effect that could not be loaded stops the run before anything
        // is processed; one that fails when it is activated (with the first
        // picture) makes it fail afterwards.
        const std::string effect = options.effect();
        if (!effect.empty() && !failures->first().empty()) {
            report_effect_failure(effect, failures->first());
            exit_code = 1;
        } else {
            const offline_result result = start_offline_processing(session.processor, holder.render_thread.get(),
                path_from_utf8(absolute_path(options.process_path())),
                path_from_utf8(absolute_path(options.result_dir())));
            exit_code = result.exit_code();
            if (!effect.empty() && !failures->first().empty() && result.signal == 0) {
                report_effect_failure(effect, failures->first());
                exit_code = 1;
            }
        }
        session.player->effect_manager()->remove_error_listener(failures);
        session.processor.effect_failure = nullptr;
    } else {
        if (!options.result_dir().empty() || !options.result_name().empty()) {
            std::cout << "\nResult dir or result name options has been ignored: no file to process in args"
                      << std::endl;
        }
        main_loop(*session.window);
        if (const int signal = interrupt_signal()) {
            exit_code = interrupted_exit_code(signal);
        } else {
            // Closed: the drawing thread may be held in a driver's call
            // that does not return (compiling a shader), which the
            // teardown would wait for.
            render_thread::set_stop_grace(closed_window_grace, [exit_code] {
                end_without_teardown(exit_code,
                    "error: the drawing thread did not end within "
                        + std::to_string(closed_window_grace.count() / 1000)
                        + " s of the window's close (it is held in a call that does not return, such as a "
                          "driver's compile of a shader); the viewer ends without it\n");
            });
        }
    }
    if (holder.render_thread) {
        if (const std::exception_ptr failure = holder.render_thread->failure()) {
            std::rethrow_exception(failure);
        }
    }
    return exit_code;
}

// The viewer's run, from the command line to the teardown of all it made:
// its exit code.
int viewer_main(int argc, char** argv)
{
    // Each line goes out whole, in one write, so that lines of standard
    // output and standard error sharing one file never cut into each other.
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    std::setvbuf(stderr, nullptr, _IOLBF, 1 << 16);
    // Control bytes from outside input reach no terminal.
    const zyk::viewer::printable_output printable_stdout(std::cout);
    // A file-size limit makes a write fail (and say so) instead of ending
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);

    auto utility = std::make_unique<zyk::utility>(std::vector<std::string>{});
    auto log_sink = std::make_unique<zyk::logger>(*utility);

    auto options = std::make_unique<viewer_options>();
    int exit_code = 0;
    if (!define_command_line(*options, argc, argv, exit_code)) {
        options.reset();
        log_sink.reset();
        utility.reset();
        return exit_code;
    }

    // SIGINT and SIGTERM end the viewer within a second or two: the
    // unfinished results are removed at once, offline processing stops and
    // says so, the window's loop ends. Whatever cannot end in time is cut
    // short.
    const bool offline = !options->process_path().empty();
    interrupt_actions on_interrupt;
    on_interrupt.wake = [] {
        const std::lock_guard lock(g_window_teardown);
        if (current_viewer_window() != nullptr) {
            glfwPostEmptyEvent();
        }
    };
    on_interrupt.at_signal = [](bool ending) noexcept {
        if (ending) {
            stop_running_program();
            remove_unfinished_results();
        } else {
            remove_unfinished_results_now();
        }
    };
    if (offline) {
        on_interrupt.last_line = interruption_line;
    }
    install_interrupt_handlers(std::move(on_interrupt));

    auto session = std::make_unique<viewer_session>();
    int result = 0;
    try {
        result = run_viewer(*session, *options, *log_sink);
        if (zyk::script_runs_stalled()) {
            // An effect's script run that never came back may still use the
            // player and the process's services: the process ends without
            // tearing them down, once the drawing thread has stopped.
            session->holder.stop_render_thread();
            std::cout.flush();
            std::fflush(nullptr);
            std::_Exit(result);
        }
        session.reset();
        if (zyk::script_runs_stalled()) {
            // A script's teardown that did not end: it may still use the
            // process's services, so the process ends without them.
            std::cout << "error: an effect's script did not end its teardown; the viewer ends without it" << std::endl;
            std::fflush(nullptr);
            std::_Exit(result);
        }
    } catch (const std::exception& e) {
        std::cout << "error: " << "std::exception was caught: " << printable(e.what()) << std::endl;
        result = 1;
    } catch (...) {
        std::cout << "error: " << "Unknown exception was caught" << std::endl;
        result = 1;
    }
    session.reset();
    options.reset();
    log_sink.reset();
    utility.reset();
    end_interrupt_watch();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // All that the run made is taken down by now. A script's thread that
    // was left to a stalled run may still be ending: the process then ends
    // without its static destructors.
    zyk::end_process(viewer_main(argc, argv));
}
