#include <zyk/effect_player/internal/autotest_runner.hpp>

#include <zyk/effect_player/internal/context/effect_json.hpp>

#include <zyk/utils/clock.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace zyk {

using json = nlohmann::json;

namespace {

// Waits until the host has taken a photo; its timing report ends it early.
constexpr std::uint64_t photo_wait_ms = 15000;
constexpr std::int32_t photo_being_timed = 4;

// Whole milliseconds of the monotonic clock.
std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(monotonic_count<std::chrono::milliseconds>());
}

struct statistics {
    float min = 1e9F;
    float avg = std::numeric_limits<float>::quiet_NaN();
    float max = 1e-9F;
};

// Minimum, mean and maximum; an empty list keeps the start values and has
// no mean.
statistics statistics_of(const std::vector<float>& values)
{
    statistics result;
    if (values.empty()) {
        return result;
    }
    float sum = 0.0F;
    for (const float value : values) {
        result.min = std::min(result.min, value);
        result.max = std::max(result.max, value);
        sum += value;
    }
    result.avg = sum / static_cast<float>(values.size());
    return result;
}

// The last path component of an effect url; the whole url when it has no
// "/" or only a leading one.
std::string effect_name_of(const std::string& url)
{
    const auto slash = url.rfind('/');
    return slash == std::string::npos || slash == 0 ? url : url.substr(slash + 1);
}

// "value" as a whole number: integers as they are, floats truncated; any
// other type fails as the JSON library fails a wrong type.
std::int64_t number_of(const json& value)
{
    if (!value.is_number()) {
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    return value.get<std::int64_t>();
}

// Milliseconds from `from` to `to`; 0 when a stamp is missing or out of order.
std::uint64_t elapsed_ms(std::uint64_t from, std::uint64_t to)
{
    return to > from ? to - from : 0;
}

} // namespace

void autotest_mock_image::set_path(const std::string& path)
{
    if (path.empty()) {
        m_image.reset();
    } else {
        m_image = full_image_t::load(resource_manager::instance().find(path, true).path(), false);
    }
    m_path = path;
}

struct autotest_runner::state {
    std::unique_ptr<autotest_host> host;

    // Held while a command runs: the test, its position and the mock image.
    std::mutex step_mutex;
    autotest_mock_image mock_image;
    json config;
    // The next command; -1 while no test runs.
    std::int32_t command_index = -1;

    // Held only briefly, never while calling out: what listeners and video
    // hooks touch from other threads, also from inside a running command.
    std::mutex data_mutex;
    bool recording = false;
    std::vector<float> camera_times;
    std::vector<float> ftk_times;
    std::vector<float> render_times;
    // No command runs before this time; 0 for no wait.
    std::uint64_t wait_until_ms = 0;
    std::int32_t photo_stage = 0;
    std::uint64_t photo_ms = 0;
    std::uint64_t video_started_ms = 0;
    std::uint64_t frame_processing_begin_ms = 0;
    std::uint64_t frame_processing_end_ms = 0;
    std::uint64_t frame_rendering_begin_ms = 0;
    std::uint64_t frame_rendering_end_ms = 0;
    std::uint64_t video_stopped_ms = 0;
    // The mock image's path, for reports made outside a command.
    std::string mock_path;

    void send(const std::string& name, const autotest_host::event_parameters& parameters = {})
    {
        host->notify_effect_event(name, parameters);
    }

    // Back to idle (under the step mutex).
    void end_test()
    {
        command_index = -1;
        std::lock_guard lock(data_mutex);
        recording = false;
        camera_times.clear();
        ftk_times.clear();
        render_times.clear();
    }

    // True when no wait is pending; an elapsed wait is cleared.
    bool wait_is_over()
    {
        std::lock_guard lock(data_mutex);
        if (wait_until_ms == 0) {
            return true;
        }
        if (now_ms() < wait_until_ms) {
            return false;
        }
        wait_until_ms = 0;
        return true;
    }

    void record(std::vector<float> state::*times, float instant)
    {
        std::lock_guard lock(data_mutex);
        if (recording) {
            (this->*times).push_back(instant);
        }
    }

    // Stores the time of one step of a photo's video path; true when that
    // step is the stop and the timing is due.
    bool mark(std::uint64_t state::*stamp)
    {
        const auto now = now_ms();
        std::lock_guard lock(data_mutex);
        if (photo_stage == 0) {
            return false;
        }
        this->*stamp = now;
        return stamp == &state::video_stopped_ms && photo_stage == photo_being_timed;
    }
};

autotest_runner::autotest_runner(std::unique_ptr<autotest_host> host)
    : logged_object("autotest_runner")
    , m_state(std::make_unique<state>())
{
    m_state->host = std::move(host);
}

autotest_runner::~autotest_runner() = default;

void autotest_runner::set_config(const std::string& config)
{
    auto& s = *m_state;
    std::lock_guard lock(s.step_mutex);
    // Its commands are copied one by one: held to the bounds of an effect's
    // JSON, none is too deep to copy.
    s.config = parse_effect_json(config, "The autotest configuration");
    s.command_index = 0;
}

bool autotest_runner::try_run_autotest_command()
{
    auto& s = *m_state;
    std::lock_guard step(s.step_mutex);
    if (s.command_index < 0 || !s.wait_is_over()) {
        return false;
    }

    const auto index = static_cast<std::size_t>(s.command_index);
    json command;
    std::size_t count = 0;
    try {
        const auto& commands = std::as_const(s.config).at("commands");
        count = commands.size();
        if (index < count) {
            command = commands[index];
            if (run_command(command, index)) {
                return true;
            }
        }
    } catch (const std::exception& e) {
        // A failing command ends the test instead of failing every draw.
        s.end_test();
        ZYK_LOG_ERROR(get_logger()) << "autotest command failed: " << e.what();
        json result{{"cmd", command}, {"error", e.what()}};
        report_autotest_result(result);
        s.send("autotest_completed");
        return true;
    }

    ++s.command_index;
    if (static_cast<std::size_t>(s.command_index) >= count) {
        s.end_test();
        ZYK_LOG_INFO(get_logger()) << "autotest completed. commands: " << count;
        s.send("autotest_completed");
    }
    return true;
}

bool autotest_runner::run_command(const json& command, std::size_t index)
{
    auto& s = *m_state;
    const json name = command.at("name");
    ZYK_LOG_INFO(get_logger()) << "autotest command: " << name.dump();

    if (name == "mock_img") {
        const auto path = command.at("value").get<std::string>();
        {
            std::lock_guard camera(s.host->camera_image_mutex());
            s.mock_image.set_path(path);
        }
        std::lock_guard lock(s.data_mutex);
        s.mock_path = path;
    } else if (name == "effect") {
        s.host->load_effect_async(command.at("value").get<std::string>());
    } else if (name == "max_faces") {
        s.host->set_recognizer_max_faces(command.at("value").get<std::int32_t>());
    } else if (name == "wait_ms") {
        const auto wait = number_of(command.at("value"));
        const auto now = now_ms();
        std::lock_guard lock(s.data_mutex);
        s.wait_until_ms = wait > 0 ? now + static_cast<std::uint64_t>(wait) : now;
    } else if (name == "quit") {
        // Ends the test as its last command would; the host closes
        // on "autotest_completed".
        s.end_test();
        ZYK_LOG_INFO(get_logger()) << "autotest quit. commands: " << index + 1;
        s.send("autotest_completed");
        return true;
    } else if (name == "start_frame_time_recording") {
        std::lock_guard lock(s.data_mutex);
        s.camera_times.clear();
        s.ftk_times.clear();
        s.render_times.clear();
        s.recording = true;
    } else if (name == "stop_frame_time_recording") {
        stop_frame_time_recording(command);
    } else if (name == "take_photo") {
        take_photo();
    } else if (name == "process_image") {
        process_image(command);
    } else {
        ZYK_LOG_WARNING(get_logger()) << "unknown autotest command: " << name.dump();
    }
    return false;
}

void autotest_runner::stop_frame_time_recording(const json& command)
{
    auto& s = *m_state;
    std::vector<float> camera;
    std::vector<float> ftk;
    std::vector<float> render;
    {
        std::lock_guard lock(s.data_mutex);
        s.recording = false;
        camera = s.camera_times;
        ftk = s.ftk_times;
        render = s.render_times;
    }
    const auto camera_stats = statistics_of(camera);
    const auto ftk_stats = statistics_of(ftk);
    const auto render_stats = statistics_of(render);
    for (const auto& [title, stats] : {std::pair{"cam_min, cam_avg, cam_max: ", camera_stats},
             std::pair{"ftk_min, ftk_avg, ftk_max: ", ftk_stats}, std::pair{"rnd_min, rnd_avg, rnd_max: ", render_stats}}) {
        ZYK_LOG_INFO(get_logger()) << title << stats.min << " , " << stats.avg << " , " << stats.max;
    }
    json result{{"cmd", command},
        {"camera_min", camera_stats.min},
        {"camera_avg", camera_stats.avg},
        {"camera_max", camera_stats.max},
        {"camera_times", camera},
        {"ftk_min", ftk_stats.min},
        {"ftk_avg", ftk_stats.avg},
        {"ftk_max", ftk_stats.max},
        {"ftk_times", ftk},
        {"render_min", render_stats.min},
        {"render_avg", render_stats.avg},
        {"render_max", render_stats.max},
        {"render_times", render}};
    report_autotest_result(result);
}

void autotest_runner::take_photo()
{
    auto& s = *m_state;
    {
        // Stamps of an earlier photo must not mix into this one; the wait
        // is set before the host is asked, so a photo taken at once ends it.
        const auto now = now_ms();
        std::lock_guard lock(s.data_mutex);
        s.photo_stage = photo_being_timed;
        s.photo_ms = now;
        s.wait_until_ms = now + photo_wait_ms;
        s.video_started_ms = 0;
        s.frame_processing_begin_ms = 0;
        s.frame_processing_end_ms = 0;
        s.frame_rendering_begin_ms = 0;
        s.frame_rendering_end_ms = 0;
        s.video_stopped_ms = 0;
    }
    s.send("autotest_take_photo_please");
}

void autotest_runner::process_image(const json& command)
{
    auto& s = *m_state;
    auto path = command.at("value").get<std::string>();
    const auto runs = command.value("count", std::int64_t{1});

    full_image_t image;
    bool have_image = false;
    if (!path.empty()) {
        image = full_image_t::load(resource_manager::instance().find(path, true).path(), false);
        have_image = true;
    } else {
        // Only this thread's commands change the mock image.
        if (s.mock_image.image()) {
            image = s.mock_image.image()->copy_shared();
            have_image = true;
        }
        path = s.mock_image.path();
    }

    std::vector<std::uint64_t> elapsed;
    elapsed.reserve(static_cast<std::size_t>(runs));
    for (std::int64_t run = 0; run < runs; ++run) {
        const auto start = now_ms();
        s.host->process_image(have_image ? image.copy_shared() : full_image_t());
        elapsed.push_back(elapsed_ms(start, now_ms()));
    }

    const auto stats = statistics_of(std::vector<float>(elapsed.begin(), elapsed.end()));
    ZYK_LOG_INFO(get_logger()) << "img_name, avg elapsed ms: ";
    ZYK_LOG_INFO(get_logger()) << path << " , " << stats.avg;
    json result{{"cmd", command},
        {"mock_file", path},
        {"elapsed_times", elapsed},
        {"ms_min", stats.min},
        {"ms_avg", stats.avg},
        {"ms_max", stats.max}};
    report_autotest_result(result);
}

void autotest_runner::report_photo_timing()
{
    auto& s = *m_state;
    json result;
    std::uint64_t total = 0;
    std::uint64_t native = 0;
    std::uint64_t processing = 0;
    std::uint64_t rendering = 0;
    {
        std::lock_guard lock(s.data_mutex);
        if (s.photo_stage != photo_being_timed) {
            return;
        }
        s.wait_until_ms = 0;
        total = elapsed_ms(s.photo_ms, s.video_stopped_ms);
        native = elapsed_ms(s.photo_ms, s.video_started_ms);
        processing = elapsed_ms(s.frame_processing_begin_ms, s.frame_processing_end_ms);
        rendering = elapsed_ms(s.frame_rendering_begin_ms, s.frame_rendering_end_ms);
        result = json{{"cmd", {{"name", "take_photo"}}},
            {"elapsed_ms_total", total},
            {"elapsed_ms_native", native},
            {"elapsed_ms_starting", elapsed_ms(s.video_started_ms, s.frame_processing_begin_ms)},
            {"elapsed_ms_processing", processing},
            {"elapsed_ms_rendering", rendering},
            {"elapsed_ms_ending", elapsed_ms(s.frame_rendering_end_ms, s.video_stopped_ms)}};
        s.photo_stage = 0;
    }
    ZYK_LOG_INFO(get_logger()) << "elapsed ms: total, native, processing, rendering";
    ZYK_LOG_INFO(get_logger()) << total << " , " << native << " , " << processing << " , " << rendering;
    report_autotest_result(result);
}

void autotest_runner::report_autotest_result(json& result)
{
    auto& s = *m_state;
    result["effect_name"] = effect_name_of(s.host->current_effect_url());
    std::string mock_path;
    {
        std::lock_guard lock(s.data_mutex);
        mock_path = s.mock_path;
    }
    const auto mock_file = result.find("mock_file");
    if (mock_file == result.end() || mock_file->is_null() || *mock_file == "" || !mock_path.empty()) {
        result["mock_file"] = mock_path;
    }
    s.send("autotest_result", {{"result", result.dump()}});
}

void autotest_runner::on_recognizer_frame_duration(float instant, float /*averaged*/)
{
    m_state->record(&state::ftk_times, instant);
}

void autotest_runner::on_camera_frame_duration(float instant, float /*averaged*/)
{
    m_state->record(&state::camera_times, instant);
}

void autotest_runner::on_render_frame_duration(float instant, float /*averaged*/)
{
    m_state->record(&state::render_times, instant);
}

void autotest_runner::mark_video_processing_started()
{
    (void)m_state->mark(&state::video_started_ms);
}

void autotest_runner::mark_processing_begin()
{
    (void)m_state->mark(&state::frame_processing_begin_ms);
}

void autotest_runner::mark_processing_end()
{
    (void)m_state->mark(&state::frame_processing_end_ms);
}

void autotest_runner::mark_rendering_begin()
{
    (void)m_state->mark(&state::frame_rendering_begin_ms);
}

void autotest_runner::mark_rendering_end()
{
    (void)m_state->mark(&state::frame_rendering_end_ms);
}

void autotest_runner::mark_video_processing_stopped()
{
    if (m_state->mark(&state::video_stopped_ms)) {
        report_photo_timing();
    }
}

const autotest_mock_image& autotest_runner::mock_image() const noexcept
{
    return m_state->mock_image;
}

debug_interface::debug_interface(runner_factory make_runner)
    : m_make_runner(std::move(make_runner))
{
}

debug_interface::~debug_interface() = default;

void debug_interface::set_autotest_config(const std::string& config)
{
    if (!m_runner) {
        m_runner = m_make_runner();
    }
    m_runner->set_config(config);
}

} // namespace zyk
