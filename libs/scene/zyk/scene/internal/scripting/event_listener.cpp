#include <zyk/scene/internal/scripting/event_listener.hpp>

#include <algorithm>

namespace zyk::scripting {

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
    const auto found = m_callbacks.find(name);
    return found != m_callbacks.end() ? found->second : std::vector<registration>{};
}

void event_listener::add_callback(const std::string& name, js::value callback, bool once)
{
    m_callbacks[name].push_back({std::move(callback), once});
}

void event_listener::remove_callback(const std::string& name, const js::value& callback)
{
    const auto found = m_callbacks.find(name);
    if (found == m_callbacks.end()) {
        return;
    }
    auto& list = found->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const registration& r) { return r.callback == callback; }),
        list.end());
}

} // namespace zyk::scripting
