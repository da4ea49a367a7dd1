#pragma once

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/value.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <cstddef>
#include <memory>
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
// on and once and remove them with off. Used on one thread at a time.
class event_listener : public logged_object {
public:
    // The most registrations that the listener keeps, of all names
    // together; on and once past it raise std::length_error, which the
    // calling script gets as an error.
    static constexpr std::size_t max_registrations = 65536;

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
    // registrations under the name (all of them) go after its call. A
    // callback registered during the dispatch is first called by the next
    // one. Script errors are logged by the context and the dispatch goes
    // on. The calls are one run of the context (js::run_scope): they share
    // one time limit, and the dispatch ends once it is interrupted. Its cost
    // beside the calls is in proportion to the registrations of the name.
    void dispatch(const std::string& name, const std::vector<js::value>& args);

    struct registration {
        js::value callback;
        bool once = false;
    };

    // The registrations of one event, in order (none for an unknown name).
    [[nodiscard]] std::vector<registration> get_registrations(const std::string& name) const;
    // How many registrations are kept, of all names.
    [[nodiscard]] std::size_t registration_count() const noexcept { return m_count; }

    // Drops every registration (their script values) before the context
    // goes.
    void clear() noexcept;

private:
    struct entry {
        registration reg;
        // Set when the registration goes, so that a dispatch that took it
        // in its snapshot passes it over.
        bool removed = false;
    };
    // The registrations of one name: in order, and by callback. Removed
    // entries leave the order list in batches, once they are half of it.
    struct callbacks {
        std::vector<std::shared_ptr<entry>> order;
        std::unordered_multimap<js::value, std::shared_ptr<entry>, js::value_hash> by_callback;
        std::size_t removed = 0;
    };

    void add_callback(const std::string& name, js::value callback, bool once);
    void remove_callback(const std::string& name, const js::value& callback);

    std::unordered_map<std::string, callbacks> m_callbacks;
    std::size_t m_count = 0;
    // Calls the callbacks.
    js::context* m_context;
};

} // namespace zyk::scripting
