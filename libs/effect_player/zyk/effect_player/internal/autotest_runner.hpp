#pragma once

// Scripted self-tests run inside the player's draw, one command per call,
// and the debug interface through which a host starts them.
//
// A test is a JSON object {"commands": [{"name": ..., "value": ..., "count": ...}, ...]}.
// Results and the end of the test reach the host as effect events:
// "autotest_result" (parameter "result": the result object as compact JSON)
// and "autotest_completed" (no parameters).

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/logging.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zyk {

// The picture an autotest puts in place of camera and input images.
class autotest_mock_image {
public:
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    // Stores the path and loads the picture it names (found through the
    // resource manager); an empty path drops the picture. When loading
    // fails, path and picture stay as they were.
    void set_path(const std::string& path);
    [[nodiscard]] const std::optional<full_image_t>& image() const noexcept { return m_image; }

private:
    std::string m_path;
    std::optional<full_image_t> m_image;
};

// What the runner does to the player: the player gives the runner its own
// host, tests theirs.
class autotest_host {
public:
    using event_parameters = std::unordered_map<std::string, std::string>;

    virtual ~autotest_host() = default;

    // The mutex under which the player reads the mock image.
    virtual std::mutex& camera_image_mutex() = 0;
    // Starts loading the effect; it is shown from a later draw.
    virtual void load_effect_async(const std::string& url) = 0;
    // The recognizer's own limit, without the player's.
    virtual void set_recognizer_max_faces(std::int32_t count) = 0;
    // Processes a still image into rgba and drops the result.
    virtual void process_image(full_image_t image) = 0;
    // The url of the effect on screen; empty when there is none.
    [[nodiscard]] virtual std::string current_effect_url() = 0;
    // Tells every effect-event listener.
    virtual void notify_effect_event(const std::string& name, const event_parameters& parameters) = 0;
};

class autotest_runner
    : public logged_object
    , public interfaces::frame_duration_listener {
public:
    // Waits and timings are read from the monotonic clock
    // (zyk/utils/clock.hpp) in whole milliseconds.
    explicit autotest_runner(std::unique_ptr<autotest_host> host);
    ~autotest_runner() override;

    autotest_runner(const autotest_runner&) = delete;
    autotest_runner& operator=(const autotest_runner&) = delete;

    // Parses the JSON text and starts again from the first command. A parse
    // error, or a text beyond the bounds of an effect's JSON (effect_json.hpp),
    // passes to the caller and keeps the test that was set.
    void set_config(const std::string& config);
    // Runs the next command; false when no test runs or a wait is pending.
    // A failing command ends the test: its error is reported as a result
    // with the member "error", then "autotest_completed" is sent.
    bool try_run_autotest_command();

    // While frame times are recorded, the instant durations are kept.
    void on_recognizer_frame_duration(float instant, float averaged) override;
    void on_camera_frame_duration(float instant, float averaged) override;
    void on_render_frame_duration(float instant, float averaged) override;

    // Video-processing stamps of a photo being timed ("take_photo"); the stop
    // reports the timing. They may be called from inside a running command.
    void mark_video_processing_started();
    void mark_processing_begin();
    void mark_processing_end();
    void mark_rendering_begin();
    void mark_rendering_end();
    void mark_video_processing_stopped();

    // Adds "effect_name" and "mock_file" to the result and sends it as
    // "autotest_result".
    void report_autotest_result(nlohmann::json& result);

    // The mock image; read under the player's camera image mutex.
    [[nodiscard]] const autotest_mock_image& mock_image() const noexcept;

    struct state;

private:
    // Runs the command at `index` (under the step mutex); true when it ended
    // the test ("quit").
    bool run_command(const nlohmann::json& command, std::size_t index);
    void stop_frame_time_recording(const nlohmann::json& command);
    void take_photo();
    void process_image(const nlohmann::json& command);
    void report_photo_timing();

    std::unique_ptr<state> m_state;
};

class debug_interface : public interfaces::debug_interface {
public:
    // Makes the runner; the player's also registers it, not owned, as a
    // frame-duration listener.
    using runner_factory = std::function<std::unique_ptr<autotest_runner>()>;

    explicit debug_interface(runner_factory make_runner);
    ~debug_interface() override;

    // Creates the runner on the first call.
    void set_autotest_config(const std::string& config) override;
    // Null until the first configuration.
    [[nodiscard]] autotest_runner* runner() const noexcept { return m_runner.get(); }

private:
    runner_factory m_make_runner;
    std::unique_ptr<autotest_runner> m_runner;
};

} // namespace zyk
