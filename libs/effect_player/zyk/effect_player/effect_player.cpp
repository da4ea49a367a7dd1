#include <zyk/effect_player/effect_player.hpp>

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/audio_player/audio_mixer.hpp>
#include <zyk/audio_player/wav_encoder.hpp>
#include <zyk/effect_player/internal/autotest_runner.hpp>
#include <zyk/effect_player/internal/capture/analytics_capture_controller.hpp>
#include <zyk/effect_player/internal/capture/capture_file.hpp>
#include <zyk/effect_player/internal/capture/mask_copy_features.hpp>
#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/effect_player/internal/context/scene_effect_context.hpp>
#include <zyk/effect_player/internal/effect/effect_manager.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/internal/input_manager.hpp>
#include <zyk/effect_player/internal/playback_state.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/recognizer/feature_classes.hpp>
#include <zyk/scene/effect_scene.hpp>
#include <zyk/types/host_records.hpp>
#include <zyk/types/not_owning_shared.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/video_player/video_player.hpp>

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zyk {

namespace {

// A size or count that must not be negative; "bad numeric conversion:
// negative overflow" otherwise.
std::uint32_t non_negative(std::int32_t value)
{
    return boost::numeric_cast<std::uint32_t>(value);
}

} // namespace

// ============================================================================
// The front: creation and forwarding
// ============================================================================

std::shared_ptr<effect_player> effect_player::create(const interfaces::effect_player_configuration& config)
{
    return std::make_shared<effect_player>(config);
}

effect_player::effect_player(const interfaces::effect_player_configuration& config)
    : m_impl(std::make_unique<impl>(config, m_event_manager, *this))
{
}

effect_player::~effect_player()
{
    m_impl.reset();
}

std::mutex& effect_player::camera_image_mutex()
{
    return m_impl->camera_image_mutex();
}

zyk::recognizer& effect_player::recognizer()
{
    return m_impl->recognizer();
}

void effect_player::add_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener)
{
    m_impl->add_frame_duration_listener(listener);
}

void effect_player::remove_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener)
{
    m_impl->remove_frame_duration_listener(listener);
}

void effect_player::add_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener)
{
    m_impl->add_face_number_listener(listener);
}

void effect_player::remove_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener)
{
    m_impl->remove_face_number_listener(listener);
}

void effect_player::add_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener)
{
    m_impl->add_frame_data_listener(listener);
}

void effect_player::remove_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener)
{
    m_impl->remove_frame_data_listener(listener);
}

void effect_player::add_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener)
{
    m_impl->add_low_light_listener(listener);
}

void effect_player::remove_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener)
{
    m_impl->remove_low_light_listener(listener);
}

void effect_player::add_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener)
{
    m_impl->add_camera_poi_listener(listener);
}

void effect_player::remove_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener)
{
    m_impl->remove_camera_poi_listener(listener);
}

void effect_player::add_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_impl->add_effect_info_listener(listener);
}

void effect_player::remove_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_impl->remove_effect_info_listener(listener);
}

void effect_player::set_max_faces(std::int32_t count)
{
    m_impl->set_max_faces(count);
}

void effect_player::surface_created(std::int32_t width, std::int32_t height)
{
    m_impl->surface_created(width, height);
}

void effect_player::surface_changed(std::int32_t width, std::int32_t height)
{
    m_impl->surface_changed(width, height);
}

void effect_player::surface_destroyed()
{
    m_impl->surface_destroyed();
}

std::int64_t effect_player::draw()
{
    return m_impl->draw();
}

std::int64_t effect_player::draw_with_external_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data)
{
    return m_impl->draw_with_external_frame_data(frame_data);
}

void effect_player::present_to_framebuffer(std::int32_t width, std::int32_t height)
{
    m_impl->present_to_framebuffer(width, height);
}

data_t effect_player::read_pixels()
{
    return m_impl->read_pixels();
}

void effect_player::set_render_consistency_mode(std::int32_t mode)
{
    m_impl->set_render_consistency_mode(mode);
}

void effect_player::set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y)
{
    m_impl->set_camera_poi_transformation(source, target, flip_x, flip_y);
}

data_t effect_player::process_image(
        full_image_t image, interfaces::pixel_format output, const process_image_params& params)
{
    return m_impl->process_image(std::move(image), output, params);
}

data_t effect_player::process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
        interfaces::pixel_format output, const process_image_params& params)
{
    return m_impl->process_image_frame_data(frame_data, output, params);
}

std::vector<std::uint8_t> effect_player::process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width,
        std::int32_t height, camera_orientation orientation, bool require_mirroring,
        interfaces::pixel_format input_format, interfaces::pixel_format output_format,
        const process_image_params& params)
{
    return m_impl->process_image_buffer(input, width, height, orientation, require_mirroring, input_format, output_format, params);
}

void effect_player::push_frame(full_image_t image)
{
    m_impl->push_frame(std::move(image));
}

void effect_player::push_frame_with_number(full_image_t image, std::int64_t frame_number)
{
    m_impl->push_frame_with_number(std::move(image), frame_number);
}

void effect_player::push_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data)
{
    m_impl->push_frame_data(frame_data);
}

void effect_player::playback_play()
{
    m_impl->playback_play();
}

void effect_player::playback_pause()
{
    m_impl->playback_pause();
}

void effect_player::playback_stop()
{
    m_impl->playback_stop();
}

interfaces::effect_player_playback_state effect_player::get_playback_state()
{
    return m_impl->get_playback_state();
}

std::shared_ptr<interfaces::scene> effect_player::current_scene()
{
    return m_impl->current_scene();
}

void effect_player::set_effect_volume(float volume)
{
    m_impl->set_effect_volume(volume);
}

void effect_player::enable_audio(bool enable)
{
    m_impl->enable_audio(enable);
}

std::shared_ptr<interfaces::input_manager> effect_player::input_manager()
{
    return m_impl->get_input_manager();
}

void effect_player::start_video_processing(std::int32_t width, std::int32_t height, camera_orientation orientation,
        bool manage_media, bool recognizer_video_mode)
{
    m_impl->start_video_processing(width, height, orientation, manage_media, recognizer_video_mode, 0);
}

void effect_player::stop_video_processing(bool manage_media)
{
    m_impl->stop_video_processing(manage_media);
}

std::shared_ptr<interfaces::frame_data> effect_player::process_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data,
        const process_image_params& params, std::optional<std::int32_t> pass_count)
{
    return m_impl->process_video_frame(frame_data, params, pass_count);
}

std::shared_ptr<interfaces::frame_data> effect_player::process_video_frame_image(
        full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count)
{
    return m_impl->process_video_frame_image(std::move(image), params, pass_count);
}

data_t effect_player::draw_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data, std::uint64_t time_ns,
        interfaces::pixel_format output)
{
    return m_impl->draw_video_frame(frame_data, time_ns, output);
}

data_t effect_player::draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& frame_data,
        std::uint64_t time_ns, interfaces::pixel_format output, data_t buffer)
{
    return m_impl->draw_video_frame_in_format(frame_data, time_ns, output, std::move(buffer));
}

void effect_player::copy_file(const std::string& source, const std::string& destination)
{
    m_impl->copy_file(source, destination);
}

void effect_player::write_effect_audio(const std::string& path, std::int64_t duration_ms)
{
    m_impl->write_effect_audio(path, duration_ms);
}

void effect_player::update_effect_media()
{
    m_impl->update_effect_media();
}

void effect_player::apply_effect_media_state()
{
    m_impl->apply_effect_media_state();
}

void effect_player::start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name)
{
    m_impl->start_framedata_capture(folder, file_name);
}

void effect_player::stop_framedata_capture()
{
    m_impl->stop_framedata_capture();
}

void effect_player::start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
        const interfaces::analytics_config& config,
        const std::shared_ptr<interfaces::analytics_listener>& listener)
{
    m_impl->start_analytics_capture(device_info, config, listener);
}

void effect_player::stop_analytics_capture()
{
    m_impl->stop_analytics_capture();
}

std::shared_ptr<interfaces::effect_manager> effect_player::effect_manager()
{
    return m_impl->get_effect_manager();
}

std::shared_ptr<interfaces::debug_interface> effect_player::debug_interface()
{
    return m_impl->get_debug_interface();
}

void effect_player::set_video_processing_flag(bool on)
{
    m_impl->set_video_processing_flag(on);
}

// ============================================================================
// Construction and destruction
// ============================================================================

effect_player::impl::impl(
    const interfaces::effect_player_configuration& config, event_manager& events, effect_player& front)
    : logged_object("EffectPlayer")
    , m_front(front)
    , m_recognizer(1, 2, "", "")
    , m_event_manager(&events)
    , m_audio_manager(std::make_unique<audio_manager>(config.manual_audio))
    , m_video_player(std::make_unique<zyk::video_player>())
    , m_input_manager(std::make_shared<zyk::input_manager>(events))
    , m_js_debug(config.js_debug)
{
    const size fx_size{non_negative(config.fx_width), non_negative(config.fx_height)};
    m_effect_manager = std::make_shared<zyk::effect_manager>(*m_event_manager, *m_audio_manager, *m_video_player,
        m_haptic, fx_size, m_render_mutex, static_cast<interfaces::render_backend_type>(get_render_backend_type()),
        m_js_debug, effect_scene::default_render_engine_factory());

    m_recognizer.set_pipeline_mode(config.pipeline_mode);
    m_recognizer.set_stored_flag(config.extended_features == 0 || config.extended_features == 1);
    m_recognizer.set_max_faces(1);
    m_recognizer.start();

    m_event_manager->add_handler(reinterpret_cast<std::uintptr_t>(&m_recognizer),
        {static_cast<std::uint64_t>(recognition_features_event::id), false});

    for (const auto& [segmentation, mask_copy] : feature_classes::mask_copy_pairs()) {
        m_mask_copy_features.emplace(segmentation, mask_copy);
    }
}

effect_player::impl::~impl()
{
    try {
        stop_framedata_capture();
        stop_analytics_capture();
        playback_suspend(interfaces::effect_player_playback_state::stopped);
    } catch (...) {
        std::terminate();
    }
    if (m_surface_alive) {
        ZYK_LOG_ERROR(get_logger()) << "Surface should be destroyed before effect player destruction";
        std::terminate();
    }
    event_manager::program_stopped = true;
    m_debug_interface.reset();
    m_effect_manager.reset();
}

std::shared_ptr<effect_context> effect_player::impl::current_effect() const
{
    return m_effect_manager ? m_effect_manager->current_effect() : nullptr;
}

zyk::autotest_runner* effect_player::impl::autotest_runner() const
{
    return m_debug_interface ? m_debug_interface->runner() : nullptr;
}

std::string effect_player::impl::channel_name() const
{
    return get_logger().channel();
}

// ============================================================================
// Listeners and notifications
// ============================================================================

void effect_player::impl::add_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener)
{
    m_frame_duration_listeners.add(listener);
}

void effect_player::impl::remove_frame_duration_listener(
    const std::shared_ptr<interfaces::frame_duration_listener>& listener)
{
    m_frame_duration_listeners.remove(listener);
}

void effect_player::impl::add_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener)
{
    m_face_number_listeners.add(listener);
}

void effect_player::impl::remove_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener)
{
    m_face_number_listeners.remove(listener);
}

void effect_player::impl::add_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener)
{
    m_frame_data_listeners.add(listener);
    // The recognizer keeps one callback: once a capture has put its own in
    // place, the listeners are not called any more.
    if (!m_frame_data_listener_callback) {
        m_frame_data_listener_callback = std::make_shared<frame_callback>([this](frame_data& frame) {
            std::lock_guard lock(m_render_mutex);
            m_frame_data_listeners.notify([&frame](interfaces::frame_data_listener& listener) {
                listener.on_frame_data_processed(not_owning_shared<interfaces::frame_data>(&frame));
            });
        });
        m_recognizer.set_on_data_processed_callback(m_frame_data_listener_callback);
    }
}

void effect_player::impl::remove_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener)
{
    m_frame_data_listeners.remove(listener);
}

void effect_player::impl::add_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener)
{
    m_low_light_listeners.add(listener);
}

void effect_player::impl::remove_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener)
{
    m_low_light_listeners.remove(listener);
}

void effect_player::impl::add_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener)
{
    m_camera_poi_listeners.add(listener);
}

void effect_player::impl::remove_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener)
{
    m_camera_poi_listeners.remove(listener);
}

void effect_player::impl::add_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_effect_info_listeners.add(listener);
}

void effect_player::impl::remove_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_effect_info_listeners.remove(listener);
}

namespace {

// The first face's centre in effect coordinates as fractions of the effect
// size, each within 0 ... 1.
std::pair<float, float> point_of_interest(
    const ftk_recognition_result& result, const full_image_t& picture, size fx_size)
{
    const face_box& box = result.faces.front().face_rect;
    const double centre_x = (static_cast<double>(box.x2) + static_cast<double>(box.x3)) * 0.5;
    const double centre_y = (static_cast<double>(box.y0) + static_cast<double>(box.y3)) * 0.5;
    const auto fx_width = static_cast<std::int32_t>(fx_size.width);
    const auto fx_height = static_cast<std::int32_t>(fx_size.height);
    const transformation onto_effect(
        picture.frame_rect, rect{0, 0, fx_width, fx_height}, 0, picture.get_format().require_mirroring, false);
    const point2d mapped = (result.basis_transform.inverse() * onto_effect)
                               .transform_point({static_cast<float>(centre_x), static_cast<float>(centre_y)});
    const auto x = std::max(std::min(static_cast<std::int32_t>(mapped.x), fx_width), 0);
    const auto y = std::max(std::min(static_cast<std::int32_t>(mapped.y), fx_height), 0);
    return {static_cast<float>(x) / static_cast<float>(fx_width), static_cast<float>(y) / static_cast<float>(fx_height)};
}

} // namespace

void effect_player::impl::call_recognizer_callbacks(const frame_data& frame)
{
    const auto* result = frame.find_event<ftk_recognition_result>();
    const auto* picture = frame.find_event<full_image_t>();
    const size fx_size = m_effect_manager->effect_size();

    const bool first_face_present = result != nullptr && !result->faces.empty() && result->faces.front().has_face();
    if (!m_camera_poi_listeners.empty() && picture != nullptr && first_face_present && fx_size.width > 0
        && fx_size.height > 0) {
        const auto [x, y] = point_of_interest(*result, *picture, fx_size);
        m_camera_poi_listeners.notify(
            [x = x, y = y](interfaces::camera_poi_listener& listener) { listener.on_camera_poi_changed(x, y); });
    }

    if (!m_face_number_listeners.empty() && result != nullptr) {
        std::uint8_t count = 0;
        for (const auto& face : result->faces) {
            if (face.has_face()) {
                ++count;
            }
        }
        if (count != m_last_face_count) {
            m_last_face_count = count;
            m_face_number_listeners.notify(
                [count](interfaces::face_number_listener& listener) { listener.on_face_number_changed(count); });
        }
    }

    const auto* brightness = m_current_frame_data.find_event<image_brightness_t>();
    if (!m_low_light_listeners.empty() && brightness != nullptr && brightness->bright_enough != m_last_bright_enough) {
        m_last_bright_enough = brightness->bright_enough;
        const bool low_light = !m_last_bright_enough;
        m_low_light_listeners.notify(
            [low_light](interfaces::low_light_listener& listener) { listener.on_low_light_changed(low_light); });
        ZYK_LOG_DEBUG(get_logger()) << "is_bright_enough_changed: " << (m_last_bright_enough ? "enough" : "not enough");
    }
}

// ============================================================================
// Surface and drawing
// ============================================================================

namespace {

// The monotonic clock of the frame-duration averages, in nanoseconds.
std::uint64_t monotonic_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

constexpr float average_factor = 0.1F;

// Moves the average toward the new value.
void update_average(float& average, float value)
{
    average += average_factor * (value - average);
}

// The time of the previous render, shared by every player of the process.
std::atomic<std::uint64_t> previous_render_ns{0};

} // namespace

void effect_player::impl::surface_created(std::int32_t width, std::int32_t height)
{
    m_surface_alive = true;
    ZYK_LOG_INFO(get_logger()) << "Surface 'created'";
    m_surface_width = non_negative(width);
    m_surface_height = non_negative(height);
    m_effect_manager->surface_created({m_surface_width, m_surface_height});
}

void effect_player::impl::surface_changed(std::int32_t width, std::int32_t height)
{
    ZYK_LOG_INFO(get_logger()) << "Surface 'changed'";
    const bool _is_surface_alive = m_surface_alive;
    ZYK_ASSERT_MSG(_is_surface_alive, "Surface change attempt while it's not created");
    m_surface_width = non_negative(width);
    m_surface_height = non_negative(height);
    m_effect_manager->surface_changed({m_surface_width, m_surface_height});
}

void effect_player::impl::surface_destroyed()
{
    ZYK_LOG_INFO(get_logger()) << "Surface 'destroyed'";
    playback_suspend(interfaces::effect_player_playback_state::paused);
    const bool _is_surface_alive = m_surface_alive;
    ZYK_ASSERT_MSG(_is_surface_alive, "Surface destruction attempt while it's not created");
    m_effect_manager->surface_destroyed();
    m_surface_alive = false;
}

void effect_player::impl::update_render_interval()
{
    const std::uint64_t now = monotonic_ns();
    const std::uint64_t previous = previous_render_ns.exchange(now);
    if (now == previous) {
        return;
    }
    const float interval = static_cast<float>(now - previous) / 1e9F;
    update_average(m_render_interval_average, interval);
    const float average = m_render_interval_average;
    m_frame_duration_listeners.notify([interval, average](interfaces::frame_duration_listener& listener) {
        listener.on_render_frame_duration(interval, average);
    });
}

std::int64_t effect_player::impl::draw()
{
    if (auto* runner = autotest_runner()) {
        runner->try_run_autotest_command();
    }
    update_render_interval();

    const std::uint64_t shown_number = m_current_frame_data.frame_number;
    const bool arrived = m_recognizer.pop_frame_data_direct(m_current_frame_data);

    // Which picture goes with which results: the processed frame's own
    // (sync), the processed frame's and then the last one again (repeat),
    // or the newest camera picture (newest).
    enum class pairing { sync, repeat, newest };
    pairing kind = pairing::newest;
    if (m_render_consistency_mode == 0) {
        kind = pairing::sync;
    } else if (m_render_consistency_mode == 1) {
        const auto* result = m_current_frame_data.find_event<ftk_recognition_result>();
        if (result != nullptr && !result->faces.empty() && result->faces.front().has_face()) {
            kind = pairing::sync;
        }
    } else if (m_render_consistency_mode == 3) {
        kind = pairing::repeat;
    }
    if (kind == pairing::newest) {
        m_sync_state = 0;
    }

    bool processed = false;
    if (kind != pairing::newest && m_sync_state != 2) {
        if (m_sync_state == 0) {
            m_sync_state = 1;
            m_sync_frame_number = shown_number;
        }
        if (!arrived || m_current_frame_data.frame_number < m_sync_frame_number) {
            return -1;
        }
        m_sync_state = 2;
        processed = true;
    } else if (kind == pairing::sync) {
        if (!arrived) {
            return -1;
        }
        processed = true;
    } else if (kind == pairing::repeat && arrived) {
        processed = true;
    } else if (kind == pairing::repeat && m_current_frame_data.find_event<full_image_t>() != nullptr) {
        // Drawn again as it is.
    } else {
        {
            std::lock_guard lock(m_camera_image_mutex);
            if (m_camera_image) {
                m_current_frame_data.replace_event(allocate_unique<full_image_t>(m_camera_image->copy_shared()));
                m_current_frame_data.frame_number = m_last_pushed_frame_number;
            }
        }
        processed = arrived;
    }

    if (processed) {
        call_recognizer_callbacks(m_current_frame_data);
        const float duration = static_cast<float>(m_current_frame_data.process_duration_ns) / 1e9F;
        update_average(m_recognizer_duration_average, duration);
        const float average = m_recognizer_duration_average;
        m_frame_duration_listeners.notify([duration, average](interfaces::frame_duration_listener& listener) {
            listener.on_recognizer_frame_duration(duration, average);
        });
    }
    return render_frame_data(m_current_frame_data);
}

std::int64_t effect_player::impl::draw_with_external_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data)
{
    ZYK_ASSERT(frame_data.get() != nullptr);
    ZYK_ASSERT(dynamic_cast<class frame_data*>(frame_data.get()) != nullptr);
    update_render_interval();
    return render_frame_data(*dynamic_cast<class frame_data*>(frame_data.get()));
}

void effect_player::impl::present_to_framebuffer(std::int32_t width, std::int32_t height)
{
    if (const auto effect = current_effect()) {
        const std::uint32_t checked_height = non_negative(height);
        const std::uint32_t checked_width = non_negative(width);
        effect->present_to_framebuffer(checked_width, checked_height);
    }
}

data_t effect_player::impl::read_pixels()
{
    data_t pixels;
    if (const auto effect = current_effect()) {
        effect->read_pixels(pixels);
    }
    return pixels;
}

void effect_player::impl::set_render_consistency_mode(std::int32_t mode)
{
    m_render_consistency_mode = mode;
}

void effect_player::impl::set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y)
{
    if (!source.is_valid() || !target.is_valid()) {
        m_poi_target_valid = false;
        return;
    }
    source.fit(target, 2);
    m_poi_target = target;
    m_poi_target_valid = true;
    m_poi_transformation = transformation(source, target, 0, flip_x, flip_y);
}

std::int64_t effect_player::impl::render_frame_data(frame_data& frame)
{
    if (frame.find_event<full_image_t>() == nullptr) {
        return -1;
    }
    if (m_surface_width == 0 || m_surface_height == 0) {
        ZYK_LOG_WARNING(get_logger()) << "Invalid surface size";
        return -1;
    }
    std::lock_guard lock(m_render_mutex);
    m_effect_manager->activate_pending(false);
    const auto effect = current_effect();
    if (!effect) {
        return -1;
    }
    effect->before_draw();
    effect->set_camera_poi_transformation(m_poi_transformation);
    effect->run_pending_tasks();
    effect->draw(frame, static_cast<std::int32_t>(m_surface_width), static_cast<std::int32_t>(m_surface_height));
    return static_cast<std::int64_t>(frame.frame_number);
}

// ============================================================================
// Frame input
// ============================================================================

namespace {

// The time of the previous push, shared by every player of the process; 0
// before the first.
std::atomic<std::uint64_t> previous_push_ns{0};

} // namespace

std::uint64_t effect_player::impl::next_frame_number()
{
    std::lock_guard lock(m_camera_image_mutex);
    return ++m_last_pushed_frame_number;
}

void effect_player::impl::push_frame(full_image_t image)
{
    frame_data frame;
    frame.add_full_img(std::move(image));
    push_frame_data(frame, static_cast<std::int64_t>(next_frame_number()));
}

void effect_player::impl::push_frame_with_number(full_image_t image, std::int64_t frame_number)
{
    frame_data frame;
    frame.add_full_img(std::move(image));
    push_frame_data(frame, frame_number);
}

void effect_player::impl::push_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data)
{
    ZYK_ASSERT(frame_data.get() != nullptr);
    auto* frame = dynamic_cast<class frame_data*>(frame_data.get());
    ZYK_ASSERT(frame != nullptr);
    push_frame_data(*frame, static_cast<std::int64_t>(next_frame_number()));
}

void effect_player::impl::push_frame_data(frame_data& frame, std::int64_t frame_number)
{
    if (m_live_mode.load() == 0) {
        return;
    }
    update_recognizer_features();

    std::uint64_t number = 0;
    {
        std::lock_guard lock(m_camera_image_mutex);
        const auto* runner = autotest_runner();
        if (runner != nullptr && runner->mock_image().image()) {
            const full_image_t& mock = *runner->mock_image().image();
            m_camera_image.emplace(mock.copy_shared());
            frame.add_full_img(mock.copy_shared());
        } else {
            m_camera_image.emplace(frame.get_event<full_image_t>().copy_shared());
        }
        m_last_pushed_frame_number = boost::numeric_cast<std::uint64_t>(frame_number);
        number = m_last_pushed_frame_number;
    }

    const std::uint64_t now = monotonic_ns();
    std::uint64_t previous = previous_push_ns.exchange(now);
    if (previous == 0) {
        previous = now; // the first push of the process
    }
    if (now != previous) {
        const float interval = static_cast<float>(now - previous) / 1e9F;
        update_average(m_push_interval_average, interval);
        const float average = m_push_interval_average;
        m_frame_duration_listeners.notify([interval, average](interfaces::frame_duration_listener& listener) {
            listener.on_camera_frame_duration(interval, average);
        });
    }

    frame.frame_number = number;
    m_recognizer.push_frame_data_direct(frame);
}

void effect_player::impl::update_recognizer_features()
{
    auto pending = m_event_manager->take_events(reinterpret_cast<std::uintptr_t>(&m_recognizer));
    const auto found = pending.find(recognition_features_event::id);
    if (found == pending.end() || found->second.empty()) {
        return;
    }
    const auto& request = static_cast<const recognition_features_event&>(*found->second.back());
    auto features = features_from_kinds(request.features, m_recognizer.get_stored_flag());

    if (!m_effect_info_listeners.empty()) {
        interfaces::effect_info info;
        info.recognizer_features.insert(request.features.begin(), request.features.end());
        // Without an effect on screen only the request is known.
        if (const auto effect = current_effect()) {
            info.url = effect->url();
            info.kind = effect->kind();
            info.has_audio = effect->has_audio();
            info.has_video = effect->has_video();
            info.uses_touches = effect->uses_touches();
            info.uses_background_separation = effect->uses_background_separation();
        }
        m_effect_info_listeners.notify(
            [&info](interfaces::effect_info_listener& listener) { listener.on_effect_info_updated(info); });
    }

    m_recognizer.set_features_ids(std::move(features));
    m_recognizer.set_max_faces(request.engaged != 0 ? request.face_count : m_max_faces);
}

std::set<std::uint64_t> effect_player::impl::features_from_kinds(
    const std::set<interfaces::feature_id>& kinds, bool extended)
{
    using interfaces::feature_id;
    std::set<std::uint64_t> features;
    if (kinds.contains(feature_id::face_tracking)) {
        const auto face_tracking = feature_classes::face_tracking();
        features.insert(face_tracking.begin(), face_tracking.end());
    }
    for (const auto kind : {feature_id::frame_brightness, feature_id::action_units}) {
        if (kinds.contains(kind)) {
            features.insert(feature_classes::of(kind));
        }
    }
    if (!extended) {
        return features;
    }
    for (const auto kind : kinds) {
        const auto value = static_cast<std::int32_t>(kind);
        if (value >= 2 && value <= 24 && kind != feature_id::frame_brightness) {
            if (const auto id = feature_classes::of(kind); id != 0) {
                features.insert(id);
            }
        }
    }
    return features;
}

// ============================================================================
// Playback state
// ============================================================================

void effect_player::impl::playback_play()
{
    if (!playback_state::switch_state(&m_playback_state, static_cast<std::int32_t>(interfaces::effect_player_playback_state::playing))) {
        return;
    }
    ZYK_LOG_INFO(get_logger()) << "Playback 'play'";
    m_recognizer.start();
    m_video_player->start();
    if (const auto effect = current_effect()) {
        effect->play_media();
    }
}

void effect_player::impl::playback_pause()
{
    playback_suspend(interfaces::effect_player_playback_state::paused);
}

void effect_player::impl::playback_stop()
{
    playback_suspend(interfaces::effect_player_playback_state::stopped);
}

interfaces::effect_player_playback_state effect_player::impl::get_playback_state() const
{
    return static_cast<interfaces::effect_player_playback_state>(m_playback_state.load());
}

void effect_player::impl::playback_suspend(interfaces::effect_player_playback_state new_state)
{
    using state = interfaces::effect_player_playback_state;
    if (new_state != state::paused && new_state != state::stopped) {
        ZYK_THROW(std::invalid_argument,
            "\"effect_player::impl::playback_pause\" call attemptwith wrong \"new_state\" argument value");
    }
    if (!playback_state::switch_state(&m_playback_state, static_cast<std::int32_t>(new_state))) {
        return;
    }
    m_input_manager->end_all_touches();
    m_video_player->stop();
    // Waits until the recognizer's worker has finished its frame.
    m_recognizer.stop();
    if (const auto effect = current_effect()) {
        if (new_state == state::paused) {
            ZYK_LOG_INFO(get_logger()) << "Playback 'pause'";
            effect->pause_media();
        } else {
            ZYK_LOG_INFO(get_logger()) << "Playback 'stop'";
            effect->stop_media();
        }
    }
    m_last_face_count = 0;
    if (new_state == state::stopped) {
        // The render thread may be reading the frame it draws.
        const std::lock_guard lock(m_render_mutex);
        m_current_frame_data = frame_data{};
    }
    m_face_number_listeners.notify([](interfaces::face_number_listener& listener) { listener.on_face_number_changed(0); });
}

// ============================================================================
// Settings, media switches and accessors
// ============================================================================

namespace {

// The most faces the recognizer tracks at once.
constexpr std::int32_t max_faces_limit = 4;

} // namespace

void effect_player::impl::set_max_faces(std::int32_t count)
{
    if (count > max_faces_limit) {
        ZYK_LOG_WARNING(get_logger()) << "Couldn't set max_faces count. Max faces count: " << max_faces_limit << ". "
                                      << "You set: " << count << ". ";
        count = max_faces_limit;
    } else {
        (void)non_negative(count);
    }
    m_recognizer.set_max_faces(count);
    m_max_faces = count;
}

std::shared_ptr<interfaces::scene> effect_player::impl::current_scene()
{
    const auto scene_effect = std::dynamic_pointer_cast<scene_effect_context>(current_effect());
    return scene_effect ? scene_effect->scene() : nullptr;
}

void effect_player::impl::set_effect_volume(float volume)
{
    m_effect_manager->set_effect_volume(volume);
}

void effect_player::impl::enable_audio(bool enable)
{
    m_audio_manager->enable(enable);
}

std::shared_ptr<interfaces::input_manager> effect_player::impl::get_input_manager()
{
    return m_input_manager;
}

void effect_player::impl::update_effect_media()
{
    if (const auto effect = current_effect()) {
        effect->on_video_record_start(!effect->video_record_tag().empty());
    }
}

void effect_player::impl::apply_effect_media_state()
{
    if (const auto effect = current_effect()) {
        effect->on_video_record_finish();
    }
}

std::shared_ptr<interfaces::effect_manager> effect_player::impl::get_effect_manager()
{
    return m_effect_manager;
}

std::shared_ptr<interfaces::debug_interface> effect_player::impl::get_debug_interface()
{
    std::call_once(m_debug_interface_created, [this] { m_debug_interface = std::make_shared<zyk::debug_interface>(m_front); });
    return m_debug_interface;
}

void effect_player::impl::set_video_processing_flag(bool on)
{
    m_recognizer.set_video_processing_flag(on);
}

// ============================================================================
// Frame-data and analytics capture
// ============================================================================

// The recognizer calls every callback it was given, so the player gives it
// one forwarder that calls whichever callback was installed last.
struct effect_player::impl::recognizer_callback_slot {
    std::mutex mutex;
    std::weak_ptr<frame_callback> current;
    std::shared_ptr<frame_callback> forwarder;
};

std::shared_ptr<effect_player::impl::recognizer_callback_slot> effect_player::impl::make_recognizer_callback_slot(
    zyk::recognizer& recognizer)
{
    auto slot = std::make_shared<recognizer_callback_slot>();
    slot->forwarder = std::make_shared<frame_callback>([weak_slot = std::weak_ptr(slot)](frame_data& frame) {
        std::shared_ptr<frame_callback> callback;
        if (const auto owner = weak_slot.lock()) {
            const std::lock_guard lock(owner->mutex);
            callback = owner->current.lock();
        }
        // Called without the slot's lock: a callback may wait for a switch
        // that is replacing it.
        if (callback) {
            (*callback)(frame);
        }
    });
    recognizer.set_on_data_processed_callback(slot->forwarder);
    return slot;
}

void effect_player::impl::set_recognizer_callback(const std::shared_ptr<frame_callback>& callback)
{
    const std::lock_guard lock(m_recognizer_callback_slot->mutex);
    m_recognizer_callback_slot->current = callback;
}

namespace {

// Gives the recognizer `change` applied to its active features, when that
// changes them (giving back the same set would only restart the features).
void change_features(zyk::recognizer& recognizer, const std::function<void(std::set<std::uint64_t>&)>& change)
{
    auto features = recognizer.get_features();
    const auto before = features;
    change(features);
    if (features != before) {
        recognizer.set_features_ids(std::move(features));
    }
}

} // namespace

void effect_player::impl::start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name)
{
    change_features(m_recognizer, [this](std::set<std::uint64_t>& features) {
        add_mask_copy_features(m_mask_copy_features, features);
    });

    const std::lock_guard lock(m_capture_mutex);
    if (m_frame_data_recording) {
        ZYK_LOG_WARNING(get_logger()) << "Framedata capture launch attempt when it's already active.";
        return;
    }
    m_frame_data_recording = create_frame_data_serializer(folder, file_name, 0, {}, std::nullopt);
    m_capture_callback = std::make_shared<frame_callback>([this](frame_data& frame) {
        const std::lock_guard frame_lock(m_capture_mutex);
        // A frame already under way when the capture stopped is dropped.
        if (m_frame_data_recording) {
            m_frame_data_recording->write_frame(frame);
        }
    });
    set_recognizer_callback(m_capture_callback);
}

void effect_player::impl::stop_framedata_capture()
{
    {
        const std::lock_guard lock(m_capture_mutex);
        m_capture_callback.reset();
        m_frame_data_recording.reset();
    }
    // Outside the capture lock: changing the features waits for the
    // recognizer's worker, which may be waiting for that lock to write a
    // frame.
    change_features(m_recognizer, [this](std::set<std::uint64_t>& features) {
        remove_mask_copy_features(m_mask_copy_features, features);
    });
}

void effect_player::impl::start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
    const interfaces::analytics_config& config, const std::shared_ptr<interfaces::analytics_listener>& listener)
{
    const std::lock_guard lock(m_analytics_mutex);
    m_analytics_controller = std::make_unique<analytics_capture_controller>(device_info, config, listener);
    m_analytics_callback = std::make_shared<frame_callback>([this](frame_data& frame) {
        const std::lock_guard frame_lock(m_analytics_mutex);
        if (m_analytics_controller) {
            m_analytics_controller->on_frame(frame);
        }
    });
    set_recognizer_callback(m_analytics_callback);
}

void effect_player::impl::stop_analytics_capture()
{
    const std::lock_guard lock(m_analytics_mutex);
    m_analytics_callback.reset();
    m_analytics_controller.reset();
}

// ============================================================================
// Image and video processing
// ============================================================================

namespace {

// How long one recognition pass may take before processing gives up.
constexpr std::chrono::seconds processed_frame_wait_limit{10};

std::uint64_t steady_clock_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool is_sideways(camera_orientation orientation)
{
    return orientation == camera_orientation::deg_90 || orientation == camera_orientation::deg_270;
}

// A zero-filled array of width x height pixels of the format.
data_t zeroed_picture(const image_format& format, interfaces::pixel_format output)
{
    const std::size_t size = std::size_t{format.width} * format.height * bytes_per_pixel(output);
    return {new std::uint8_t[size](), size, [](std::uint8_t* bytes) { delete[] bytes; }};
}

// The still images' drawing target while an autotest mock image stands in
// for the input: shared by every call, never locked.
std::vector<std::uint8_t>& mock_scratch_buffer()
{
    static std::vector<std::uint8_t> buffer;
    return buffer;
}

// The picture comes back as RGBA; BGRA and ARGB are reordered in place.
void convert_rgba(std::uint8_t* pixels, std::size_t pixel_count, interfaces::pixel_format output)
{
    if (output == interfaces::pixel_format::bgra) {
        for (std::size_t i = 0; i < pixel_count; ++i) {
            std::swap(pixels[i * 4], pixels[i * 4 + 2]);
        }
    } else if (output == interfaces::pixel_format::argb) {
        for (std::size_t i = 0; i < pixel_count; ++i) {
            std::rotate(pixels + i * 4, pixels + i * 4 + 3, pixels + i * 4 + 4);
        }
    }
}

// A pass frame gets copies of the host's events of the input.
template<typename Event>
void add_copy_of(frame_data& to, const Event* event)
{
    if (event != nullptr) {
        to.add_event(allocate_unique<Event>(*event));
    }
}

// The tracker's planes go from one pass's result to the next pass.
template<typename Event>
void move_event(frame_data& from, frame_data& to)
{
    if (auto event = from.take_event<Event>()) {
        to.add_event(std::move(event));
    }
}

} // namespace

zyk::video_player& effect_player::video_player()
{
    return m_impl->video_player();
}

data_t effect_player::impl::process_image(
    full_image_t image, interfaces::pixel_format output, const process_image_params& params)
{
    data_t picture = zeroed_picture(image.get_format(), output);
    auto frame = std::make_shared<frame_data>();
    frame->add_event(allocate_unique<full_image_t>(std::move(image)));
    return process_still_image(frame, output, params, std::move(picture));
}

data_t effect_player::impl::process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
    interfaces::pixel_format output, const process_image_params& params)
{
    auto frame = std::dynamic_pointer_cast<zyk::frame_data>(frame_data);
    const full_image_t* input_image = frame ? frame->find_event<full_image_t>() : nullptr;
    ZYK_ASSERT_MSG(input_image, "Image is null in frame data");
    data_t picture = zeroed_picture(input_image->get_format(), output);
    return process_still_image(frame, output, params, std::move(picture));
}

std::vector<std::uint8_t> effect_player::impl::process_image_buffer(const std::vector<std::uint8_t>& input,
    std::int32_t width, std::int32_t height, camera_orientation orientation, bool require_mirroring,
    interfaces::pixel_format input_format, interfaces::pixel_format output_format, const process_image_params& params)
{
    const image_format format(non_negative(width), non_negative(height), orientation, require_mirroring, 0);
    full_image_t image(bpc8_image_t(format, color_plane_vector(input.data(), input.size()), input_format));
    // The pixels are read as width x height of the input format: a shorter
    // buffer is refused before anything reads past its end.
    const std::size_t needed = std::size_t{format.width} * format.height * bytes_per_pixel(input_format);
    if (input.size() < needed) {
        ZYK_THROW(std::invalid_argument, "The input holds " << input.size() << " bytes, " << format.width << "x"
                                             << format.height << " pixels of its format need " << needed);
    }
    std::vector<std::uint8_t> picture(std::size_t{format.width} * format.height * bytes_per_pixel(output_format));
    auto frame = std::make_shared<frame_data>();
    frame->add_event(allocate_unique<full_image_t>(std::move(image)));
    (void)process_still_image(
        frame, output_format, params, data_t::create_non_owning(picture.data(), picture.size()));
    return picture;
}

data_t effect_player::impl::process_still_image(const std::shared_ptr<frame_data>& frame,
    interfaces::pixel_format output, const process_image_params& params, data_t picture)
{
    // An autotest's mock image replaces the input, and the drawing goes to the
    // scratch buffer: the caller's picture stays zero.
    bool mocked = false;
    if (auto* runner = autotest_runner()) {
        const std::lock_guard lock(m_camera_image_mutex);
        if (const auto& mock = runner->mock_image().image()) {
            frame->replace_event(allocate_unique<full_image_t>(mock->copy_shared()));
            const auto format = mock->get_format();
            mock_scratch_buffer().resize(std::size_t{format.width} * format.height * bytes_per_pixel(output));
            mocked = true;
        }
    }

    const std::uint64_t timestamp = steady_clock_ns();
    const full_image_t* input_img = frame->find_event<full_image_t>();
    ZYK_ASSERT_MSG(input_img, "Input full image is null");
    const auto format = input_img->get_format();

    start_video_processing(static_cast<std::int32_t>(format.width), static_cast<std::int32_t>(format.height),
        format.orientation, false, true, timestamp);
    try {
        const auto processed = process_video_frame(frame, params, 10);
        const auto draw_time = static_cast<std::uint64_t>(static_cast<double>(timestamp) + 1000.0);
        if (mocked) {
            auto& scratch = mock_scratch_buffer();
            (void)draw_video_frame_in_format(
                processed, draw_time, output, data_t::create_non_owning(scratch.data(), scratch.size()));
        } else {
            picture = draw_video_frame_in_format(processed, draw_time, output, std::move(picture));
        }
    } catch (...) {
        try {
            stop_video_processing(false);
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << "Leaving video processing failed: " << e.what();
        }
        throw;
    }
    stop_video_processing(false);
    return picture;
}

void effect_player::impl::start_video_processing(std::int32_t width, std::int32_t height,
    camera_orientation orientation, bool manage_media, bool recognizer_video_mode, std::uint64_t time_base_ns)
{
    if (auto* runner = autotest_runner()) {
        runner->mark_video_processing_started();
    }
    std::uint32_t fx_width = non_negative(width);
    std::uint32_t fx_height = non_negative(height);
    std::int32_t live = 1;
    if (!m_live_mode.compare_exchange_strong(live, 0)) {
        ZYK_THROW(std::logic_error, "Video processing was already started");
    }

    // A start that fails part way leaves the player live, as it was.
    std::shared_ptr<effect_context> effect;
    bool players_stopped = false;
    bool media_managed = false;
    try {
        m_effect_manager->activate_pending(true);
        effect = current_effect();
        if (!effect) {
            ZYK_THROW_DOMAIN(channel_name(), "\"Start video processing\" without active effect context attempt");
        }
        effect->run_pending_tasks();
        if (is_sideways(orientation)) {
            std::swap(fx_width, fx_height);
        }
        m_video_clock = time_base_ns;
        players_stopped = true;
        m_recognizer.stop();
        m_video_player->stop();
        update_recognizer_features();
        if (manage_media) {
            media_managed = true;
            effect->set_frame_time(time_base_ns + 1);
            effect->on_video_record_start(true);
        }
        effect->set_camera_poi_transformation(transformation{});
        m_video_processing_size = {fx_width, fx_height};
        effect->fx_resized(fx_width, fx_height);
        effect->set_realtime(false);
        m_recognizer.set_video_processing_flag(recognizer_video_mode);
        m_recognizer.start();
    } catch (...) {
        try {
            if (effect) {
                restore_live_effect(*effect, media_managed);
            }
            if (players_stopped) {
                restore_live_players();
            }
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << "Returning to live mode failed: " << e.what();
        }
        m_live_mode = 1;
        throw;
    }
}

void effect_player::impl::restore_live_effect(effect_context& effect, bool manage_media)
{
    if (manage_media) {
        effect.on_video_record_finish();
        effect.set_frame_time(0);
    }
    const size fx_size = m_effect_manager->effect_size();
    effect.set_realtime(true);
    effect.fx_resized(fx_size.width, fx_size.height);
}

void effect_player::impl::restore_live_players()
{
    m_recognizer.stop();
    m_recognizer.set_video_processing_flag(false);
    m_recognizer.start();
    m_video_player->start();
}

void effect_player::impl::stop_video_processing(bool manage_media)
{
    std::int32_t processing = 0;
    if (!m_live_mode.compare_exchange_strong(processing, 1)) {
        ZYK_THROW(std::logic_error, "`start_video_processing` was not called");
    }
    // Without an effect there is nothing to give back to it, but the
    // recognizer and the video player run again all the same.
    if (const auto effect = current_effect()) {
        effect->run_pending_tasks();
        m_recognizer.stop();
        restore_live_effect(*effect, manage_media);
    }
    restore_live_players();
    if (auto* runner = autotest_runner()) {
        runner->mark_video_processing_stopped();
    }
}

std::shared_ptr<interfaces::frame_data> effect_player::impl::process_video_frame(
    const std::shared_ptr<interfaces::frame_data>& frame_data, const process_image_params& params,
    std::optional<std::int32_t> pass_count)
{
    if (auto* runner = autotest_runner()) {
        runner->mark_processing_begin();
    }
    const std::unique_lock processing(m_video_processing_mutex, std::try_to_lock);
    if (!processing.owns_lock()) {
        ZYK_THROW(std::logic_error, "`process_video_frame` doesn't support concurent invocations");
    }
    if (m_live_mode.load() == 1) {
        ZYK_THROW(std::logic_error, "`start_video_processing` was not called");
    }
    if (!current_effect()) {
        ZYK_THROW_DOMAIN(channel_name(), "'Process video frame' without active effect context attempt");
    }

    const std::set<std::uint64_t> saved = m_recognizer.get_features();
    std::set<std::uint64_t> working = saved;
    std::set<std::uint64_t> reduced;
    const auto excluded = feature_classes::video_processing_excluded();
    std::set_difference(saved.begin(), saved.end(), excluded.begin(), excluded.end(),
        std::inserter(reduced, reduced.end()));
    const auto request = [this](const std::set<std::uint64_t>& features) {
        if (m_recognizer.get_features() != features) {
            m_recognizer.set_features_ids(features);
        }
    };

    zyk::frame_data result;
    try {
        std::int32_t passes_left = pass_count.value_or(3);
        if (!pass_count || passes_left >= 2) {
            request(reduced);
        }
        auto* input = dynamic_cast<zyk::frame_data*>(frame_data.get());
        ZYK_ASSERT_MSG(input, "Frame data is null");
        const auto& input_image = input->get_event<full_image_t>();
        const auto* external_faces = input->find_event<external_faces_data>();
        const auto* parameters = input->find_event<feature_parameters>();

        std::int32_t faceless_left = 3;
        while (passes_left >= 1) {
            if (passes_left == 2) {
                if (params.acne_processing) {
                    working.insert(feature_classes::skin_segmentation());
                }
                request(working);
            } else if (passes_left == 1) {
                if (params.acne_processing) {
                    working.insert(feature_classes::acne_detect_and_inpaint());
                } else if (params.acne_user_areas) {
                    working.insert(feature_classes::acne_inpaint());
                }
                m_recognizer.set_features_ids(working);
            }

            zyk::frame_data pass;
            pass.frame_number = ++m_last_pushed_frame_number;
            pass.add_event(allocate_unique<full_image_t>(input_image.copy_shared()));
            add_copy_of(pass, external_faces);
            add_copy_of(pass, parameters);
            if (params.acne_user_areas) {
                auto regions = allocate_unique<acne_regions_result>();
                regions->basis_transform = input_image.basis_transform;
                regions->regions = *params.acne_user_areas;
                pass.add_event(std::move(regions));
            }
            if (params.ftk_debug_info && !params.ftk_debug_info->empty()) {
                pass.add_event(allocate_unique<ftk_debug_info_t>(*params.ftk_debug_info));
            }
            move_event<ftk_y_plane>(result, pass);
            move_event<ftk_uv_plane>(result, pass);

            recognize(pass, result);

            const auto* faces = result.find_event<ftk_recognition_result>();
            if (faces != nullptr && !faces->faces.empty() && faces->faces.front().has_face()) {
                faceless_left = 2;
            } else if (--faceless_left == 0) {
                // Faceless passes in a row: the rest of the reduced passes are
                // skipped, and so are the last two when they would add nothing.
                if (passes_left < 3) {
                    break;
                }
                if (m_recognizer.get_features() == working && !params.acne_processing) {
                    break;
                }
                passes_left = 3;
            }
            --passes_left;
        }
    } catch (...) {
        // The recognizer goes back to the features it had.
        try {
            request(saved);
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << "Restoring the recognizer's features failed: " << e.what();
        }
        throw;
    }
    request(saved);

    if (auto* runner = autotest_runner()) {
        runner->mark_processing_end();
    }
    return std::make_shared<zyk::frame_data>(std::move(result));
}

void effect_player::impl::recognize(frame_data& pass, frame_data& result)
{
    m_recognizer.push_frame_data_direct(pass);
    const auto deadline = std::chrono::steady_clock::now() + processed_frame_wait_limit;
    while (!m_recognizer.pop_frame_data_direct(result)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ZYK_THROW_DOMAIN(channel_name(), "The recognizer gave no processed frame within "
                    << processed_frame_wait_limit.count() << " s");
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    }
}

std::shared_ptr<interfaces::frame_data> effect_player::impl::process_video_frame_image(
    full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count)
{
    auto frame = std::make_shared<frame_data>();
    frame->add_event(allocate_unique<full_image_t>(std::move(image)));
    return process_video_frame(frame, params, pass_count);
}

data_t effect_player::impl::draw_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data,
    std::uint64_t time_ns, interfaces::pixel_format output)
{
    const auto* frame = dynamic_cast<const zyk::frame_data*>(frame_data.get());
    data_t picture;
    if (frame != nullptr) {
        picture = zeroed_picture(frame->get_event<full_image_t>().get_format(), output);
    }
    return draw_video_frame_in_format(frame_data, time_ns, output, std::move(picture));
}

data_t effect_player::impl::draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& input_frame_data,
    std::uint64_t time_ns, interfaces::pixel_format output, data_t buffer)
{
    ZYK_ASSERT(input_frame_data.get() != nullptr);
    ZYK_ASSERT(dynamic_cast<class frame_data*>(input_frame_data.get()) != nullptr);
    auto& frame = static_cast<class frame_data&>(*input_frame_data);
    if (auto* runner = autotest_runner()) {
        runner->mark_rendering_begin();
    }
    if (m_live_mode.load() == 1) {
        ZYK_THROW(std::logic_error, "`start_video_processing` was not called");
    }
    const auto effect = current_effect();
    if (!effect) {
        ZYK_THROW_DOMAIN(channel_name(), "\"Draw video frame\" without active effect context attempt");
    }

    const auto format = frame.get_event<full_image_t>().get_format();
    auto width = format.width;
    auto height = format.height;
    if (is_sideways(format.orientation)) {
        std::swap(width, height);
    }
    if (output != interfaces::pixel_format::rgba && output != interfaces::pixel_format::bgra
        && output != interfaces::pixel_format::argb) {
        ZYK_THROW(std::invalid_argument, "Unssupported output format. Supported \"bgra, argb\"");
    }
    // The effect draws at the size given to the start: the buffer must hold
    // that picture as well as the frame's.
    const std::size_t pixel_count = std::size_t{width} * height;
    const std::size_t needed =
        std::max(pixel_count, std::size_t{m_video_processing_size.width} * m_video_processing_size.height) * 4;
    ZYK_ASSERT_MSG(buffer.data() != nullptr && buffer.size() >= needed,
        "The output buffer holds " << buffer.size() << " bytes, the picture needs " << needed);

    {
        const std::lock_guard lock(m_render_mutex);
        effect->run_pending_tasks();
        const std::uint64_t elapsed_us = m_video_clock == 0 ? time_ns / 1000 + 1 : (time_ns - m_video_clock) / 1000;
        if (elapsed_us != 0 && m_video_player->advance(static_cast<std::int64_t>(elapsed_us))) {
            effect->before_draw();
        }
        effect->draw_to_buffer(frame, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
            buffer.data(), time_ns);
    }
    m_video_clock = time_ns;

    convert_rgba(buffer.data(), pixel_count, output);
    if (auto* runner = autotest_runner()) {
        runner->mark_rendering_end();
    }
    return buffer;
}

void effect_player::impl::copy_file(const std::string& source, const std::string& destination)
{
    std::ifstream from(std::filesystem::path(source), std::ios::in | std::ios::binary);
    if (!from.is_open()) {
        ZYK_THROW(std::runtime_error, "Cannot open the file to copy: \"" << source << "\"");
    }
    std::ofstream to(std::filesystem::path(destination), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!to.is_open()) {
        ZYK_THROW(std::runtime_error, "Cannot open the copy's destination: \"" << destination << "\"");
    }
    // An empty source copies nothing, which the stream reports as a failure.
    if (from.peek() != std::ifstream::traits_type::eof()) {
        to << from.rdbuf();
    }
    to.close();
    if (from.bad() || !to) {
        ZYK_THROW(std::runtime_error, "Copying \"" << source << "\" to \"" << destination << "\" failed");
    }
}

void effect_player::impl::write_effect_audio(const std::string& path, std::int64_t duration_ms)
{
    std::vector<media_record> records;
    {
        const std::lock_guard lock(m_render_mutex);
        if (const auto effect = current_effect()) {
            records = effect->media_list();
        }
    }
    if (duration_ms == 0 && !records.empty()) {
        const auto& last = records.back();
        double derived = static_cast<double>(last.offset);
        if (last.active && last.end != 0.0) {
            derived += last.end - last.start;
        }
        duration_ms = static_cast<std::int64_t>(derived);
    }

    audio_samples track = make_effect_sound_track(duration_ms);
    std::vector<media_event> sounds;
    sounds.reserve(records.size());
    for (const auto& record : records) {
        sounds.push_back({record.name, record.looped, record.start, record.end, record.offset});
    }
    audio_mixer().mix(track, std::move(sounds), 1.0F);
    const auto wav = encode_wav(track);

    std::ofstream file(std::filesystem::path(path), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        ZYK_THROW(std::runtime_error, "Cannot open the effect sound file for writing: \"" << path << "\"");
    }
    file.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    file.close();
    if (!file) {
        ZYK_THROW(std::runtime_error, "Writing the effect sound file \"" << path << "\" failed");
    }
}

} // namespace zyk
