/*
 * Keeps script callbacks per event name and calls them when the event is dispatched. Each
 * registration is one shared entry, held by an ordered list that sets the call order and by an
 * index that finds it by callback. Removal marks the entry and takes it out of the index at once,
 * but out of the ordered list only in batches; a running dispatch walks its own snapshot and sees
 * the mark. The total count therefore covers live entries only, and `clear` has to run before the
 * script context goes.
 */
#include <zyk/scene/internal/scripting/event_listener.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <stdexcept>

namespace zyk::scripting {

const std::array<std::string_view, 20> event_names{"onFTKUpdate", "onUpdate", "onUpdateOrientation",
    "onVideoRecordStart", "onVideoRecordFinish", "onVideoRecordDiscard", "onTouchesBegan", "onTouchesMoved",
    "onTouchesEnded", "onTouchesCancelled", "onScaleGesture", "onRotationGesture", "onSwipeGesture",
    "onDoubleTapGesture", "onLongTapGesture", "onGestureEnded", "onStart", "onStop", "onPause", "onFinish"};

event_listener::event_listener(js::context& ctx)
    : logged_object("event_listener")
    , m_context(&ctx)
{
}

event_listener::~event_listener() = default;

void event_listener::on(const std::string& name, js::value callback)
{
    add_callback(name, std::move(callback), false);
}

void event_listener::once(const std::string& name, js::value callback)
{
    add_callback(name, std::move(callback), true);
}

void event_listener::off(const std::string& name, js::value callback)
{
    remove_callback(name, callback);
}

std::vector<event_listener::registration> event_listener::get_registrations(const std::string& name) const
{
    std::vector<registration> out;
    const auto found = m_callbacks.find(name);
    if (found != m_callbacks.end()) {
        // Removed entries may still sit in the list until the next batch clean-up, so they are
        // filtered out here.
        for (const auto& e : found->second.order) {
            if (!e->removed) {
                out.push_back(e->reg);
            }
        }
    }
    return out;
}

void event_listener::clear() noexcept
{
    m_callbacks.clear();
    m_count = 0;
}

void event_listener::add_callback(const std::string& name, js::value callback, bool once)
{
    // Checked before m_callbacks is touched, so an unknown name leaves no empty list behind.
    if (std::find(event_names.begin(), event_names.end(), name) == event_names.end()) {
        get_logger().log(severity_level::error, "Unknown event: " + name);
        return;
    }
    if (m_count >= max_registrations) {
        ZYK_THROW(std::length_error,
            "zyk.eventListener keeps at most " << max_registrations << " callbacks; " << name << " is not registered");
    }
    auto& list = m_callbacks[name];
    auto made = std::make_shared<entry>(entry{{std::move(callback), once}});
    // The index must be filled first, as the next line moves `made` away.
    list.by_callback.emplace(made->reg.callback, made);
    list.order.push_back(std::move(made));
    ++m_count;
}

// `callback` may refer into an entry that is being removed, as it does when called from
// `dispatch`; the snapshot there keeps that entry alive until the end.
void event_listener::remove_callback(const std::string& name, const js::value& callback)
{
    const auto found = m_callbacks.find(name);
    if (found == m_callbacks.end()) {
        return;
    }
    auto& list = found->second;
    const auto [first, last] = list.by_callback.equal_range(callback);
    for (auto at = first; at != last; ++at) {
        at->second->removed = true;
        ++list.removed;
        --m_count;
    }
    list.by_callback.erase(first, last);
    // With five entries, two removals leave the list alone (4 > 5 is false) and the third compacts
    // it (6 > 5). The cost of the walk is thus spread over many removals.
    if (list.removed * 2 > list.order.size()) {
        std::erase_if(list.order, [](const std::shared_ptr<entry>& e) { return e->removed; });
        list.removed = 0;
    }
}

void event_listener::dispatch(const std::string& name, const std::vector<js::value>& args)
{
    const auto found = m_callbacks.find(name);
    if (found == m_callbacks.end() || found->second.order.empty()) {
        return;
    }
    // The callbacks of one dispatch are one run of the effect's scripts:
    // they share its time limit, and once it is interrupted the rest are
    // not called.
    const js::run_scope run(*m_context);
    // A callback may add or remove registrations (even of this name) while
    // we walk: walk a snapshot, passing over the entries removed meanwhile.
    const std::vector<std::shared_ptr<entry>> snapshot = found->second.order;
    // `found` is not used from here on, because a callback may register other names and make the
    // map rehash.
    for (const auto& e : snapshot) {
        if (e->removed) {
            continue;
        }
        if (m_context->run_interrupted()) {
            break;
        }
        try {
            [[maybe_unused]] const auto result = m_context->call(e->reg.callback, args);
        } catch (const js::exception& error) {
            // A native error inside the callback (a failed conversion of an
            // API call's argument): logged like a script error.
            get_logger().log(severity_level::error, error.what());
        }
        // A callback that removed itself and registered again during its call has this entry
        // marked already; without the second test, the new registration would be removed as well.
        if (e->reg.once && !e->removed) {
            remove_callback(name, e->reg.callback);
        }
    }
}

} // namespace zyk::scripting
