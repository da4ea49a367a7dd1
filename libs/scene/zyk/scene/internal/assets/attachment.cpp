/*
 * Registers the surface's texture with the chosen filtering and keeps the clear colour within the
 * pass operations.
 */
#include <zyk/scene/internal/assets/attachment.hpp>

namespace zyk::assets {

void attachment::build()
{
    auto description = basic_description();
    description.filtering = m_filtering;
    register_texture(description);
}

void attachment::set_clear_color(const interfaces::vec3& color)
{
    m_operations.clear_color = {color.x, color.y, color.z, 1.0f};
    // Setting a colour also switches the load operation; a later `set_operations` replaces both.
    m_operations.load = load_operation::clear;
}

interfaces::vec3 attachment::get_clear_color()
{
    const auto& c = m_operations.clear_color;
    return {c[0], c[1], c[2]};
}

} // namespace zyk::assets
