#pragma once

// What the viewer plugs into the engine: the log sink, the frame-rate
// listener, the autotest event listener and the frame-data recording toggle;
// and the escaping of what it writes on standard output.

#include <zyk/async/schedulers.hpp>
#include <zyk/effect_player/interfaces/effect_manager.hpp>
#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/utils/interfaces/severity_level.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>

namespace zyk {

class utility;

// Receives every log record of the process. The receiving thread only
// queues the record (its channel and message escaped by printable()); the
// render thread moves it into the history when it runs the pending tasks.
class logger {
public:
    struct record {
        severity_level severity = severity_level::debug;
        std::string channel;
        std::string message;
    };

    // The history keeps at most this many records, dropping the oldest:
    // the last few reloads' worth (a reload of a face effect logs about 130).
    // Nothing in the viewer reads it, and each record holds its texts (some
    // 160 bytes): a million of them grew the viewer's memory by some 20 kB a
    // reload until they took about 160 MB.
    static constexpr std::size_t max_history = 1024;

    // Registers the log sink for every severity; the history keeps at most
    // `history_limit` records (tests give a smaller one).
    explicit logger(utility& utility, std::size_t history_limit = max_history);
    // Puts an empty receiver in its place first.
    ~logger();

    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    // The render thread's turn: moves the queued records into the history.
    void run_pending_tasks();

    // Queues one record, as the log sink does; any thread.
    void queue_record(severity_level severity, const std::string& channel, const std::string& message);

    // For tests: the history as the render thread left it, and its limit.
    [[nodiscard]] const std::deque<record>& history() const noexcept { return m_history; }
    [[nodiscard]] std::size_t history_limit() const noexcept { return m_history_limit; }

private:
    async::fifo_scheduler m_task_queue;
    std::deque<record> m_history;
    std::size_t m_history_limit;
    utility* m_utility;
};

// Keeps the frame rates the player reports (1 / averaged duration).
class fps_info_window : public interfaces::frame_duration_listener {
public:
    void on_recognizer_frame_duration(float instant, float averaged) override;
    void on_camera_frame_duration(float instant, float averaged) override;
    void on_render_frame_duration(float instant, float averaged) override;

    [[nodiscard]] float recognizer_rate() const noexcept { return m_recognizer_rate.load(); }
    [[nodiscard]] float camera_rate() const noexcept { return m_camera_rate.load(); }
    [[nodiscard]] float render_rate() const noexcept { return m_render_rate.load(); }

private:
    std::atomic<float> m_recognizer_rate{0.0F};
    std::atomic<float> m_camera_rate{0.0F};
    std::atomic<float> m_render_rate{0.0F};
};

} // namespace zyk

namespace zyk::viewer {

// While it lives, what is written to the stream (the viewer's standard
// output) goes out a line at a time: each thread's line is gathered until
// its newline (or a flush) and written whole, in one piece, escaped by
// printable() (the newline kept). A file name or an error text that carries
// control bytes from outside input cannot steer the terminal. The stream's
// own buffer is given back at the end (unless another was put in since).
class printable_output {
public:
    explicit printable_output(std::ostream& stream);
    ~printable_output();

    printable_output(const printable_output&) = delete;
    printable_output& operator=(const printable_output&) = delete;

private:
    class line_buffer;
    std::ostream& m_stream;
    std::unique_ptr<line_buffer> m_buffer;
    std::streambuf* m_previous;
};

// Prints autotest results and closes the window when the autotest ends.
class test_listener : public interfaces::effect_event_listener {
public:
    // "autotest_result": prints "autotest_result " and the "result"
    // parameter; "autotest_completed": marks the viewer window as closing.
    void on_effect_event(
        const std::string& name, const std::unordered_map<std::string, std::string>& parameters) override;
};

// The one listener of the process, made on first use.
[[nodiscard]] std::shared_ptr<test_listener> shared_test_listener();

// Ctrl+R: starts frame-data capture into the application data folder's
// "serialized_framedata", or stops the running one.
void serialize_frame_data(interfaces::effect_player& player);

// Whether frame-data capture runs.
[[nodiscard]] bool frame_data_recording() noexcept;

// A frame-data capture the player stopped by itself (its file could not be
// written): said on standard output, the capture stopped for good and the
// title reset. Main thread.
void frame_data_recording_failed(interfaces::effect_player& player, const std::string& message);

class viewer_window;

// Hears the player's errors; a frame-data capture that stopped is handed to
// frame_data_recording_failed on the window's main thread.
class recording_failure_listener : public interfaces::error_listener {
public:
    recording_failure_listener(interfaces::effect_player& player, viewer_window& window);
    void on_error(const std::string& domain, const std::string& message) override;

private:
    interfaces::effect_player& m_player;
    viewer_window& m_window;
};

} // namespace zyk::viewer
