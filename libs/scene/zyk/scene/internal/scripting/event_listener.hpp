#pragma once

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/value.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zyk::scripting {

// The event names that scripts may subscribe to, in the order they are
// searched. Some are accepted and never fired (onUpdateOrientation,
// onVideoRecordDiscard, onStart, onStop, onPause, onFinish).
extern const std::array<std::string_view, 20> event_names;

// The script's `zyk.eventListener` (class "zyk.EventListener", one instance
// per script engine): scripts register their callbacks for named events with
// on and once and remove them with off. Used on the render thread only.
class event_listener : public logged_object {
public:
    // The context must outlive the listener.
    explicit event_listener(js::context& ctx);
    ~event_listener() override;

    // Script methods; each registration is kept in order, a callback
    // registered twice twice. A name outside event_names is logged
    // ("Unknown event: <name>") and not registered.
    void on(const std::string& name, js::value callback);
    void once(const std::string& name, js::value callback);
    // Removes every registration of the callback under the name.
    void off(const std::string& name, js::value callback);

    // Calls the callbacks registered for the name when the dispatch begins,
    // in order, skipping those removed meanwhile; a once callback's
    // registrations under the name (all of them) go after its call. Script
    // errors are logged by the context and the dispatch goes on. The calls
    // are one run of the context (js::run_scope): they share one time
    // limit, and none runs once it is interrupted.
    void dispatch(const std::string& name, const std::vector<js::value>& args);

    struct registration {
        js::value callback;
        bool once = false;
    };

    // The registrations of one event, in order (none for an unknown name).
    [[nodiscard]] std::vector<registration> get_registrations(const std::string& name) const;

    // Drops every registration (their script values) before the context
    // goes.
    void clear() noexcept;

private:
    struct entry {
        registration reg;
        // Unique per registration, so that a dispatch can tell whether one
        // it started with is still registered.
        std::uint64_t serial = 0;
    };

    void add_callback(const std::string& name, js::value callback, bool once);
    void remove_callback(const std::string& name, const js::value& callback);

    std::unordered_map<std::string, std::vector<entry>> m_callbacks;
    std::uint64_t m_next_serial = 0;
    // Calls the callbacks.
    js::context* m_context;
};

} // namespace zyk::scripting
