#include <zyk/effect_player/effect_player.hpp>

#include <zyk/audio_player/audio_manager.hpp>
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
#include <zyk/types/not_owning_shared.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/video_player/video_player.hpp>

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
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

data_t effect_player::impl::process_image(
    full_image_t /*image*/, interfaces::pixel_format /*output*/, const process_image_params& /*params*/)
{
    return {};
}

data_t effect_player::impl::process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& /*frame_data*/,
    interfaces::pixel_format /*output*/, const process_image_params& /*params*/)
{
    return {};
}

std::vector<std::uint8_t> effect_player::impl::process_image_buffer(const std::vector<std::uint8_t>& /*input*/,
    std::int32_t /*width*/, std::int32_t /*height*/, camera_orientation /*orientation*/, bool /*require_mirroring*/,
    interfaces::pixel_format /*input_format*/, interfaces::pixel_format /*output_format*/,
    const process_image_params& /*params*/)
{
    return {};
}

void effect_player::impl::start_video_processing(std::int32_t /*width*/, std::int32_t /*height*/,
    camera_orientation /*orientation*/, bool /*manage_media*/, bool /*recognizer_video_mode*/,
    std::uint64_t /*time_base_ns*/)
{
}

void effect_player::impl::stop_video_processing(bool /*manage_media*/) {}

std::shared_ptr<interfaces::frame_data> effect_player::impl::process_video_frame(
    const std::shared_ptr<interfaces::frame_data>& /*frame_data*/, const process_image_params& /*params*/,
    std::optional<std::int32_t> /*pass_count*/)
{
    return nullptr;
}

std::shared_ptr<interfaces::frame_data> effect_player::impl::process_video_frame_image(
    full_image_t /*image*/, const process_image_params& /*params*/, std::optional<std::int32_t> /*pass_count*/)
{
    return nullptr;
}

data_t effect_player::impl::draw_video_frame(const std::shared_ptr<interfaces::frame_data>& /*frame_data*/,
    std::uint64_t /*time_ns*/, interfaces::pixel_format /*output*/)
{
    return {};
}

data_t effect_player::impl::draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& /*frame_data*/,
    std::uint64_t /*time_ns*/, interfaces::pixel_format /*output*/, data_t buffer)
{
    return buffer;
}

void effect_player::impl::copy_file(const std::string& /*source*/, const std::string& /*destination*/) {}

void effect_player::impl::write_effect_audio(const std::string& /*path*/, std::int64_t /*duration_ms*/) {}

} // namespace zyk
