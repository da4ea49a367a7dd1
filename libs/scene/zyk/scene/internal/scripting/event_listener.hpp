#pragma once

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/value.hpp>
#include <zyk/utils/logging.hpp>

#include <string>
#include <unordered_map>
#include <vector>

namespace zyk::scripting {

// The script's `zyk.eventListener` (class "zyk.EventListener", one instance
// per script engine): scripts register their callbacks for named events with
// on and once and remove them with off. Used on the render thread only.
class event_listener : public logged_object {
public:
    // The context must outlive the listener.
    explicit event_listener(js::context& ctx);
    ~event_listener() override;

    // Script methods; each registration is kept in order, a callback
    // registered twice twice.
    void on(const std::string& name, js::value callback);
    void once(const std::string& name, js::value callback);
    // Removes every registration of the callback under the name.
    void off(const std::string& name, js::value callback);

    struct registration {
        js::value callback;
        bool once = false;
    };

    // The registrations of one event, in order (none for an unknown name).
    [[nodiscard]] std::vector<registration> get_registrations(const std::string& name) const;

private:
    void add_callback(const std::string& name, js::value callback, bool once);
    void remove_callback(const std::string& name, const js::value& callback);

    std::unordered_map<std::string, std::vector<registration>> m_callbacks;
    // Calls the callbacks.
    [[maybe_unused]] js::context* m_context;
};

} // namespace zyk::scripting
