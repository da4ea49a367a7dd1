#include <zyk/scene/internal/assets/cubemap.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

namespace zyk::assets {

void cubemap::load(const std::string& path)
{
    if (path == m_file_path) {
        return;
    }
    auto bytes = resource_manager::instance().read_text(path);
    const auto info = checked_ktx(bytes, path, "cube map");
    load_budget::check(image::held_bytes() + path.size() + memory_bounds::ktx_file_copies * bytes.size()
            + static_cast<std::size_t>(info.device_bytes),
        ZYK_TEXT("Unable to load cube map: " << path << ": its " << info.width << "x" << info.height << " faces"));
    m_bytes = std::move(bytes);
    m_device_bytes = info.device_bytes;
    m_file_path = path;
}

std::size_t cubemap::held_bytes() const
{
    return image::held_bytes() + m_file_path.size() + memory_bounds::ktx_file_copies * m_bytes.size()
        + static_cast<std::size_t>(m_device_bytes);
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
