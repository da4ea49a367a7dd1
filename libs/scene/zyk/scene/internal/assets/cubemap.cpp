#include <zyk/scene/internal/assets/cubemap.hpp>

#include <zyk/utils/resource_manager.hpp>

namespace zyk::assets {

void cubemap::load(const std::string& path)
{
    if (path == m_file_path) {
        return;
    }
    m_bytes = resource_manager::instance().read_text(path);
    m_file_path = path;
}

std::size_t cubemap::held_bytes() const
{
    return image::held_bytes() + m_file_path.size() + 3 * m_bytes.size();
}

void cubemap::build()
{
    auto description = basic_description();
    description.filtering = interfaces::texture_filtering_mode::linear;
    description.ktx = true;
    description.data = data_t::create_non_owning(m_bytes.data(), m_bytes.size());
    register_texture(description);
}

} // namespace zyk::assets
