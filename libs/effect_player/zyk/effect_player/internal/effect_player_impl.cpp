/*
 * Runs the player between a host that pushes camera pictures and a surface on which an effect is
 * drawn. A pushed picture gets a number, is kept as the newest camera picture and goes to the
 * recognizer; a later draw call pops recognized data, lets the frame pairing choose what to show,
 * informs the listeners and has the current effect draw. One mutex guards the newest picture and
 * its number, another the drawing and the switch to a pending effect. Playback changes start and
 * stop the recognizer, the video player and the effect's media together. The surface must be
 * created before drawing and destroyed before the player. Offline image and video work and
 * captures are passed on to helper objects.
 */
#include <zyk/effect_player/internal/effect_player_impl.hpp>

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/effect_player/internal/autotest_runner.hpp>
#include <zyk/effect_player/internal/capture/capture_switches.hpp>
#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/effect_player/internal/context/scene_effect_context.hpp>
#include <zyk/effect_player/internal/effect/effect_manager.hpp>
#include <zyk/effect_player/internal/non_negative.hpp>
#include <zyk/effect_player/internal/input_manager.hpp>
#include <zyk/effect_player/internal/playback_state.hpp>
#include <zyk/effect_player/internal/processing/media_files.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/recognizer/feature_classes.hpp>
#include <zyk/scene/effect_scene.hpp>
#include <zyk/types/host_records.hpp>
#include <zyk/types/not_owning_shared.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/video_player/video_player.hpp>

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace zyk {

namespace {

// The autotest runner's view of a real player.
class player_autotest_host final : public autotest_host {
public:
    explicit player_autotest_host(effect_player::impl& player)
        : m_player(player)
    {
    }

    std::mutex& camera_image_mutex() override { return m_player.camera_image_mutex(); }

    // The result of the load is dropped here, so a script that needs to know which effect is on
    // has to ask current_effect_url().
    void load_effect_async(const std::string& url) override { (void)m_player.effects().load_async(url); }

    // Goes straight to the recognizer and leaves the player's m_max_faces as it was. The next
    // feature request handled by update_recognizer_features() therefore sets the count anew.
    void set_recognizer_max_faces(std::int32_t count) override { m_player.recognizer().set_max_faces(count); }

    void process_image(full_image_t image) override
    {
        (void)m_player.process_image(std::move(image), interfaces::pixel_format::rgba, {});
    }

    std::string current_effect_url() override
    {
        // The shared pointer keeps the effect alive while its URL is read, even if another effect
        // becomes current meanwhile. With no effect the answer is an empty string.
        const auto effect = m_player.current_effect();
        return effect ? effect->url() : std::string();
    }

    void notify_effect_event(const std::string& name, const event_parameters& parameters) override
    {
        m_player.effects().effect_event_listeners().notify(
            [&](interfaces::effect_event_listener& listener) { listener.on_effect_event(name, parameters); });
    }

private:
    // Not owned: the host lives inside the runner, which the player's debug interface creates, so
    // it must not be used after the player is gone.
    effect_player::impl& m_player;
};

// The time limit of effect scripts that the configuration gives (0: the
// effect's own); a value out of range is logged and gives the effect's own.
std::chrono::milliseconds configured_script_time_limit(std::int32_t milliseconds, severity_logger& logger)
{
    using configuration = interfaces::effect_player_configuration;
    // Both ends are allowed. A value of -5 is logged and ends as 0 ms, the same result as a
    // configured 0, so the caller needs no separate error path.
    if (milliseconds < 0 || milliseconds > configuration::most_script_time_limit_ms) {
        ZYK_LOG_WARNING(logger) << "script_time_limit_ms is not from 0 to " << configuration::most_script_time_limit_ms
                                << ": " << milliseconds << "; scripts keep the limit of "
                                << scene_effect_context::script_time_limit.count() << " ms";
        return {};
    }
    return std::chrono::milliseconds{milliseconds};
}

} // namespace

// ============================================================================
// Construction and destruction
// ============================================================================

std::shared_ptr<effect_player> effect_player::create(const interfaces::effect_player_configuration& config)
{
    return std::make_shared<impl>(config);
}

// Hands out the very mutex that push_frame_data() locks and that draw() may lock. As std::mutex is
// not recursive, a caller holding it must not push a frame or draw on the same thread.
std::mutex& effect_player::camera_image_mutex()
{
    return impl_of(*this).m_camera_image_mutex;
}

// Settings made directly on this object pass by the player's own bookkeeping: a face count set
// here, for instance, is not kept in m_max_faces.
zyk::recognizer& effect_player::recognizer()
{
    return impl_of(*this).m_recognizer;
}

effect_player::impl::impl(const interfaces::effect_player_configuration& config)
    : logged_object("EffectPlayer")
    , m_recognizer(1, 2, "", "")
    , m_audio_manager(std::make_unique<audio_manager>(config.manual_audio))
    , m_video_player(std::make_unique<zyk::video_player>())
    , m_input_manager(std::make_shared<zyk::input_manager>(m_event_manager))
    , m_capture(std::make_unique<capture_switches>(m_recognizer, m_recognizer_callback_slot,
          // A capture that stopped by itself is one error for the log and
          // the host's error listeners.
          [this](const std::string& capture, const std::string& message) {
              // m_effect_manager is still null when this lambda is made and is filled in the
              // constructor's body. It is read through this at call time, so a report is possible
              // only once the body has set it.
              m_effect_manager->report_error(capture, message);
          }))
    , m_js_debug(config.js_debug)
{
    // A negative width or height fails in non_negative() before the effect manager exists, so a
    // size that would wrap to a huge unsigned number is not passed on.
    const size fx_size{non_negative(config.fx_width), non_negative(config.fx_height)};
    m_effect_manager = std::make_shared<zyk::effect_manager>(m_event_manager, *m_audio_manager, *m_video_player,
        m_haptic, fx_size, m_render_mutex, static_cast<interfaces::render_backend_type>(get_render_backend_type()),
        m_js_debug, effect_scene::default_render_engine_factory(),
        configured_script_time_limit(config.script_time_limit_ms, get_logger()));
    // Has to follow the effect manager, which is dereferenced here. The destructor releases the
    // two in the opposite order.
    m_processing = std::make_unique<offline_processing>(
        static_cast<processing_host&>(*this), m_recognizer, *m_effect_manager, *m_video_player, m_render_mutex, m_camera_image_mutex);

    m_recognizer.set_pipeline_mode(config.pipeline_mode);
    m_recognizer.set_stored_flag(config.extended_features == 0 || config.extended_features == 1);
    m_recognizer.set_max_faces(1);
    // The recognizer already runs before the first playback_play(); flags, pipeline mode and face
    // count are set ahead of the start.
    m_recognizer.start();

    // The recognizer's address serves as the key of its event queue. update_recognizer_features()
    // takes the events with the same key, so both places must change together.
    m_event_manager.add_handler(reinterpret_cast<std::uintptr_t>(&m_recognizer),
        {static_cast<std::uint64_t>(recognition_features_event::id), false});
}

// Stops the captures first, then playback, and only then releases the helpers. The host must have
// called surface_destroyed() by now, otherwise the process is terminated.
effect_player::impl::~impl()
{
    try {
        m_capture->stop_framedata_capture();
        m_capture->stop_analytics_capture();
        // Apart from stopping the recognizer and the media, this can still call the face number
        // listeners with 0, so the members they are reached through must be intact at this point.
        playback_suspend(interfaces::effect_player_playback_state::stopped);
    } catch (...) {
        // An exception must not leave a destructor, and after a failed stop the worker could still
        // be using members about to go; the process ends here instead.
        std::terminate();
    }
    if (m_surface_alive) {
        ZYK_LOG_ERROR(get_logger()) << "Surface should be destroyed before effect player destruction";
        std::terminate();
    }
    // No handler can be registered on this player's event manager any more.
    m_event_manager.stop();
    // The order matters: the autotest runner behind the debug interface holds a reference to this
    // player and reaches the effect manager through it, and m_processing was built on the effect
    // manager, which therefore goes last.
    m_debug_interface.reset();
    m_processing.reset();
    m_effect_manager.reset();
}

std::shared_ptr<effect_context> effect_player::impl::current_effect() const
{
    // The null check lets the method be called while the player is being built or torn down, when
    // there is no effect manager.
    return m_effect_manager ? m_effect_manager->current_effect() : nullptr;
}

zyk::autotest_runner* effect_player::impl::autotest_runner() const
{
    // Null until debug_interface() has been called once, so a player that is not under test skips
    // every autotest step at the cost of one pointer check.
    return m_debug_interface ? m_debug_interface->runner() : nullptr;
}

std::optional<full_image_t> effect_player::impl::mock_picture() const
{
    // push_frame_data() calls this with the camera image mutex held, the same mutex the runner
    // gets from its host. Locking it again in here would block that call for good.
    const auto* runner = autotest_runner();
    if (runner == nullptr || !runner->mock_image().image()) {
        return std::nullopt;
    }
    return runner->mock_image().image()->copy_shared();
}

void effect_player::impl::processing_stage_reached(processing_stage stage)
{
    auto* runner = autotest_runner();
    if (runner == nullptr) {
        return;
    }
    // There is no default branch: a stage added to the enumeration reaches no marker until it gets
    // a case of its own.
    switch (stage) {
    case processing_stage::video_processing_started:
        runner->mark_video_processing_started();
        break;
    case processing_stage::processing_begin:
        runner->mark_processing_begin();
        break;
    case processing_stage::processing_end:
        runner->mark_processing_end();
        break;
    case processing_stage::rendering_begin:
        runner->mark_rendering_begin();
        break;
    case processing_stage::rendering_end:
        runner->mark_rendering_end();
        break;
    case processing_stage::video_processing_stopped:
        runner->mark_video_processing_stopped();
        break;
    }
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
        // Made once and kept, so further listeners join the list behind the same callback instead
        // of installing another. Removing the last listener leaves the callback in place, where it
        // then notifies an empty list.
        m_frame_data_listener_callback = std::make_shared<frame_callback>([this](frame_data& frame) {
            // Shares the mutex with render_frame_data(), so a listener does not see the frame
            // while an effect is drawing. A listener must not call anything that takes this mutex,
            // such as draw().
            std::lock_guard lock(m_render_mutex);
            m_frame_data_listeners.notify([&frame](interfaces::frame_data_listener& listener) {
                // The pointer is lent for the length of the call. A listener that wants the data
                // later has to copy what it needs, since keeping the pointer does not keep the
                // frame alive.
                listener.on_frame_data_processed(not_owning_shared<interfaces::frame_data>(&frame));
            });
        });
        set_recognizer_callback(m_frame_data_listener_callback);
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
    // The middle of two opposite edges: corners 2 and 3 give the horizontal span, corners 0 and 3
    // the vertical one. Adding as double keeps large coordinates from overflowing or losing
    // digits.
    const double centre_x = (static_cast<double>(box.x2) + static_cast<double>(box.x3)) * 0.5;
    const double centre_y = (static_cast<double>(box.y0) + static_cast<double>(box.y3)) * 0.5;
    const auto fx_width = static_cast<std::int32_t>(fx_size.width);
    const auto fx_height = static_cast<std::int32_t>(fx_size.height);
    // Maps the picture's frame rectangle onto the whole effect area, mirrored horizontally when
    // the picture's format asks for it, so the point matches what the user sees.
    const transformation onto_effect(
        picture.frame_rect, rect{0, 0, fx_width, fx_height}, 0, picture.get_format().require_mirroring, false);
    // The face box is in the recognizer's own coordinates. The inverse of its basis transform
    // takes the point back to the picture, and onto_effect takes it on to the effect.
    const point2d mapped = (result.basis_transform.inverse() * onto_effect)
                               .transform_point({static_cast<float>(centre_x), static_cast<float>(centre_y)});
    // The cast cuts off the fraction, then the clamp keeps the point inside. For an effect of 720
    // x 1280, a mapped point of (360.7, 1300.2) becomes (360, 1280) and is returned as (0.5, 1.0);
    // a negative coordinate becomes 0.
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

    // The checks run from left to right, so front() is not reached on an empty list. Only the
    // first face counts: if it is lost while a second one is tracked, no point of interest is
    // sent.
    const bool first_face_present = result != nullptr && !result->faces.empty() && result->faces.front().has_face();
    // point_of_interest() divides by the effect size, hence the test for both sides being above
    // zero.
    if (!m_camera_poi_listeners.empty() && picture != nullptr && first_face_present && fx_size.width > 0
        && fx_size.height > 0) {
        const auto [x, y] = point_of_interest(*result, *picture, fx_size);
        m_camera_poi_listeners.notify(
            [x = x, y = y](interfaces::camera_poi_listener& listener) { listener.on_camera_poi_changed(x, y); });
    }

    if (!m_face_number_listeners.empty() && result != nullptr) {
        std::uint8_t count = 0;
        for (const auto& face : result->faces) {
            // The list can hold entries without a face, so its length is not the number of faces.
            // Three entries of which one has no face give 2.
            if (face.has_face()) {
                ++count;
            }
        }
        // Listeners hear of changes, not of each frame. The last count is kept up only while there
        // are listeners, so a newly added one is called as soon as a count differs from the last
        // one reported.
        if (count != m_last_face_count) {
            m_last_face_count = count;
            m_face_number_listeners.notify(
                [count](interfaces::face_number_listener& listener) { listener.on_face_number_changed(count); });
        }
    }

    const auto* brightness = frame.find_event<image_brightness_t>();
    // Reported on change only, and with the sense turned round: if the last state was bright
    // enough and this frame is not, the listeners receive true for low light.
    if (!m_low_light_listeners.empty() && brightness != nullptr && brightness->is_bright_enough != m_last_bright_enough) {
        m_last_bright_enough = brightness->is_bright_enough;
        const bool low_light = !m_last_bright_enough;
        m_low_light_listeners.notify(
            [low_light](interfaces::low_light_listener& listener) { listener.on_low_light_changed(low_light); });
        ZYK_LOG_DEBUG(get_logger()) << "is_bright_enough_changed: " << (m_last_bright_enough ? "enough" : "not enough");
    }
}

// ============================================================================
// Surface and drawing
// ============================================================================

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
    // The flag is copied into a local first, so the assertion tests one fixed value under a
    // readable name.
    const bool _is_surface_alive = m_surface_alive;
    ZYK_ASSERT_MSG(_is_surface_alive, "Surface change attempt while it's not created");
    m_surface_width = non_negative(width);
    m_surface_height = non_negative(height);
    m_effect_manager->surface_changed({m_surface_width, m_surface_height});
}

void effect_player::impl::surface_destroyed()
{
    ZYK_LOG_INFO(get_logger()) << "Surface 'destroyed'";
    // Comes before the effect manager loses the surface: the recognizer and the media are halted
    // while the effect's resources still exist.
    playback_suspend(interfaces::effect_player_playback_state::paused);
    const bool _is_surface_alive = m_surface_alive;
    ZYK_ASSERT_MSG(_is_surface_alive, "Surface destruction attempt while it's not created");
    m_effect_manager->surface_destroyed();
    // Cleared last, after the effect manager is done with the surface. The destructor terminates
    // the process if this is still true.
    m_surface_alive = false;
}

void effect_player::impl::update_render_interval()
{
    if (const auto interval = m_durations.rendered()) {
        m_frame_duration_listeners.notify([interval](interfaces::frame_duration_listener& listener) {
            listener.on_render_frame_duration(interval->instant, interval->averaged);
        });
    }
}

// Returns the number of the frame drawn, or -1 when nothing was drawn: the pairing skipped, there
// is no picture, the surface has a zero side or no effect is active.
std::int64_t effect_player::impl::draw()
{
    if (auto* runner = autotest_runner()) {
        runner->try_run_autotest_command();
    }
    // Called before the pairing can skip, so the interval is taken between calls of draw(),
    // including those that end up drawing nothing.
    update_render_interval();

    // Must be read before the pop, which may overwrite m_current_frame_data; the pairing compares
    // the number shown last with what has arrived.
    const std::uint64_t shown_number = m_current_frame_data.frame_number;
    const bool arrived = m_recognizer.pop_frame_data_direct(m_current_frame_data);
    const pairing_decision pairing = m_frame_pairing.next(shown_number, arrived, m_current_frame_data);
    if (pairing.step == pairing_step::skip) {
        return -1;
    }
    if (pairing.step == pairing_step::newest_picture) {
        // Done ahead of the callbacks, so the listeners are given the picture that will be drawn
        // and not the one it replaced.
        take_newest_camera_picture();
    }
    // Without freshly processed data the listeners are left alone, since the same result would
    // otherwise be reported again on a repeated draw.
    if (pairing.processed) {
        call_recognizer_callbacks(m_current_frame_data);
        const auto duration = m_durations.recognized(m_current_frame_data.process_duration_ns);
        m_frame_duration_listeners.notify([duration](interfaces::frame_duration_listener& listener) {
            listener.on_recognizer_frame_duration(duration.instant, duration.averaged);
        });
    }
    return render_frame_data(m_current_frame_data);
}

void effect_player::impl::take_newest_camera_picture()
{
    std::lock_guard lock(m_camera_image_mutex);
    if (m_camera_image) {
        m_current_frame_data.replace_event(allocate_unique<full_image_t>(m_camera_image->copy_shared()));
        // The number moves with the picture, both read under one lock, so draw() returns the
        // number of the picture really shown. Example: results of frame 10 drawn over picture 12
        // return 12.
        m_current_frame_data.frame_number = m_last_pushed_frame_number;
    }
}

std::int64_t effect_player::impl::draw_with_external_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data)
{
    ZYK_ASSERT(frame_data.get() != nullptr);
    // Only the library's own frame_data class can be drawn, not just any implementation of the
    // interface. The word class is needed because the parameter of the same name hides the type.
    ZYK_ASSERT(dynamic_cast<class frame_data*>(frame_data.get()) != nullptr);
    update_render_interval();
    // The caller's frame goes directly to drawing, past the recognizer queue, the pairing and the
    // recognition listeners.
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
    // With no current effect the caller gets this default-constructed value, so an empty result is
    // a normal answer.
    data_t pixels;
    if (const auto effect = current_effect()) {
        effect->read_pixels(pixels);
    }
    return pixels;
}

void effect_player::impl::set_render_consistency_mode(std::int32_t mode)
{
    m_frame_pairing.set_mode(mode);
}

void effect_player::impl::set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y)
{
    if (!source.is_valid() || !target.is_valid()) {
        // The target and transformation set earlier stay as they were; only the flag changes.
        m_poi_target_valid = false;
        return;
    }
    // Adjusts the local copy of source to the target before the transformation is built from it,
    // so these two steps cannot be swapped.
    source.fit(target, 2);
    m_poi_target = target;
    m_poi_target_valid = true;
    m_poi_transformation = transformation(source, target, 0, flip_x, flip_y);
}

// Does the drawing for both draw() and draw_with_external_frame_data(). The cheap checks come
// before the lock, so a call with nothing to draw does not wait for a running render.
std::int64_t effect_player::impl::render_frame_data(frame_data& frame)
{
    if (frame.find_event<full_image_t>() == nullptr) {
        return -1;
    }
    // A surface with a zero side has no area to draw on, and the sizes are passed to the effect
    // below.
    if (m_surface_width == 0 || m_surface_height == 0) {
        ZYK_LOG_WARNING(get_logger()) << "Invalid surface size";
        return -1;
    }
    std::lock_guard lock(m_render_mutex);
    // Goes before current_effect() so that an effect which has just become ready draws this very
    // frame, and under the render mutex so that the switch cannot fall in the middle of another
    // draw.
    m_effect_manager->activate_pending(false);
    const auto effect = current_effect();
    if (!effect) {
        return -1;
    }
    effect->before_draw();
    effect->set_camera_poi_transformation(m_poi_transformation);
    // Queued tasks run before the draw, so their changes show in this frame instead of the next.
    effect->run_pending_tasks();
    effect->draw(frame, static_cast<std::int32_t>(m_surface_width), static_cast<std::int32_t>(m_surface_height));
    return static_cast<std::int64_t>(frame.frame_number);
}

// ============================================================================
// Frame input
// ============================================================================

std::uint64_t effect_player::impl::next_frame_number()
{
    // The lock ends with this method. push_frame_data() takes the same mutex afterwards, so
    // holding it across both would deadlock.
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
    // The host's number also becomes the base for automatic ones: after a push with number 100,
    // the next push_frame() gets 101.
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
    // While offline processing has the live mode off, camera frames are dropped here, before they
    // can touch the newest picture or the recognizer. An automatic number taken by the caller is
    // used up all the same.
    if (m_processing->live_mode() == 0) {
        return;
    }
    // Feature requests from the effect are applied here, ahead of the push, so that this frame is
    // already recognized with the new set.
    update_recognizer_features();

    std::uint64_t number = 0;
    {
        std::lock_guard lock(m_camera_image_mutex);
        // A mock image of the autotest runner takes the place of the camera picture in both spots,
        // the stored newest picture and the frame for the recognizer, so that drawing and
        // recognition agree.
        if (auto mock = mock_picture()) {
            m_camera_image.emplace(mock->copy_shared());
            frame.add_full_img(std::move(*mock));
        } else {
            m_camera_image.emplace(frame.get_event<full_image_t>().copy_shared());
        }
        // numeric_cast throws on a negative number instead of letting it wrap to a huge unsigned
        // one.
        m_last_pushed_frame_number = boost::numeric_cast<std::uint64_t>(frame_number);
        number = m_last_pushed_frame_number;
    }

    // Placed outside the lock, so a listener may ask for the camera image mutex itself. When no
    // interval is available, nobody is notified.
    if (const auto interval = m_durations.camera_pushed()) {
        m_frame_duration_listeners.notify([interval](interfaces::frame_duration_listener& listener) {
            listener.on_camera_frame_duration(interval->instant, interval->averaged);
        });
    }

    frame.frame_number = number;
    m_recognizer.push_frame_data_direct(frame);
}

void effect_player::impl::update_recognizer_features()
{
    auto pending = m_event_manager.take_events(reinterpret_cast<std::uintptr_t>(&m_recognizer));
    const auto found = pending.find(recognition_features_event::id);
    // No request since the last frame is the usual case; the recognizer then keeps its features
    // and face count.
    if (found == pending.end() || found->second.empty()) {
        return;
    }
    // Only the newest request counts. Each one carries a full set, so if three have queued up
    // since the last frame, the first two are dropped. The cast relies on this queue holding
    // events of that one id.
    const auto& request = static_cast<const recognition_features_event&>(*found->second.back());
    auto features = features_from_kinds(request.features, m_recognizer.get_stored_flag());

    if (!m_effect_info_listeners.empty()) {
        const interfaces::effect_info info = effect_info_for(request);
        m_effect_info_listeners.notify(
            [&info](interfaces::effect_info_listener& listener) { listener.on_effect_info_updated(info); });
    }

    // Must come before get_features() below, which is asked for the set with its dependencies
    // filled in.
    m_recognizer.set_features_ids(std::move(features));
    // An engaged request brings its own count, any other falls back on the host's m_max_faces.
    // Engaged with 3 gives 3, and with 0 gives 0, or 1 if face tracking is among the features; not
    // engaged with a host limit of 2 gives 2.
    std::int32_t faces = request.engaged != 0 ? request.face_count : m_max_faces;
    // The scene's count is that of its own face trackers. A scene without
    // any that asks for a feature reading the first face (the lips or eye
    // masks) gets face tracking through that feature's dependencies, and
    // it must track that face.
    if (request.engaged != 0 && faces == 0
        && m_recognizer.get_features().contains(feature_classes::face_tracking()[0])) {
        faces = 1;
    }
    m_recognizer.set_max_faces(faces);
}

interfaces::effect_info effect_player::impl::effect_info_for(const recognition_features_event& request)
{
    interfaces::effect_info info;
    info.recognizer_features.insert(request.features.begin(), request.features.end());
    // Without an effect on screen only the request is known.
    const auto effect = current_effect();
    if (!effect) {
        return info;
    }
    info.url = effect->url();
    info.kind = effect->kind();
    // The answers come from the effect's folder (any config.json in it is
    // read): a broken file must not stop the frames.
    try {
        // The answers are stored one by one. If uses_touches() throws, has_audio and has_video
        // keep their values, the remaining fields keep their defaults, and the listeners still get
        // the info.
        info.has_audio = effect->has_audio();
        info.has_video = effect->has_video();
        info.uses_touches = effect->uses_touches();
        info.uses_background_separation = effect->uses_background_separation();
    } catch (const std::exception& e) {
        m_effect_manager->report_error(
            get_logger().channel(), "The folder of effect " + info.url + " could not be read whole: " + e.what());
    }
    return info;
}

std::set<std::uint64_t> effect_player::impl::features_from_kinds(
    const std::set<interfaces::feature_id>& kinds, bool extended)
{
    using interfaces::feature_id;
    std::set<std::uint64_t> features;
    // Face tracking stands for several recognizer features, so one requested kind adds the whole
    // list.
    if (kinds.contains(feature_id::face_tracking)) {
        const auto face_tracking = feature_classes::face_tracking();
        features.insert(face_tracking.begin(), face_tracking.end());
    }
    // These two kinds are honoured whether or not the extended features are on.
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
        // frame_brightness was handled above. Kinds outside 2 to 24 are ignored, and an id of 0
        // means there is no feature class to add. A kind already inserted does no harm, since the
        // set keeps one copy.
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
    const auto playing = static_cast<std::int32_t>(interfaces::effect_player_playback_state::playing);
    // The state is switched first, and a refused switch ends the call, so the recognizer and the
    // media are not started a second time.
    if (!playback_state::switch_state(&m_playback_state, playing)) {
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

interfaces::effect_player_playback_state effect_player::impl::get_playback_state()
{
    return static_cast<interfaces::effect_player_playback_state>(m_playback_state.load());
}

void effect_player::impl::playback_suspend(interfaces::effect_player_playback_state new_state)
{
    using state = interfaces::effect_player_playback_state;
    // Playing is not a way to suspend; the argument is rejected before the state or any helper has
    // changed.
    if (new_state != state::paused && new_state != state::stopped) {
        ZYK_THROW(std::invalid_argument,
            "\"effect_player::impl::playback_pause\" call attemptwith wrong \"new_state\" argument value");
    }
    if (!playback_state::switch_state(&m_playback_state, static_cast<std::int32_t>(new_state))) {
        return;
    }
    // Touches still held are ended while the effect is current, otherwise it could wait for a
    // release that does not come.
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
    // Matches the 0 sent to the listeners below. After a resume, a frame with one face differs
    // from 0 and is reported again.
    m_last_face_count = 0;
    if (new_state == state::stopped) {
        // The render thread may be reading the frame it draws.
        const std::lock_guard lock(m_render_mutex);
        // Pausing keeps the last frame. Stopping leaves an empty one without a picture, for which
        // render_frame_data() returns -1 until new data arrives.
        m_current_frame_data = frame_data{};
    }
    m_face_number_listeners.notify(
        [](interfaces::face_number_listener& listener) { listener.on_face_number_changed(0); });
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
    // Too many faces is a soft error: 6 is logged and becomes 4. A negative count is a hard one
    // and throws.
    if (count > max_faces_limit) {
        ZYK_LOG_WARNING(get_logger()) << "Couldn't set max_faces count. Max faces count: " << max_faces_limit << ". "
                                      << "You set: " << count << ". ";
        count = max_faces_limit;
    } else {
        // "bad numeric conversion: negative overflow" for a negative count,
        // before anything changes.
        (void)non_negative(count);
    }
    m_recognizer.set_max_faces(count);
    // Remembered for feature requests that bring no count of their own; see
    // update_recognizer_features().
    m_max_faces = count;
}

std::shared_ptr<interfaces::scene> effect_player::impl::current_scene()
{
    const auto scene_effect = std::dynamic_pointer_cast<scene_effect_context>(current_effect());
    // Null both when there is no effect and when the current effect is not a scene effect.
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

std::shared_ptr<interfaces::input_manager> effect_player::impl::input_manager()
{
    return m_input_manager;
}

void effect_player::impl::update_effect_media()
{
    if (const auto effect = current_effect()) {
        // The effect is told true when its video record tag is not empty, and false otherwise.
        effect->on_video_record_start(!effect->video_record_tag().empty());
    }
}

void effect_player::impl::apply_effect_media_state()
{
    if (const auto effect = current_effect()) {
        effect->on_video_record_finish();
    }
}

std::shared_ptr<interfaces::effect_manager> effect_player::impl::effect_manager()
{
    return m_effect_manager;
}

std::shared_ptr<interfaces::debug_interface> effect_player::impl::debug_interface()
{
    // Simultaneous first calls still create one interface. If the creation throws, the next call
    // tries again.
    std::call_once(m_debug_interface_created, [this] {
        // The inner lambda is a factory handed to the debug interface. It captures this, so it may
        // run only while the player exists.
        m_debug_interface = std::make_shared<zyk::debug_interface>([this] {
            auto runner = std::make_unique<zyk::autotest_runner>(std::make_unique<player_autotest_host>(*this));
            // The player's listener list must not keep the runner alive: the
            // runner lives and dies with the debug interface.
            add_frame_duration_listener(std::shared_ptr<interfaces::frame_duration_listener>(
                runner.get(), [](interfaces::frame_duration_listener*) {}));
            return runner;
        });
    });
    return m_debug_interface;
}

void effect_player::impl::set_video_processing_flag(bool on)
{
    m_recognizer.set_video_processing_flag(on);
}

// ============================================================================
// Image and video processing, capture: the jobs of their own
// ============================================================================

data_t effect_player::impl::process_image(
    full_image_t image, interfaces::pixel_format output, const process_image_params& params)
{
    // The image is moved on, so no further copy is made at this step. The methods below likewise
    // hand their work to m_processing, which keeps the state of a processing run.
    return m_processing->process_image(std::move(image), output, params);
}

data_t effect_player::impl::process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
    interfaces::pixel_format output, const process_image_params& params)
{
    return m_processing->process_image_frame_data(frame_data, output, params);
}

std::vector<std::uint8_t> effect_player::impl::process_image_buffer(const std::vector<std::uint8_t>& input,
    std::int32_t width, std::int32_t height, camera_orientation orientation, bool require_mirroring,
    interfaces::pixel_format input_format, interfaces::pixel_format output_format, const process_image_params& params)
{
    return m_processing->process_image_buffer(
        input, width, height, orientation, require_mirroring, input_format, output_format, params);
}

void effect_player::impl::start_video_processing(std::int32_t width, std::int32_t height,
    camera_orientation orientation, bool manage_media, bool recognizer_video_mode)
{
    m_processing->start_video_processing(width, height, orientation, manage_media, recognizer_video_mode, 0);
}

void effect_player::impl::stop_video_processing(bool manage_media)
{
    m_processing->stop_video_processing(manage_media);
}

std::shared_ptr<interfaces::frame_data> effect_player::impl::process_video_frame(
    const std::shared_ptr<interfaces::frame_data>& frame_data, const process_image_params& params,
    std::optional<std::int32_t> pass_count)
{
    return m_processing->process_video_frame(frame_data, params, pass_count);
}

std::shared_ptr<interfaces::frame_data> effect_player::impl::process_video_frame_image(
    full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count)
{
    return m_processing->process_video_frame_image(std::move(image), params, pass_count);
}

data_t effect_player::impl::draw_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data,
    std::uint64_t time_ns, interfaces::pixel_format output)
{
    return m_processing->draw_video_frame(frame_data, time_ns, output);
}

data_t effect_player::impl::draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& frame_data,
    std::uint64_t time_ns, interfaces::pixel_format output, data_t buffer)
{
    return m_processing->draw_video_frame_in_format(frame_data, time_ns, output, std::move(buffer));
}

void effect_player::impl::copy_file(const std::string& source, const std::string& destination)
{
    // The qualification is required: the plain name would find this member first and call itself
    // without end.
    zyk::copy_file(source, destination);
}

void effect_player::impl::start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name)
{
    m_capture->start_framedata_capture(folder, file_name);
}

void effect_player::impl::stop_framedata_capture()
{
    m_capture->stop_framedata_capture();
}

void effect_player::impl::start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
    const interfaces::analytics_config& config, const std::shared_ptr<interfaces::analytics_listener>& listener)
{
    m_capture->start_analytics_capture(device_info, config, listener);
}

void effect_player::impl::stop_analytics_capture()
{
    m_capture->stop_analytics_capture();
}

void effect_player::impl::write_effect_audio(const std::string& path, std::int64_t duration_ms)
{
    std::vector<media_record> records;
    {
        // Held only while the list is copied, so that the effect cannot be switched during the
        // read. Writing the file happens after the release and does not hold up drawing.
        const std::lock_guard lock(m_render_mutex);
        if (const auto effect = current_effect()) {
            records = effect->media_list();
        }
    }
    // Without an effect the list is empty and the call is made all the same. The zyk:: prefix
    // picks the free function, which the member of the same name would hide.
    zyk::write_effect_audio(records, path, duration_ms);
}

} // namespace zyk
