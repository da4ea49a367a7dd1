/*
 * Takes a KTX file's bytes from the resource manager, checks them and their cost, and only then
 * replaces the file held. `build` passes those same bytes to the texture description, so `load`
 * has to come before it for the texture to have contents.
 */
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
    // Cube maps of one file, under any name, hold one copy of its bytes.
    auto file = resource_manager::instance().read_shared(path);
    const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    const auto info = checked_ktx(bytes, path, "cube map");
    // Checked before any member changes, so a refused file leaves the previous bytes, device size
    // and path in place.
    load_budget::check(image::held_bytes() + path.size() + memory_bounds::ktx_file_copies * bytes.size()
            + static_cast<std::size_t>(info.device_bytes),
        ZYK_TEXT("Unable to load cube map: " << path << ": its " << info.width << "x" << info.height << " faces"));
    m_file.reset(std::move(file));
    m_device_bytes = info.device_bytes;
    m_file_path = path;
}

std::string_view cubemap::get_bytes() const noexcept
{
    return m_file ? std::string_view(reinterpret_cast<const char*>(m_file->bytes.data()), m_file->bytes.size())
                  : std::string_view();
}

std::size_t cubemap::held_bytes() const
{
    // The file's bytes: one copy shared by the cube maps that hold it, and
    // the copies each builds.
    const std::size_t file = m_file ? m_file->bytes.size() : 0;
    // `counted()` stands for the shared copy, so only the other `ktx_file_copies - 1` copies are
    // added here.
    return image::held_bytes() + m_file_path.size() + m_file.counted()
        + (memory_bounds::ktx_file_copies - 1) * file + static_cast<std::size_t>(m_device_bytes);
}

void cubemap::build()
{
    auto description = basic_description();
    description.filtering = interfaces::texture_filtering_mode::linear;
    description.ktx = true;
    const std::string_view bytes = get_bytes();
    // Not a copy: `m_file` owns the bytes and must hold them for as long as the description's data
    // is read.
    description.data = data_t::create_non_owning(bytes.data(), bytes.size());
    register_texture(description);
}

} // namespace zyk::assets
