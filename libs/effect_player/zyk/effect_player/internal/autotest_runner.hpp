#pragma once

// Scripted self-tests run inside the player's draw, one command per call,
// and the debug interface through which a host starts them.

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/logging.hpp>

#include <memory>
#include <optional>
#include <string>

namespace zyk {

class effect_player;

// The picture an autotest puts in place of camera and input images.
class autotest_mock_image {
public:
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    // Stores the path and loads the picture it names; an empty path drops it.
    void set_path(const std::string& path);
    [[nodiscard]] const std::optional<full_image_t>& image() const noexcept { return m_image; }

private:
    std::string m_path;
    std::optional<full_image_t> m_image;
};

class autotest_runner
    : public logged_object
    , public interfaces::frame_duration_listener {
public:
    explicit autotest_runner(effect_player& player);
    ~autotest_runner() override;

    autotest_runner(const autotest_runner&) = delete;
    autotest_runner& operator=(const autotest_runner&) = delete;

    // Parses the JSON text and starts again from the first command.
    void set_config(const std::string& config);
    // Runs the next command; false when no test runs or a wait is pending.
    bool try_run_autotest_command();

    void on_recognizer_frame_duration(float instant, float averaged) override;
    void on_camera_frame_duration(float instant, float averaged) override;
    void on_render_frame_duration(float instant, float averaged) override;

    void mark_video_processing_started();
    void mark_processing_begin();
    void mark_processing_end();
    void mark_rendering_begin();
    void mark_rendering_end();
    void mark_video_processing_stopped();

    // The mock image; read under the player's camera image mutex.
    [[nodiscard]] const autotest_mock_image& mock_image() const noexcept;

    struct state;

private:
    std::unique_ptr<state> m_state;
};

class debug_interface : public interfaces::debug_interface {
public:
    explicit debug_interface(effect_player& player);
    ~debug_interface() override;

    // Creates the runner on the first call.
    void set_autotest_config(const std::string& config) override;
    // Null until the first configuration.
    [[nodiscard]] autotest_runner* runner() const noexcept { return m_runner.get(); }

private:
    effect_player* m_player;
    std::unique_ptr<autotest_runner> m_runner;
};

} // namespace zyk
