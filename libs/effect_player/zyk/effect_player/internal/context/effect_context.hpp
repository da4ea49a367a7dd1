#pragma once

// An effect's context: what one loaded effect is while the player runs it.

#include <zyk/effect_player/interfaces/effect.hpp>
#include <zyk/scene/size.hpp>
#include <zyk/utils/data.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk {

class frame_data;
class gesture_event;
class touch_event;
class transformation;

// One sound start noted for the sound track of a processed video.
struct media_record {
    std::string name;
    bool active = true;
    bool looped = false;
    double start = 0.0; // ms
    double end = 0.0;   // ms
    std::int64_t offset = 0; // ms since the video record start

    friend bool operator==(const media_record&, const media_record&) = default;
};

// What an effect context is built from: the effect's whole config.json (the
// scene JSON, its scene name under "scene"), the kind of context, and the
// time limit of each run of its script from the player's configuration (0:
// the context's own).
struct effect_context_config {
    nlohmann::json document;
    std::int32_t context_type = 0;
    std::chrono::milliseconds script_time_limit{0};
};

class effect_context : public interfaces::effect {
public:
    // The only kind of context: a scene.
    static constexpr std::int32_t scene_context_type = 1;

    // Runs the tasks queued for the drawing thread (sound starts).
    virtual void run_pending_tasks() = 0;
    // Builds the effect: its scene, renderer and script.
    virtual void activate(size fx_size, size surface_size) = 0;
    // The count whose every rise (from any thread) stops the effect's reads
    // under way (effect_scene::share_load_stop); an effect that reads
    // nothing ignores it.
    virtual void share_load_stop(std::shared_ptr<const std::atomic<std::uint64_t>> /*stops*/) {}
    // Why the effect stopped for good while it was shown (its script did
    // not come back); empty while it goes on. A stopped effect draws
    // nothing more.
    [[nodiscard]] virtual std::string stop_reason() const { return {}; }
    [[nodiscard]] virtual std::int32_t type() const = 0;
    // The time base of sound timing, in ns (0: the clock).
    virtual void set_frame_time(std::uint64_t time_ns) = 0;
    virtual void deliver_touch_event(const std::shared_ptr<const touch_event>& event) = 0;
    virtual void deliver_gesture_event(const std::shared_ptr<const gesture_event>& event) = 0;
    virtual void set_camera_poi_transformation(const transformation& poi) = 0;
    // False when video processing starts, true when it stops.
    virtual void set_realtime(bool realtime) = 0;
    virtual void on_video_record_start(bool record_sound_starts) = 0;
    virtual void on_video_record_finish() = 0;
    [[nodiscard]] virtual std::string video_record_tag() = 0;
    [[nodiscard]] virtual std::vector<media_record> media_list() = 0;
    virtual void play_media() = 0;
    virtual void pause_media() = 0;
    virtual void stop_media() = 0;
    virtual void set_volume(float volume) = 0;
    virtual void surface_created(std::uint32_t width, std::uint32_t height) = 0;
    virtual void surface_changed(std::uint32_t width, std::uint32_t height) = 0;
    virtual void surface_destroyed() = 0;
    virtual void fx_resized(std::uint32_t width, std::uint32_t height) = 0;
    virtual void before_draw() = 0;
    virtual void draw(const frame_data& frame, std::int32_t, std::int32_t) = 0;
    virtual void draw_to_buffer(
        const frame_data& frame, std::int32_t, std::int32_t, std::uint8_t* destination, std::uint64_t time_ns) = 0;
    virtual void read_pixels(data_t& destination) = 0;
    virtual void present_to_framebuffer(std::uint32_t width, std::uint32_t height) = 0;
    [[nodiscard]] virtual std::int32_t kind() const = 0;
    [[nodiscard]] virtual bool has_audio() = 0;
    [[nodiscard]] virtual bool has_video() = 0;
    [[nodiscard]] virtual bool uses_touches() = 0;
    [[nodiscard]] virtual bool uses_background_separation() = 0;
    virtual void eval_js(const std::string& script) = 0;

    // The configuration of the effect folder at `path`: its config.json,
    // which must be an object with a "scene" member ("invalid context type."
    // otherwise, also when the file is missing). The empty path is the
    // built-in camera-only effect, read from no disk. Syntax errors are the
    // JSON library's; comments are not allowed.
    [[nodiscard]] static effect_context_config load_scene_json(const std::string& path);

    // The built-in empty effect's config.json text.
    [[nodiscard]] static const char* empty_effect_json() noexcept;
};

} // namespace zyk
