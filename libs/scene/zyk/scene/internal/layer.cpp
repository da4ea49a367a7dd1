/*
 * Keeps a scene layer's name, flags and entity list; the flags take no part in how entities are
 * added or removed.
 */
#include <zyk/scene/internal/layer.hpp>

#include <algorithm>

namespace zyk {

layer::layer(std::string name) : m_name(std::move(name)) {}

void layer::set_name(const std::string& name)
{
    m_name = name;
}

std::string layer::get_name() const
{
    return m_name;
}

void layer::set_active(bool active)
{
    m_active = active;
}

bool layer::is_active() const
{
    return m_active;
}

void layer::enable_morphing(bool enable)
{
    m_morphing_enabled = enable;
}

bool layer::is_morphing_enabled() const
{
    return m_morphing_enabled;
}

void layer::add_entity(const std::shared_ptr<interfaces::entity>& entity)
{
    // Compares pointers, not contents: two entities with equal data are both kept, and a repeated
    // add leaves the order as it was.
    if (std::find(m_entities.begin(), m_entities.end(), entity) == m_entities.end()) {
        m_entities.push_back(entity);
    }
}

void layer::remove_entity(const std::shared_ptr<interfaces::entity>& entity)
{
    std::erase(m_entities, entity);
}

} // namespace zyk
