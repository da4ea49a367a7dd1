/*
 * Keeps an ordered list of draw tasks, each joining a layer, a target and optional sub-geometry
 * names, and hands tasks back by index. A running byte count follows the tasks, so held_bytes
 * needs no walk over them.
 */
#include <zyk/scene/internal/render_list.hpp>

#include <zyk/utils/error.hpp>

namespace zyk {

render_list::render_list(std::string name) : m_name(std::move(name)) {}

void render_list::set_name(const std::string& name)
{
    m_name = name;
}

std::string render_list::get_name() const
{
    return m_name;
}

std::int32_t render_list::add_task(const std::shared_ptr<interfaces::layer>& layer,
    const std::shared_ptr<interfaces::render_target>& target,
    const std::optional<std::vector<std::string>>& sub_geometries)
{
    m_tasks.push_back({sub_geometries, target, layer});
    m_task_bytes += sizeof(task);
    if (sub_geometries) {
        for (const auto& name : *sub_geometries) {
            m_task_bytes += sizeof(name) + name.size();
        }
    }
    return static_cast<std::int32_t>(m_tasks.size()) - 1;
}

std::shared_ptr<interfaces::layer> render_list::get_task_layer(std::int32_t index) const
{
    // A negative index wraps to a huge unsigned value, so one comparison refuses both ends: -1
    // becomes 4294967295.
    const auto task_index = static_cast<std::uint32_t>(index);
    ZYK_ASSERT(task_index < m_tasks.size());
    return m_tasks[task_index].layer;
}

std::shared_ptr<interfaces::render_target> render_list::get_task_target(std::int32_t index) const
{
    const auto task_index = static_cast<std::uint32_t>(index);
    ZYK_ASSERT(task_index < m_tasks.size());
    return m_tasks[task_index].render_target;
}

void render_list::clear()
{
    m_tasks.clear();
    // Must fall together with the tasks, or held_bytes would keep counting names already released.
    m_task_bytes = 0;
}

} // namespace zyk
