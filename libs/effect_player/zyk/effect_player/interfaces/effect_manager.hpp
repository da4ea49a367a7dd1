#pragma once

#include <zyk/effect_player/interfaces/effect.hpp>
#include <zyk/types/interfaces/feature_id.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zyk::interfaces {

class error_listener {
public:
    virtual ~error_listener() = default;
    virtual void on_error(const std::string& domain, const std::string& message) = 0;
};

// What the current effect requests and uses.
struct effect_info {
    std::string url;
    // 1 for scene effects.
    std::int32_t kind = 0;
    std::unordered_set<feature_id> recognizer_features;
    bool has_audio = false;
    bool has_video = false;
    bool uses_touches = false;
    bool uses_background_separation = false;
};

class effect_info_listener {
public:
    virtual ~effect_info_listener() = default;
    virtual void on_effect_info_updated(const effect_info& info) = 0;
};

class effect_event_listener {
public:
    virtual ~effect_event_listener() = default;
    // An event with its named parameters (the autotest runner's results and
    // its end).
    virtual void on_effect_event(
        const std::string& name, const std::unordered_map<std::string, std::string>& parameters) = 0;
};

class effect_activated_listener {
public:
    virtual ~effect_activated_listener() = default;
    virtual void on_effect_activated(const std::string& url) = 0;
};

// Chooses the effect on screen.
class effect_manager {
public:
    virtual ~effect_manager() = default;

    virtual void add_error_listener(const std::shared_ptr<error_listener>& listener) = 0;
    virtual void remove_error_listener(const std::shared_ptr<error_listener>& listener) = 0;
    virtual void add_effect_info_listener(const std::shared_ptr<effect_info_listener>& listener) = 0;
    virtual void remove_effect_info_listener(const std::shared_ptr<effect_info_listener>& listener) = 0;
    virtual void add_effect_event_listener(const std::shared_ptr<effect_event_listener>& listener) = 0;
    virtual void remove_effect_event_listener(const std::shared_ptr<effect_event_listener>& listener) = 0;
    virtual void add_effect_activated_listener(const std::shared_ptr<effect_activated_listener>& listener) = 0;
    virtual void remove_effect_activated_listener(const std::shared_ptr<effect_activated_listener>& listener) = 0;

    // Loads and activates the effect at once; the handle does not own it.
    virtual std::shared_ptr<effect> load(const std::string& url) = 0;
    // Loads the effect now and activates it at the next draw.
    virtual std::shared_ptr<effect> load_async(const std::string& url) = 0;
    virtual void unload(const std::shared_ptr<effect>& effect) = 0;
    // The effect on screen, empty when none; the handle does not own it.
    virtual std::shared_ptr<effect> current() = 0;
    virtual void reserved_1() = 0;
    virtual void reserved_2() = 0;
    virtual void set_effect_volume(float volume) = 0;
    virtual void set_effect_size(int width, int height) = 0;
    virtual void set_render_surface(void* surface) = 0;
    // Stops the reads under way of the effects it holds, from any thread:
    // the activation's, a script's load, a draw's, a video's decoding; each
    // file read stops before its next piece and its load fails (an
    // activation fails), while reads begun later go on. For a host that
    // replaces the effect or closes (load, load_async and unload do it
    // first).
    virtual void stop_loading() {}
};

} // namespace zyk::interfaces
