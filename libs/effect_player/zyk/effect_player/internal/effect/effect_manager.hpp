#pragma once

#include <zyk/effect_player/interfaces/effect_manager.hpp>
#include <zyk/effect_player/internal/context/scene_effect_context.hpp>
#include <zyk/effect_player/internal/listener_list.hpp>
#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/scene/size.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/utils/logging.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zyk {

class audio_manager;
class effect_context;
class event_manager;
class haptic;
class video_player;

// Holds the effect on screen and the one loading for the next draw, and
// falls back to the built-in camera effect when an effect fails. The two
// effects, the sizes and the volume are used under the player's render
// mutex, and so is everything an effect does: a touch or gesture from the
// host's thread reaches the current effect under it, between two draws, and
// the effects take it themselves for the calls a host makes on them (see
// scene_effect_context). Reports go to the error listeners on whichever
// thread found them, with no lock of the manager's held.
class effect_manager
    : public interfaces::effect_manager
    , public logged_object {
public:
    using render_engine_factory = scene_effect_context::render_engine_factory;

    // `script_time_limit`: of each run of an effect's script (0: the
    // effect's own, scene_effect_context::script_time_limit).
    effect_manager(event_manager& events, audio_manager& audio, video_player& videos, haptic& haptics,
        size fx_size, render_mutex& mutex, interfaces::render_backend_type backend, bool unused,
        render_engine_factory engine_factory, std::chrono::milliseconds script_time_limit = {});
    ~effect_manager() override;

    effect_manager(const effect_manager&) = delete;
    effect_manager& operator=(const effect_manager&) = delete;

    void add_error_listener(const std::shared_ptr<interfaces::error_listener>& listener) override;
    void remove_error_listener(const std::shared_ptr<interfaces::error_listener>& listener) override;
    void add_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener) override;
    void remove_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener) override;
    void add_effect_event_listener(const std::shared_ptr<interfaces::effect_event_listener>& listener) override;
    void remove_effect_event_listener(const std::shared_ptr<interfaces::effect_event_listener>& listener) override;
    void add_effect_activated_listener(
        const std::shared_ptr<interfaces::effect_activated_listener>& listener) override;
    void remove_effect_activated_listener(
        const std::shared_ptr<interfaces::effect_activated_listener>& listener) override;

    std::shared_ptr<interfaces::effect> load(const std::string& url) override;
    std::shared_ptr<interfaces::effect> load_async(const std::string& url) override;
    void unload(const std::shared_ptr<interfaces::effect>& effect) override;
    std::shared_ptr<interfaces::effect> current() override;
    void reserved_1() override {}
    void reserved_2() override {}
    void set_effect_volume(float volume) override;
    void set_effect_size(int width, int height) override;
    void set_render_surface(void* surface) override;
    void stop_loading() override;

    void surface_created(size surface_size);
    void surface_changed(size surface_size);
    void surface_destroyed();
    // Activates the effect loaded for this draw (force: whatever its type).
    void activate_pending(bool force);
    [[nodiscard]] size effect_size() const;

    // The effect on screen, owned (for the player).
    [[nodiscard]] std::shared_ptr<effect_context> current_effect() const;
    // Logs the error and tells the error listeners, escaped by printable().
    void report_error(const std::string& domain, const std::string& message);
    // The effect-event listeners (notified by the autotest runner).
    [[nodiscard]] listener_list<interfaces::effect_event_listener>& effect_event_listeners()
    {
        return m_effect_event_listeners;
    }

private:
    struct input_link;
    struct error_reports;

    [[nodiscard]] std::string resolve(const std::string& url);
    std::shared_ptr<effect_context> create_effect(const std::string& path);
    void load_empty_effect(const std::string& resolved_url);
    // Both sizes must be above 0 to activate.
    void check_sizes() const;
    void on_effect_activated();
    void deliver_touch(const shared_event& event);
    void deliver_gesture(const shared_event& event);

    std::shared_ptr<error_reports> m_errors;
    listener_list<interfaces::effect_info_listener> m_effect_info_listeners;
    listener_list<interfaces::effect_event_listener> m_effect_event_listeners;
    listener_list<interfaces::effect_activated_listener> m_effect_activated_listeners;
    event_manager& m_event_manager;
    size m_fx_size;
    size m_surface_size;
    audio_manager& m_audio_manager;
    video_player& m_video_player;
    std::optional<float> m_volume;
    std::shared_ptr<effect_context> m_current_effect;
    std::shared_ptr<effect_context> m_pending_effect;
    render_mutex& m_mutex;
    void* m_render_surface = nullptr;
    interfaces::render_backend_type m_backend;
    render_engine_factory m_engine_factory;
    std::chrono::milliseconds m_script_time_limit;
    std::shared_ptr<input_link> m_input_link;
    // The stops of the reads under way of the effects made here (an
    // activation, a script's run, a draw, a video's decoding), which
    // stop_loading raises without the render mutex that a draw holds.
    std::shared_ptr<std::atomic<std::uint64_t>> m_read_stops = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace zyk
