#include <zyk/scene/internal/assets/render_target.hpp>

#include <zyk/scene/internal/render/render_engine.hpp>

namespace zyk::assets {

render_target::render_target(float scale, std::uint32_t width, std::uint32_t height, extent current_size,
    extent base_size, std::string name, render_engine* engine)
    : m_name(std::move(name))
    , m_scale(scale)
    , m_width(width)
    , m_height(height)
    , m_current_size(current_size)
    , m_base_size(base_size)
    , m_render_engine(engine)
{
}

std::string render_target::get_name()
{
    return m_name;
}

void render_target::build()
{
    pass_description description;
    description.name = m_name;
    description.width = m_width;
    description.height = m_height;
    description.scale = m_scale;
    description.samples = 1;
    m_pass_id = m_render_engine->build_pass(description);
}

} // namespace zyk::assets
