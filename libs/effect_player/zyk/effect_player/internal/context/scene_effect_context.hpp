#pragma once

#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/effect_player/internal/render_mutex.hpp>
#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/scene/effect_scene.hpp>
#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/feature_id.hpp>
#include <zyk/utils/logging.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace async {
class fifo_scheduler;
}

namespace zyk {

class audio_manager;
class event_manager;
class video_player;

namespace interfaces {
class scene;
}

// The recognizer features that the effect on screen needs, and how many
// faces its scene tracks.
class recognition_features_event : public base_event<recognition_features_event> {
public:
    recognition_features_event(std::set<interfaces::feature_id> features, std::int32_t face_count)
        : features(std::move(features))
        , face_count(face_count)
    {
    }

    std::set<interfaces::feature_id> features;
    std::int32_t face_count = 0;
    std::int32_t engaged = 1;
};

// An effect whose content is a scene read from its config.json.
//
// Its calls come from the render thread (drawing, processing) and from the
// host's threads (touches, gestures, calls of the script, media switches):
// each takes the lock it was given (share_lock: the player's render mutex),
// so a script never runs while another thread draws the scene, and the
// scene is never read on one thread while a stop takes it away on another.
// surface_size alone takes no lock: the script's runs ask for it while the
// thread that waits for them holds the lock.
class scene_effect_context
    : public effect_context
    , public asset_manager_delegate
    , public logged_object {
public:
    // Makes the render engine of activate; the engine's own factory by
    // default.
    using render_engine_factory = effect_scene::render_engine_factory;

    // The longest that one run of an effect's script may take unless the
    // player's configuration says otherwise: loading it, a frame's
    // callbacks, an event, a call. A run past it is interrupted and logged;
    // the effect and the next frame go on.
    static constexpr std::chrono::milliseconds script_time_limit{500};

    scene_effect_context(const std::string& path, const effect_context_config& config, event_manager& events,
        video_player& videos, audio_manager& audio, void* render_surface,
        interfaces::render_backend_type backend, render_engine_factory engine_factory);
    ~scene_effect_context() override;

    scene_effect_context(const scene_effect_context&) = delete;
    scene_effect_context& operator=(const scene_effect_context&) = delete;

    // The lock its calls take from now on, in place of one of its own; set
    // before any other thread uses the context.
    void share_lock(render_mutex& lock) noexcept { m_lock = &lock; }

    std::string url() override;
    void call_js_method(const std::string& method, const std::string& parameters) override;
    void reset_frame_time() override;
    void run_pending_tasks() override;
    // A value of config.json of the wrong type (or a missing one) raises
    // std::runtime_error "config.json: <place>: <what>" (json_value_error).
    void activate(size fx_size, size surface_size) override;
    void share_load_stop(std::shared_ptr<const std::atomic<std::uint64_t>> stops) override
    {
        m_load_stop = std::move(stops);
    }
    [[nodiscard]] std::int32_t type() const override { return 2; }
    void set_frame_time(std::uint64_t time_ns) override;
    void deliver_touch_event(const std::shared_ptr<const touch_event>& event) override;
    void deliver_gesture_event(const std::shared_ptr<const gesture_event>& event) override;
    void set_camera_poi_transformation(const transformation& poi) override;
    void set_realtime(bool realtime) override;
    void on_video_record_start(bool record_sound_starts) override;
    void on_video_record_finish() override;
    [[nodiscard]] std::string video_record_tag() override { return {}; }
    [[nodiscard]] std::vector<media_record> media_list() override;
    void play_media() override;
    void pause_media() override;
    void stop_media() override;
    void set_volume(float volume) override;
    void surface_created(std::uint32_t width, std::uint32_t height) override;
    void surface_changed(std::uint32_t width, std::uint32_t height) override;
    void surface_destroyed() override;
    void fx_resized(std::uint32_t width, std::uint32_t height) override;
    void before_draw() override {}
    void draw(const frame_data& frame, std::int32_t, std::int32_t) override;
    void draw_to_buffer(const frame_data& frame, std::int32_t, std::int32_t, std::uint8_t* destination,
        std::uint64_t time_ns) override;
    void read_pixels(data_t& destination) override;
    void present_to_framebuffer(std::uint32_t width, std::uint32_t height) override;
    [[nodiscard]] std::int32_t kind() const override { return 1; }
    [[nodiscard]] bool has_audio() override;
    [[nodiscard]] bool has_video() override;
    [[nodiscard]] bool uses_touches() override;
    [[nodiscard]] bool uses_background_separation() override;
    void eval_js(const std::string& script) override;

    // The render engine's surface size; 0 by 0 without a scene. Takes no
    // lock (see above).
    [[nodiscard]] size surface_size() override;

    // Empty before activation.
    [[nodiscard]] std::shared_ptr<interfaces::scene> scene() const;
    // The time base of sound timing, in ms.
    [[nodiscard]] std::int64_t current_time_ms() const;
    // Sends the features the scene needs when they changed since last time.
    void post_recognition_features();

    // Told the reason the effect stopped when its script did not come back
    // from a run (see stop_reason): on the thread that waited for the run
    // (the render thread, or a host's for a touch or a call), under the
    // lock.
    using stop_listener = std::function<void(const std::string& reason)>;
    void set_stop_listener(stop_listener listener);
    [[nodiscard]] std::string stop_reason() const override;

    // The base URL under which the effect folder is registered: the url
    // itself when it holds "file://", else "file://" + url.
    [[nodiscard]] static std::string folder_url(const std::string& url);

private:
    // What activate does; a JSON error of config.json leaves it as the
    // library words it.
    void activate_scene(size fx_size, size surface_size);
    void for_each_audio_track(const std::function<void(interfaces::audio_track&)>& action);
    // Gives the render engine a new surface or effect size when it differs,
    // and logs "<what> resized (old) -> (new)".
    void resize(const char* what, size (effect_scene::*current)() const, void (effect_scene::*change)(size), size now);
    void note_sound_start(const std::string& name, bool looped, std::int64_t start_ms, std::int64_t end_ms);
    // What the context does with the outcome of every run of the script it
    // asked for, in this one place: when the run stalled, the effect stops
    // (its scene is left to that run, the input in line is dropped) and the
    // listener is told. True when the run came back.
    bool ran(run_outcome outcome);
    [[nodiscard]] std::string stall_text() const;
    // A host's input for the script (a touch, a gesture, a call), handed to
    // the scene with how long to wait for its run at most.
    using input = std::function<run_outcome(effect_scene& scene, std::chrono::milliseconds wait_at_most)>;
    // Delivers the input after what waits in line before it.
    void take_input(input next);
    // How the input in line waits for a run that goes on: not at all (on
    // the host's thread), at most the limit and the margin (a frame drawn
    // live) or to its end (a frame drawn into a buffer).
    enum class input_wait { host, live, to_the_end };
    // Hands the scene the input in line, in order, each run waited for at
    // most the limit and the margin (a run that goes on longer keeps the
    // rest in line). True when the line is empty; false when a run goes
    // on, or the effect stopped. On the host's thread what a delivery
    // raises is raised here; in a frame it is logged.
    bool deliver_input(input_wait how);
    // One frame, drawn to the screen (no destination) or into a buffer:
    // the input in line, the script's update, the scene's update and draw.
    void draw_frame(const frame_data& frame, std::uint64_t time_ns, std::uint8_t* destination);
    [[nodiscard]] std::unique_lock<render_mutex> hold() const { return std::unique_lock(*m_lock); }

    video_player& m_video_player;
    audio_manager& m_audio_manager;
    event_manager& m_event_manager;
    std::unique_ptr<effect_scene> m_scene;
    // What stops the reads of the effect's scenes (share_load_stop).
    std::shared_ptr<const std::atomic<std::uint64_t>> m_load_stop;
    // The scene whose script stalled, once the effect stopped.
    std::unique_ptr<effect_scene> m_stalled_scene;
    bool m_surface_ready = false;
    std::set<interfaces::feature_id> m_last_features;
    std::uint32_t m_scene_face_count = 0;
    nlohmann::json m_config;
    std::chrono::milliseconds m_script_time_limit;
    std::string m_url;
    void* m_render_surface = nullptr;
    interfaces::render_backend_type m_backend;
    render_engine_factory m_engine_factory;
    std::uint64_t m_frame_time = 0;
    std::vector<media_record> m_sound_records;
    std::int64_t m_record_start = 0;
    bool m_recording_sound_starts = false;
    float m_volume = 1.0F;
    std::unique_ptr<async::fifo_scheduler> m_tasks;
    bool m_folder_registered = false;
    std::string m_stop_reason;
    stop_listener m_stop_listener;
    // The host's input that waits for a run to end, oldest first.
    std::deque<input> m_input;
    render_mutex m_own_lock;
    render_mutex* m_lock = &m_own_lock;
};

} // namespace zyk
