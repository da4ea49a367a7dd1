/*
 * Connects the viewer to the engine's log, frame timing, effect events and errors, and filters
 * what goes out on a stream. Log records arrive through a registered callback, wait in a task
 * queue and enter the history only when run_pending_tasks runs. Stream text passes through a
 * replacement buffer that gathers lines per thread and escapes them. The frame-data functions
 * share one atomic flag, so a user's toggle and a reported failure agree on whether a capture
 * still has to be stopped.
 */
#include "logger.hpp"

#include "viewer_window.hpp"

#include <zyk/async/task.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/utils/url.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zyk {

namespace {

// Hands every record to a function; registered with the utility object.
class my_log_record_callback : public interfaces::log_record_callback {
public:
    using function = std::function<void(severity_level, const std::string&, const std::string&)>;

    explicit my_log_record_callback(function fn) : m_function(std::move(fn)) {}

    void on_log_record(severity_level level, const std::string& channel, const std::string& message) override
    {
        m_function(level, channel, message);
    }

private:
    function m_function;
};

} // namespace

logger::logger(utility& utility, std::size_t history_limit) : m_history_limit(history_limit), m_utility(&utility)
{
    auto callback = std::make_shared<my_log_record_callback>(
        [this](severity_level severity, const std::string& channel, const std::string& message) {
            queue_record(severity, channel, message);
        });
    utility::set_log_record_callback(std::move(callback), severity_level::debug);
}

logger::~logger()
{
    // The registered callback holds this logger's address, so it is replaced here, before the
    // queue and history are destroyed after this body.
    utility::set_log_record_callback(nullptr, severity_level::info);
}

void logger::queue_record(severity_level severity, const std::string& channel, const std::string& message)
{
    // The texts are escaped and copied on the calling thread, so the task doesn't depend on the
    // caller's strings. The history is changed only inside these tasks and therefore has no lock.
    async::spawn(m_task_queue, [this, item = record{severity, printable(channel), printable(message)}]() mutable {
        m_history.push_back(std::move(item));
        // One record comes in, so removing one is enough. With a limit of 2, adding c to a, b
        // leaves b, c; with a limit of 0 the new record goes straight out again.
        if (m_history.size() > m_history_limit) {
            m_history.pop_front();
        }
    });
}

void logger::run_pending_tasks()
{
    m_task_queue.run_all_tasks();
}

void fps_info_window::on_recognizer_frame_duration(float /*instant*/, float averaged)
{
    // An averaged duration of 0.04 is stored as a rate of 25. The atomic lets another thread read
    // it without a lock.
    m_recognizer_rate.store(1.0F / averaged);
}

void fps_info_window::on_camera_frame_duration(float /*instant*/, float averaged)
{
    m_camera_rate.store(1.0F / averaged);
}

void fps_info_window::on_render_frame_duration(float /*instant*/, float averaged)
{
    m_render_rate.store(1.0F / averaged);
}

} // namespace zyk

namespace zyk::viewer {

// Gathers each thread's line and hands it, escaped, to the stream's former
// buffer in one piece.
class printable_output::line_buffer : public std::streambuf {
public:
    explicit line_buffer(std::streambuf* target) : m_target(target) {}

    // Sends what threads left without a newline. The target must still exist here;
    // printable_output puts it back into the stream before this buffer is destroyed.
    ~line_buffer() override
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [thread, line] : m_lines) {
            (void)send(line, "");
        }
        m_target->pubsync();
    }

    line_buffer(const line_buffer&) = delete;
    line_buffer& operator=(const line_buffer&) = delete;

protected:
    // No put area is ever set, so single characters come here too and join the thread's line
    // through xsputn. An eof argument carries no character and counts as success.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        const std::lock_guard lock(m_mutex);
        std::string& line = m_lines[std::this_thread::get_id()];
        line.append(text, static_cast<std::size_t>(count));
        bool sent = true;
        // If the line holds "x" and "ab\ncd" arrives, "xab" goes out with its newline and "cd"
        // waits for the next write.
        for (auto end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
            // The call to send stands before && so that later lines still go out after one has
            // failed.
            sent = send(std::string_view(line).substr(0, end), "\n") && sent;
            line.erase(0, end + 1);
        }
        // Dropping the empty entry keeps the map from growing with every thread that ever wrote.
        // The reference to the line is invalid afterwards.
        if (line.empty()) {
            m_lines.erase(std::this_thread::get_id());
        }
        return sent ? count : 0;
    }

    // A flush sends the calling thread's unfinished line as it is.
    int sync() override
    {
        const std::lock_guard lock(m_mutex);
        bool sent = true;
        if (const auto found = m_lines.find(std::this_thread::get_id()); found != m_lines.end()) {
            sent = send(found->second, "");
            m_lines.erase(found);
        }
        // The target is flushed even when sending failed; either failure gives -1.
        return m_target->pubsync() == 0 && sent ? 0 : -1;
    }

private:
    // One write of the escaped text and its end.
    bool send(std::string_view text, std::string_view end)
    {
        // The newline is added after escaping, so it stays a real line end while control bytes
        // inside the text are escaped.
        const std::string out = printable(text) + std::string(end);
        return m_target->sputn(out.data(), static_cast<std::streamsize>(out.size()))
            == static_cast<std::streamsize>(out.size());
    }

    std::streambuf* m_target;
    std::mutex m_mutex;
    // The unfinished line of each writing thread.
    std::unordered_map<std::thread::id, std::string> m_lines;
};

// The members' order matters: the new buffer takes the stream's current one as its target before
// it is installed in its place.
printable_output::printable_output(std::ostream& stream)
    : m_stream(stream)
    , m_buffer(std::make_unique<line_buffer>(stream.rdbuf()))
    , m_previous(stream.rdbuf(m_buffer.get()))
{
}

printable_output::~printable_output()
{
    if (m_stream.rdbuf() == m_buffer.get()) {
        m_stream.rdbuf(m_previous);
    }
}

namespace {

std::atomic<bool> g_recording{false};

// The parameter by name; a missing one raises std::out_of_range.
const std::string& event_parameter(
    const std::unordered_map<std::string, std::string>& parameters, const std::string& key)
{
    const auto found = parameters.find(key);
    if (found == parameters.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return found->second;
}

} // namespace

void test_listener::on_effect_event(
    const std::string& name, const std::unordered_map<std::string, std::string>& parameters)
{
    if (name == "autotest_result") {
        const std::string& result = event_parameter(parameters, "result");
        std::cout << "autotest_result " + result + "\n" << std::flush;
    } else if (name == "autotest_completed") {
        if (auto* window = current_viewer_window(); window != nullptr) {
            glfwSetWindowShouldClose(window->window(), 1);
            // Wakes an event loop that is waiting, so that it notices the close flag without
            // further input.
            glfwPostEmptyEvent();
        }
    }
}

std::shared_ptr<test_listener> shared_test_listener()
{
    static const auto listener = std::make_shared<test_listener>();
    return listener;
}

void serialize_frame_data(interfaces::effect_player& player)
{
    auto* window = current_viewer_window();
    if (g_recording.load()) {
        player.stop_framedata_capture();
        g_recording.store(false);
        if (window != nullptr) {
            window->set_title_suffix("");
        }
        std::cout << "Frame data serialization finished" << std::endl;
        return;
    }
    const url folder = join_url(
        resource_manager::get_known_folder_url(known_folder_id::app_data), url("serialized_framedata"));
    const std::string folder_text = folder.str();
    std::cout << "Serializing frame data: " << printable(folder_text) << std::endl;
    player.start_framedata_capture(folder_text, std::nullopt);
    // Set only after the start has returned, so an exception from it leaves the flag false and the
    // next toggle tries again.
    g_recording.store(true);
    if (window != nullptr) {
        window->set_title_suffix("Serializing...");
    }
}

bool frame_data_recording() noexcept
{
    return g_recording.load();
}

void frame_data_recording_failed(interfaces::effect_player& player, const std::string& message)
{
    std::cout << "error: Frame data serialization stopped: " + message + "\n" << std::flush;
    // The exchange lets only one caller go on to stop the capture. If the user's toggle has
    // already ended it, the message is still printed but nothing is stopped twice.
    if (!g_recording.exchange(false)) {
        return;
    }
    // Gives the recognizer's features back; the file is already closed.
    player.stop_framedata_capture();
    if (auto* window = current_viewer_window(); window != nullptr) {
        window->set_title_suffix("");
    }
}

recording_failure_listener::recording_failure_listener(interfaces::effect_player& player, viewer_window& window)
    : m_player(player)
    , m_window(window)
{
}

// The queued task owns a copy of the message but keeps only a pointer to the player, which must
// live until the task has run.
void recording_failure_listener::on_error(const std::string& domain, const std::string& message)
{
    if (domain != "framedata_capture") {
        return;
    }
    // Told on the recognizer's worker: stopping the capture waits for that
    // worker, so it is done on the main thread.
    async::spawn(m_window.main_thread_queue(), [player = &m_player, message] {
        frame_data_recording_failed(*player, message);
    });
    // Queuing alone doesn't wake a main thread that waits for window events; the empty event does.
    glfwPostEmptyEvent();
}

} // namespace zyk::viewer
