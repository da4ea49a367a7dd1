#include <zyk/effect_player/internal/autotest_runner.hpp>

#include <zyk/effect_player/effect_player.hpp>

#include <stdexcept>

namespace zyk {

struct autotest_runner::state {
    autotest_mock_image mock_image;
};

void autotest_mock_image::set_path(const std::string& path)
{
    m_path = path;
    m_image.reset();
}

autotest_runner::autotest_runner(effect_player& /*player*/)
    : logged_object("autotest_runner")
    , m_state(std::make_unique<state>())
{
}

autotest_runner::~autotest_runner() = default;

void autotest_runner::set_config(const std::string& /*config*/)
{
    throw std::logic_error("autotests are not available yet");
}

bool autotest_runner::try_run_autotest_command()
{
    return false;
}

void autotest_runner::on_recognizer_frame_duration(float, float) {}
void autotest_runner::on_camera_frame_duration(float, float) {}
void autotest_runner::on_render_frame_duration(float, float) {}
void autotest_runner::mark_video_processing_started() {}
void autotest_runner::mark_processing_begin() {}
void autotest_runner::mark_processing_end() {}
void autotest_runner::mark_rendering_begin() {}
void autotest_runner::mark_rendering_end() {}
void autotest_runner::mark_video_processing_stopped() {}

const autotest_mock_image& autotest_runner::mock_image() const noexcept
{
    return m_state->mock_image;
}

debug_interface::debug_interface(effect_player& player)
    : m_player(&player)
{
}

debug_interface::~debug_interface() = default;

void debug_interface::set_autotest_config(const std::string& config)
{
    if (!m_runner) {
        m_runner = std::make_unique<autotest_runner>(*m_player);
    }
    m_runner->set_config(config);
}

} // namespace zyk
