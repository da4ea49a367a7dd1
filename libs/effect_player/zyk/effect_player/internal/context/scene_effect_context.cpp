#include <zyk/effect_player/internal/context/scene_effect_context.hpp>

#include <zyk/async/schedulers.hpp>
#include <zyk/async/task.hpp>
#include <zyk/effect_player/internal/context/effect_info_provider.hpp>
#include <zyk/effect_player/internal/context/effect_json.hpp>
#include <zyk/js_engine/exception.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace zyk {

namespace {

using interfaces::feature_id;

std::string size_text(std::uint32_t width, std::uint32_t height)
{
    return "(" + std::to_string(width) + "x" + std::to_string(height) + ")";
}

std::uint64_t clock_ns()
{
    return static_cast<std::uint64_t>(monotonic_count());
}

// The feature that a segmentation mask type needs, if any.
bool mask_feature(std::int32_t mask_type, feature_id& feature)
{
    static constexpr feature_id features[] = {
        feature_id::background,          // background
        feature_id::hair_segmentation,   // hair
        feature_id::skin_segmentation,   // skin
        feature_id::lips_segmentation,   // lips
        feature_id::eye_segmentation,    // left eye
        feature_id::eye_segmentation,    // right eye
        feature_id::lips_shine,          // lips shine
        feature_id::occlusion,           // occlusion
        feature_id::body_segmentation,   // body
        feature_id::hair_strand,         // hair strand
    };
    if (mask_type < 0 || mask_type >= static_cast<std::int32_t>(std::size(features))) {
        return false;
    }
    feature = features[mask_type];
    return true;
}

// The effect folders registered as base URLs of the resource manager, with
// how many live contexts use each. This is process-wide state on purpose:
// the resource manager is one per process, so contexts of every player in
// the process share its base URLs, and a folder must stay registered until
// the last context of that effect is gone, whichever player holds it (a
// replaced context can outlive the one that replaced it). The counts are
// guarded by their own mutex: players activate and drop their contexts on
// threads of their own.
class folder_registry {
public:
    static void add(const std::string& folder)
    {
        std::lock_guard lock(mutex());
        if (users()[folder]++ == 0) {
            // Marked as an effect's folder: no other effect's script takes
            // modules from it.
            resource_manager::instance().add_effect_base_url(folder);
        }
    }

    static void remove(const std::string& folder)
    {
        std::lock_guard lock(mutex());
        const auto found = users().find(folder);
        if (found == users().end()) {
            return;
        }
        if (--found->second == 0) {
            users().erase(found);
            resource_manager::instance().remove_base_url(folder);
        }
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, int>& users()
    {
        static std::map<std::string, int> u;
        return u;
    }
};

} // namespace

scene_effect_context::scene_effect_context(const std::string& path, const effect_context_config& config,
    event_manager& events, video_player& videos, audio_manager& audio, void* render_surface,
    interfaces::render_backend_type backend, render_engine_factory engine_factory)
    : logged_object("scene_effect_context")
    , m_video_player(videos)
    , m_audio_manager(audio)
    , m_event_manager(events)
    , m_config(config.document)
    , m_script_time_limit(config.script_time_limit.count() > 0 ? config.script_time_limit : script_time_limit)
    , m_url(path)
    , m_render_surface(render_surface)
    , m_backend(backend)
    , m_engine_factory(std::move(engine_factory))
    , m_tasks(std::make_unique<async::fifo_scheduler>())
{
}

scene_effect_context::~scene_effect_context()
{
    if (m_folder_registered) {
        folder_registry::remove(folder_url(m_url));
    }
    m_tasks.reset();
    m_sound_records.clear();
    m_url.clear();
    m_config = nullptr;
    m_last_features.clear();
    // The scene goes with its script engine, which goes first.
    m_scene.reset();
}

std::string scene_effect_context::folder_url(const std::string& url)
{
    return url.find("file://") != std::string::npos ? url : "file://" + url;
}

std::string scene_effect_context::url() { return m_url; }

void scene_effect_context::call_js_method(const std::string& method, const std::string& parameters)
{
    const auto lock = hold();
    // The function is called by name with the parameters as data: the texts
    // are never joined into a script.
    take_input([this, method, parameters](effect_scene& scene, std::chrono::milliseconds wait) {
        try {
            return scene.script_call(method, parameters, wait);
        } catch (const js::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << "js error: " << e.what();
            return run_outcome::came;
        }
    });
}

void scene_effect_context::reset_frame_time()
{
    const auto lock = hold();
    m_frame_time = 0;
}

void scene_effect_context::run_pending_tasks()
{
    const auto lock = hold();
    m_tasks->run_all_tasks();
}

void scene_effect_context::activate(size fx_size, size surface_size)
{
    const auto lock = hold();
    try {
        activate_scene(fx_size, surface_size);
    } catch (const nlohmann::json::exception& e) {
        // The library says what is wrong with which value; the report names
        // the file and the value's place in it.
        ZYK_THROW(std::runtime_error, json_value_error("config.json", m_config, e));
    }
}

void scene_effect_context::activate_scene(size fx_size, size surface_size)
{
    if (!m_url.empty() && !m_folder_registered) {
        folder_registry::add(folder_url(m_url));
        m_folder_registered = true;
    }
    const auto name = m_config.at("scene").get<std::string>();
    m_scene.reset();
    m_scene = std::make_unique<effect_scene>(
        name, m_engine_factory, fx_size, surface_size, m_backend, *this, m_video_player, m_audio_manager);
    m_scene->set_script_time_limit(m_script_time_limit);
    // An allocation or a call past it fails as a script error ("out of
    // memory", logged); the effect and the next frame go on.
    m_scene->set_script_memory_limit(memory_bounds::script_bytes);
    m_scene->share_load_stop(m_load_stop);
    // The reader resolves the effect's file names under the folder, so it
    // gets the folder as the URL registered above.
    m_scene->read(m_url.empty() ? m_url : folder_url(m_url), m_config, fx_size);
    m_scene_face_count = m_scene->face_count();
    post_recognition_features();
    m_scene->set_sound_start_function(
        [this](const std::string& track, bool looped, std::int64_t start_ms, std::int64_t end_ms) {
            async::spawn(*m_tasks, [this, track, looped, start_ms, end_ms] {
                note_sound_start(track, looped, start_ms, end_ms);
            });
        });
    m_scene->setup_rendering(m_render_surface);
    if (m_scene->run_deferred_tasks() == run_outcome::stalled) {
        // The effect fails to activate (its failure is the report); its
        // scene stays with the run.
        ZYK_THROW(std::runtime_error, stall_text());
    }
    ZYK_LOG_INFO(get_logger()) << "surface created " << size_text(fx_size.width, fx_size.height);
    m_surface_ready = true;
}

void scene_effect_context::set_frame_time(std::uint64_t time_ns)
{
    const auto lock = hold();
    m_frame_time = time_ns;
}

void scene_effect_context::deliver_touch_event(const std::shared_ptr<const touch_event>& event)
{
    const auto lock = hold();
    take_input([event](effect_scene& scene, std::chrono::milliseconds wait) {
        return scene.script_touch_event(event, wait);
    });
}

void scene_effect_context::deliver_gesture_event(const std::shared_ptr<const gesture_event>& event)
{
    const auto lock = hold();
    take_input([event](effect_scene& scene, std::chrono::milliseconds wait) {
        return scene.script_gesture_event(event, wait);
    });
}

void scene_effect_context::take_input(input next)
{
    if (!m_scene) {
        return;
    }
    m_input.push_back(std::move(next));
    // The host's thread does not wait for a run that goes on: the input
    // then waits in line for the next frame.
    deliver_input(input_wait::host);
}

bool scene_effect_context::deliver_input(input_wait how)
{
    while (m_scene && !m_input.empty()) {
        if (m_scene->script_busy()) {
            // The run that goes on is waited for as the frame's update
            // would be (and found stalled, if it is).
            if (how == input_wait::host
                || !ran(m_scene->script_wait(
                    how == input_wait::live ? std::optional(m_scene->script_wait_time()) : std::nullopt))) {
                return false;
            }
            continue;
        }
        const input next = std::move(m_input.front());
        m_input.pop_front();
        try {
            ran(next(*m_scene, m_scene->script_wait_time()));
        } catch (const std::exception& e) {
            // A fault of the host's input (a gesture of the wrong value
            // type): the host hears of it, unless it waited in line.
            if (how == input_wait::host) {
                throw;
            }
            ZYK_LOG_ERROR(get_logger()) << "The input for the script failed: " << e.what();
        }
    }
    return m_scene != nullptr;
}

void scene_effect_context::set_camera_poi_transformation(const transformation& /*poi*/) {}

void scene_effect_context::set_realtime(bool /*realtime*/) {}

std::int64_t scene_effect_context::current_time_ms() const
{
    const auto lock = hold();
    if (m_frame_time != 0) {
        return static_cast<std::int64_t>(static_cast<double>(m_frame_time) / 1'000'000.0);
    }
    return static_cast<std::int64_t>(clock_ns() / 1'000'000);
}

void scene_effect_context::for_each_audio_track(const std::function<void(interfaces::audio_track&)>& action)
{
    if (!m_scene) {
        return;
    }
    for (const auto& track : m_scene->audio_tracks()) {
        action(*track);
    }
}

void scene_effect_context::on_video_record_start(bool record_sound_starts)
{
    const auto lock = hold();
    m_recording_sound_starts = record_sound_starts;
    m_sound_records.clear();
    m_record_start = current_time_ms();
    for_each_audio_track([this](interfaces::audio_track& track) {
        if (track.as_media()->is_looped()) {
            m_sound_records.push_back({track.get_current_track(), true, true, 0.0, 0.0, 0});
        }
        track.set_volume(0.0F);
    });
    if (m_scene) {
        ran(m_scene->script_video_record_start());
    }
}

void scene_effect_context::note_sound_start(
    const std::string& name, bool looped, std::int64_t start_ms, std::int64_t end_ms)
{
    if (!m_recording_sound_starts) {
        return;
    }
    m_sound_records.push_back({name, true, looped, static_cast<double>(start_ms), static_cast<double>(end_ms),
        current_time_ms() - m_record_start});
}

void scene_effect_context::on_video_record_finish()
{
    const auto lock = hold();
    if (m_recording_sound_starts) {
        m_recording_sound_starts = false;
        for_each_audio_track([this](interfaces::audio_track& track) { track.set_volume(m_volume); });
    }
    if (m_scene) {
        ran(m_scene->script_video_record_finish());
    }
}

std::vector<media_record> scene_effect_context::media_list()
{
    const auto lock = hold();
    return m_sound_records;
}

void scene_effect_context::play_media()
{
    const auto lock = hold();
    for_each_audio_track([](interfaces::audio_track& track) { track.as_media()->resume(); });
}

void scene_effect_context::pause_media()
{
    const auto lock = hold();
    for_each_audio_track([](interfaces::audio_track& track) { track.as_media()->pause(); });
}

void scene_effect_context::stop_media()
{
    const auto lock = hold();
    for_each_audio_track([](interfaces::audio_track& track) { track.as_media()->stop(); });
}

void scene_effect_context::set_volume(float volume)
{
    const auto lock = hold();
    if (!m_scene) {
        return;
    }
    m_volume = volume;
    for_each_audio_track([volume](interfaces::audio_track& track) { track.set_volume(volume); });
}

void scene_effect_context::resize(const char* what, size (effect_scene::*current)() const,
    void (effect_scene::*change)(size), size now)
{
    if (!m_scene) {
        return;
    }
    const size old = (*m_scene.*current)();
    if (old != now) {
        (*m_scene.*change)(now);
        ZYK_LOG_INFO(get_logger()) << what << " resized " << size_text(old.width, old.height) << " -> "
                                   << size_text(now.width, now.height);
    }
}

void scene_effect_context::surface_changed(std::uint32_t width, std::uint32_t height)
{
    const auto lock = hold();
    resize("surface", &effect_scene::surface_size, &effect_scene::set_surface_size, {width, height});
}

void scene_effect_context::surface_created(std::uint32_t width, std::uint32_t height)
{
    const auto lock = hold();
    surface_changed(width, height);
    ZYK_LOG_INFO(get_logger()) << "surface created";
    m_surface_ready = true;
}

void scene_effect_context::surface_destroyed()
{
    const auto lock = hold();
    ZYK_LOG_INFO(get_logger()) << "surface destroyed";
    m_surface_ready = false;
}

void scene_effect_context::fx_resized(std::uint32_t width, std::uint32_t height)
{
    const auto lock = hold();
    resize("fx", &effect_scene::fx_size, &effect_scene::set_fx_size, {width, height});
}

void scene_effect_context::draw(const frame_data& frame, std::int32_t, std::int32_t)
{
    const auto lock = hold();
    if (!m_surface_ready) {
        ZYK_LOG_ERROR(get_logger()) << "No surface to draw on";
        return;
    }
    if (!m_scene) {
        ZYK_LOG_ERROR(get_logger()) << "No scene loaded to draw";
        return;
    }
    draw_frame(frame, clock_ns() / 1'000'000 * 1'000'000, nullptr);
}

void scene_effect_context::draw_to_buffer(
    const frame_data& frame, std::int32_t, std::int32_t, std::uint8_t* destination, std::uint64_t time_ns)
{
    const auto lock = hold();
    if (!m_surface_ready || !m_scene) {
        return;
    }
    m_frame_time = time_ns;
    draw_frame(frame, time_ns, destination);
}

void scene_effect_context::draw_frame(const frame_data& frame, std::uint64_t time_ns, std::uint8_t* destination)
{
    post_recognition_features();
    // Live, no frame waits for the script longer than its limit and margin:
    // while a run goes on (a long SDK call, say), the frames come without
    // the effect, which the run may be changing. Into a buffer, each run is
    // waited for to its end. The host's input that waited in line goes
    // before the update.
    const bool live = destination == nullptr;
    if (!deliver_input(live ? input_wait::live : input_wait::to_the_end)) {
        return;
    }
    if (!ran(m_scene->script_update(frame, static_cast<std::int64_t>(time_ns),
            live ? std::optional(m_scene->script_wait_time()) : std::nullopt))) {
        return;
    }
    m_scene->update(frame, time_ns);
    if (live) {
        m_scene->draw();
    } else {
        m_scene->draw_and_read_pixels(destination);
    }
}

void scene_effect_context::read_pixels(data_t& destination)
{
    const auto lock = hold();
    if (m_surface_ready && m_scene) {
        m_scene->read_pixels(destination);
    }
}

void scene_effect_context::present_to_framebuffer(std::uint32_t width, std::uint32_t height)
{
    const auto lock = hold();
    if (m_scene) {
        m_scene->present_to_framebuffer(width, height);
    }
}

bool scene_effect_context::has_audio() { return !effect_info_provider::audio_files(m_url).empty(); }

bool scene_effect_context::has_video() { return !effect_info_provider::video_files(m_url).empty(); }

bool scene_effect_context::uses_touches() { return effect_info_provider::uses_touches(m_url); }

bool scene_effect_context::uses_background_separation()
{
    return effect_info_provider::uses_background_separation(m_url);
}

void scene_effect_context::eval_js(const std::string& script)
{
    const auto lock = hold();
    if (!m_scene) {
        return;
    }
    try {
        ran(m_scene->script_load(script));
    } catch (const js::exception& e) {
        ZYK_LOG_ERROR(get_logger()) << "js error: " << e.what();
    }
}

std::string scene_effect_context::stall_text() const
{
    std::string name = m_url;
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    name = name.substr(name.find_last_of('/') + 1);
    const effect_scene* scene = m_scene ? m_scene.get() : m_stalled_scene.get();
    const auto margin = scene != nullptr ? scene->script_margin() : effect_scene::script_return_margin;
    return "The effect " + name + " was stopped: a run of its script did not come back within its time limit and " +
        std::to_string(margin.count()) + " ms";
}

bool scene_effect_context::ran(run_outcome outcome)
{
    if (outcome != run_outcome::stalled) {
        return outcome == run_outcome::came;
    }
    m_stop_reason = stall_text();
    // Left to the run that did not come back (which no longer reaches this
    // context); nothing of it is drawn again, no input reaches it, and it
    // goes with this context.
    m_stalled_scene = std::move(m_scene);
    m_input.clear();
    if (m_stop_listener) {
        m_stop_listener(m_stop_reason);
    }
    return false;
}

size scene_effect_context::surface_size() { return m_scene ? m_scene->surface_size() : size{}; }

void scene_effect_context::set_stop_listener(stop_listener listener)
{
    const auto lock = hold();
    m_stop_listener = std::move(listener);
}

std::string scene_effect_context::stop_reason() const
{
    const auto lock = hold();
    return m_stop_reason;
}

std::shared_ptr<interfaces::scene> scene_effect_context::scene() const
{
    const auto lock = hold();
    return m_scene ? m_scene->scene() : nullptr;
}

void scene_effect_context::post_recognition_features()
{
    const auto lock = hold();
    std::set<feature_id> features;
    if (m_scene_face_count > 0) {
        features.insert(feature_id::face_tracking);
    }
    for (const auto mask_type : m_scene->active_mask_types()) {
        feature_id feature{};
        if (mask_feature(mask_type, feature)) {
            features.insert(feature);
        } else {
            ZYK_LOG_WARNING(get_logger()) << "Unknown segmentation mask type";
        }
    }
    if (features == m_last_features) {
        return;
    }
    m_last_features = features;
    const auto event = std::make_shared<recognition_features_event>(
        std::move(features), static_cast<std::int32_t>(m_scene_face_count));
    m_event_manager.send_event(event, recognition_features_event::id);
    m_event_manager.post_event(event, recognition_features_event::id);
}

} // namespace zyk
