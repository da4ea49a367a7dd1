#include <zyk/effect_player/internal/effect/effect_manager.hpp>

#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/freed_memory.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <boost/numeric/conversion/cast.hpp>

#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <utility>

namespace zyk {

namespace {

// The last component of a path or url.
std::string folder_name(std::string path)
{
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A handle that points at an effect without owning it.
std::shared_ptr<interfaces::effect> borrowed(const std::shared_ptr<effect_context>& effect)
{
    if (!effect) {
        return nullptr;
    }
    return {effect.get(), [](interfaces::effect*) {}};
}

// The report of the exception being handled, for the effect at `path`.
std::string failure_text(const std::string& path)
{
    try {
        throw;
    } catch (const resource_loading_error& e) {
        return "Failed to load " + path + ". " + e.what() + ". Resource: " + e.file_name() + ". In: " + e.domain();
    } catch (const std::exception& e) {
        return "Failed to load " + path + ": " + e.what();
    } catch (...) {
        return "Failed to load " + path + ": unknown error";
    }
}

} // namespace

// The touch and gesture handlers stay with the event manager after the
// manager is gone: they reach it through this link, which the destructor
// cuts once the deliveries under way have ended. No lock is held while a
// delivery runs: it takes the player's render mutex, which a thread holding
// that mutex (a listener the player calls) may also send a touch under.
struct effect_manager::input_link {
    std::mutex mutex;
    std::condition_variable idle;
    effect_manager* manager = nullptr;
    int deliveries = 0;

    template <class F>
    void with_manager(F&& f)
    {
        effect_manager* target = nullptr;
        {
            std::lock_guard lock(mutex);
            if (manager == nullptr) {
                return;
            }
            target = manager;
            ++deliveries;
        }
        const auto ended = [this] {
            std::lock_guard lock(mutex);
            if (--deliveries == 0) {
                idle.notify_all();
            }
        };
        try {
            f(*target);
        } catch (...) {
            ended();
            throw;
        }
        ended();
    }

    void cut()
    {
        std::unique_lock lock(mutex);
        manager = nullptr;
        idle.wait(lock, [this] { return deliveries == 0; });
    }
};

// The error listeners and the log they are reported with. An effect keeps
// them for the report of its stop, which may come after the manager is
// gone (a context that someone still held).
struct effect_manager::error_reports {
    listener_list<interfaces::error_listener> listeners;
    severity_logger logger{"effect_manager"};

    void report(const std::string& domain, const std::string& raw_message)
    {
        // The report quotes the effect's files (names from its config.json,
        // the texts of its errors): the host gets it escaped.
        const std::string message = printable(raw_message);
        ZYK_LOG_ERROR(logger) << message;
        listeners.notify([&](interfaces::error_listener& listener) { listener.on_error(domain, message); });
    }
};

effect_manager::effect_manager(event_manager& events, audio_manager& audio, video_player& videos,
    haptic& /*haptics*/, size fx_size, render_mutex& mutex, interfaces::render_backend_type backend,
    bool /*unused*/, render_engine_factory engine_factory, std::chrono::milliseconds script_time_limit)
    : logged_object("effect_manager")
    , m_errors(std::make_shared<error_reports>())
    , m_event_manager(events)
    , m_fx_size(fx_size)
    , m_audio_manager(audio)
    , m_video_player(videos)
    , m_mutex(mutex)
    , m_backend(backend)
    , m_engine_factory(std::move(engine_factory))
    , m_script_time_limit(script_time_limit)
    , m_input_link(std::make_shared<input_link>())
{
    m_input_link->manager = this;
    m_event_manager.add_event_callback(touch_event::id, [link = m_input_link](const shared_event& event) {
        link->with_manager([&](effect_manager& manager) { manager.deliver_touch(event); });
    });
    m_event_manager.add_event_callback(gesture_event::id, [link = m_input_link](const shared_event& event) {
        link->with_manager([&](effect_manager& manager) { manager.deliver_gesture(event); });
    });
}

effect_manager::~effect_manager()
{
    m_input_link->cut();
    m_pending_effect.reset();
    m_current_effect.reset();
}

// Input reaches the current effect between two draws: its script never
// runs while the render thread walks the scene, and events from one thread
// keep their order.
void effect_manager::deliver_touch(const shared_event& event)
{
    std::lock_guard lock(m_mutex);
    if (m_current_effect) {
        m_current_effect->deliver_touch_event(std::static_pointer_cast<const touch_event>(event));
    }
}

void effect_manager::deliver_gesture(const shared_event& event)
{
    std::lock_guard lock(m_mutex);
    if (m_current_effect) {
        m_current_effect->deliver_gesture_event(std::static_pointer_cast<const gesture_event>(event));
    }
}

void effect_manager::add_error_listener(const std::shared_ptr<interfaces::error_listener>& listener)
{
    m_errors->listeners.add(listener);
}

void effect_manager::remove_error_listener(const std::shared_ptr<interfaces::error_listener>& listener)
{
    m_errors->listeners.remove(listener);
}

void effect_manager::add_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_effect_info_listeners.add(listener);
}

void effect_manager::remove_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_effect_info_listeners.remove(listener);
}

void effect_manager::add_effect_event_listener(const std::shared_ptr<interfaces::effect_event_listener>& listener)
{
    m_effect_event_listeners.add(listener);
}

void effect_manager::remove_effect_event_listener(
    const std::shared_ptr<interfaces::effect_event_listener>& listener)
{
    m_effect_event_listeners.remove(listener);
}

void effect_manager::add_effect_activated_listener(
    const std::shared_ptr<interfaces::effect_activated_listener>& listener)
{
    m_effect_activated_listeners.add(listener);
}

void effect_manager::remove_effect_activated_listener(
    const std::shared_ptr<interfaces::effect_activated_listener>& listener)
{
    m_effect_activated_listeners.remove(listener);
}

std::string effect_manager::resolve(const std::string& url)
{
    if (url.empty()) {
        return {};
    }
    try {
        return resource_manager::instance().find(url, true).path();
    } catch (const std::runtime_error& e) {
        report_error("effect_manager", std::string("Effect loading error. ") + e.what());
        return {};
    }
}

void effect_manager::report_error(const std::string& domain, const std::string& raw_message)
{
    m_errors->report(domain, raw_message);
}

std::shared_ptr<effect_context> effect_manager::create_effect(const std::string& path)
{
    ZYK_LOG_INFO(get_logger()) << "Trying to load effect: " << folder_name(path);
    if (m_current_effect) {
        m_current_effect->pause_media();
    }
    std::string message;
    try {
        auto config = effect_context::load_scene_json(path);
        config.script_time_limit = m_script_time_limit;
        auto effect = std::make_shared<scene_effect_context>(path, config, m_event_manager, m_video_player,
            m_audio_manager, m_render_surface, m_backend, m_engine_factory);
        effect->share_lock(m_mutex);
        // A host's stop_loading reaches every read for the effect through
        // this count, without the render mutex.
        effect->share_load_stop(m_read_stops);
        // An effect whose script does not come back is reported at once, on
        // the thread that waited for the run, under the render mutex
        // (offline processing then ends naming it); the next draw shows the
        // empty effect in its place.
        effect->set_stop_listener([errors = m_errors](const std::string& reason) {
            errors->report("effect_manager", reason);
        });
        return effect;
    } catch (...) {
        message = failure_text(path);
    }
    if (m_current_effect) {
        m_current_effect->play_media();
    }
    report_error("effect_manager", message);
    if (path.empty()) {
        ZYK_THROW(std::runtime_error, "Critical Error: Failed to create empty effect.");
    }
    return nullptr;
}

void effect_manager::load_empty_effect(const std::string& resolved_url)
{
    if (m_current_effect) {
        return;
    }
    ZYK_ASSERT_MSG(!resolved_url.empty(), "Critical Error: failed to load empty effect.");
    m_current_effect = create_effect({});
}

void effect_manager::check_sizes() const
{
    ZYK_ASSERT_MSG(m_fx_size.width > 0 && m_fx_size.height > 0, "Effect size invalid!");
    ZYK_ASSERT_MSG(m_surface_size.width > 0 && m_surface_size.height > 0, "Surface size invalid!");
}

void effect_manager::on_effect_activated()
{
    check_sizes();
    ZYK_ASSERT_MSG(m_current_effect, "Cuurent effect is nullptr!");

    const std::string url = m_current_effect->url();
    ZYK_LOG_INFO(get_logger()) << "Trying to activate effect: " << folder_name(url);
    std::string message;
    try {
        m_current_effect->activate(m_fx_size, m_surface_size);
        if (m_volume) {
            m_current_effect->set_volume(*m_volume);
        }
        const std::string activated = m_current_effect->url();
        m_effect_activated_listeners.notify(
            [&](interfaces::effect_activated_listener& listener) { listener.on_effect_activated(activated); });
        return;
    } catch (...) {
        message = failure_text(url);
    }
    report_error("effect_manager", message);
    if (url.empty()) {
        ZYK_THROW(std::runtime_error, "Critical Error: Failed to activate empty effect. Reason: " + message);
    }
    ZYK_LOG_ERROR(get_logger()) << "Error: effect activation failed! Fallback to empty effect.";
    [[maybe_unused]] const auto empty = load({});
}

void effect_manager::stop_loading()
{
    m_read_stops->fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<interfaces::effect> effect_manager::load(const std::string& url)
{
    stop_loading();
    std::lock_guard lock(m_mutex);
    const std::string resolved = resolve(url);
    const bool replaced = m_current_effect != nullptr;
    if (m_pending_effect && m_pending_effect->url() == resolved) {
        ZYK_LOG_WARNING(get_logger()) << "Effect already loading, sync until done: " << resolved;
        m_current_effect = std::exchange(m_pending_effect, nullptr);
    } else {
        m_pending_effect.reset();
        m_current_effect.reset();
        m_current_effect = create_effect(resolved);
        load_empty_effect(resolved);
    }
    on_effect_activated();
    if (replaced) {
        return_freed_memory();
    }
    return borrowed(m_current_effect);
}

std::shared_ptr<interfaces::effect> effect_manager::load_async(const std::string& url)
{
    stop_loading();
    std::lock_guard lock(m_mutex);
    const std::string resolved = resolve(url);
    if (m_pending_effect && m_pending_effect->url() == resolved) {
        ZYK_LOG_INFO(get_logger()) << "Effect already loading: " << resolved;
        return m_pending_effect;
    }
    m_pending_effect = create_effect(resolved);
    return borrowed(m_pending_effect);
}

void effect_manager::unload(const std::shared_ptr<interfaces::effect>& effect)
{
    stop_loading();
    std::lock_guard lock(m_mutex);
    if (!effect) {
        return;
    }
    const std::string url = effect->url();
    if (m_pending_effect && m_pending_effect->url() == url) {
        m_pending_effect.reset();
    }
    if (m_current_effect && m_current_effect->url() == url) {
        m_current_effect.reset();
    }
    if (!m_pending_effect && !m_current_effect) {
        [[maybe_unused]] const auto empty = load({});
    }
    return_freed_memory();
}

std::shared_ptr<interfaces::effect> effect_manager::current()
{
    std::lock_guard lock(m_mutex);
    return borrowed(m_current_effect);
}

std::shared_ptr<effect_context> effect_manager::current_effect() const
{
    std::lock_guard lock(m_mutex);
    return m_current_effect;
}

// The settings and the surface change the effect's scene, which loads,
// activations and draws use under the same lock.
void effect_manager::set_effect_volume(float volume)
{
    std::lock_guard lock(m_mutex);
    m_volume = volume;
    if (m_current_effect) {
        m_current_effect->set_volume(volume);
    }
}

void effect_manager::set_effect_size(int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_fx_size.width = boost::numeric_cast<std::uint32_t>(width);
    m_fx_size.height = boost::numeric_cast<std::uint32_t>(height);
    if (m_current_effect) {
        m_current_effect->fx_resized(m_fx_size.width, m_fx_size.height);
    }
}

void effect_manager::set_render_surface(void* surface)
{
    std::lock_guard lock(m_mutex);
    m_render_surface = surface;
}

void effect_manager::surface_created(size surface_size)
{
    std::lock_guard lock(m_mutex);
    m_surface_size = surface_size;
    if (m_current_effect) {
        m_current_effect->surface_created(surface_size.width, surface_size.height);
    }
}

void effect_manager::surface_changed(size surface_size)
{
    std::lock_guard lock(m_mutex);
    m_surface_size = surface_size;
    if (m_current_effect) {
        m_current_effect->surface_changed(surface_size.width, surface_size.height);
    }
}

void effect_manager::surface_destroyed()
{
    std::lock_guard lock(m_mutex);
    if (m_current_effect) {
        m_current_effect->surface_destroyed();
    }
    m_pending_effect.reset();
}

void effect_manager::activate_pending(bool force)
{
    std::lock_guard lock(m_mutex);
    if (m_current_effect && !m_current_effect->stop_reason().empty()) {
        ZYK_LOG_ERROR(get_logger()) << "Error: the effect stopped! Fallback to empty effect.";
        m_current_effect.reset();
        if (!m_pending_effect) {
            [[maybe_unused]] const auto empty = load({});
            return;
        }
    }
    if (!m_pending_effect) {
        if (m_current_effect) {
            return;
        }
        [[maybe_unused]] const auto empty = load_async({});
        if (!m_pending_effect) {
            return;
        }
    }
    if (m_pending_effect->type() == 2 || force) {
        // A size error leaves the effect pending for a later draw.
        check_sizes();
        const bool replaced = m_current_effect != nullptr;
        m_current_effect = std::exchange(m_pending_effect, nullptr);
        on_effect_activated();
        // What the effect before held, and what building this one left
        // over (decoded pictures, parsed documents, compiled shaders), goes
        // back to the system.
        if (replaced) {
            return_freed_memory();
        }
    }
}

size effect_manager::effect_size() const
{
    std::lock_guard lock(m_mutex);
    return m_fx_size;
}

} // namespace zyk
