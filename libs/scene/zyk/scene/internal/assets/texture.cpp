#include <zyk/scene/internal/assets/texture.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <filesystem>
#include <stdexcept>

namespace zyk::assets {

void texture::load(const std::string& path)
{
    if (path == m_file_path) {
        return;
    }
    // Compared exactly: ".PNG" is not a known extension.
    const auto extension = std::filesystem::path(path).extension().string();
    const std::size_t kept = image::held_bytes() + path.size();
    if (extension == ".ktx") {
        // KTX bytes reach the GPU only through build; nothing would upload
        // them into a texture that exists already.
        if (m_texture_id != -1) {
            ZYK_THROW(std::runtime_error, "A KTX file can not replace the pixels of a built texture: " << path);
        }
        auto bytes = resource_manager::instance().read_text(path);
        const auto info = checked_ktx(bytes, path, "texture");
        load_budget::check(kept + memory_bounds::ktx_file_copies * bytes.size() + static_cast<std::size_t>(info.device_bytes),
            ZYK_TEXT("Unable to load texture: " << path << ": its " << info.width << "x" << info.height << " texels"));
        m_data = std::move(bytes);
        m_ktx_device_bytes = info.device_bytes;
        // Pixels of an earlier picture no longer wait for an upload.
        m_updated = false;
    } else if (extension == ".png" || extension == ".jpg" || extension == ".jpeg") {
        auto decoded = io::load_texture_file(
            path, false, largest_side(), [&](std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
                const std::size_t pixels = std::size_t{width} * height;
                load_budget::check(kept + pixels * channels + pixels * memory_bounds::texture_bytes_per_pixel,
                    ZYK_TEXT("Unable to load texture: " << path << ": its " << width << "x" << height << " pixels"));
            });
        m_width = decoded.width;
        m_height = decoded.height;
        m_layers = decoded.channels;
        m_pixel_format = decoded.format;
        m_data = std::move(decoded);
        m_ktx_device_bytes = 0;
        m_updated = true;
    } else {
        ZYK_THROW(std::runtime_error, "invalid texture format.");
    }
    m_file_path = path;
}

void texture::load_like(const texture& loaded)
{
    if (loaded.m_file_path == m_file_path) {
        return;
    }
    if (std::holds_alternative<std::string>(loaded.m_data) && m_texture_id != -1) {
        ZYK_THROW(std::runtime_error, "A KTX file can not replace the pixels of a built texture: " << loaded.m_file_path);
    }
    // What the file gave `loaded`, without its name and kind.
    const std::size_t taken = loaded.held_bytes() - loaded.image::held_bytes() - loaded.m_file_path.size();
    load_budget::check(image::held_bytes() + loaded.m_file_path.size() + taken,
        ZYK_TEXT("Unable to load texture: " << loaded.m_file_path << ": its " << loaded.m_width << "x"
                                            << loaded.m_height << " pixels"));
    m_width = loaded.m_width;
    m_height = loaded.m_height;
    m_layers = loaded.m_layers;
    m_pixel_format = loaded.m_pixel_format;
    m_data = loaded.m_data;
    m_ktx_device_bytes = loaded.m_ktx_device_bytes;
    // Decoded pixels wait for an upload; KTX bytes reach the GPU on build.
    m_updated = std::holds_alternative<io::texture_data>(m_data);
    m_file_path = loaded.m_file_path;
}

std::size_t texture::held_bytes() const
{
    if (const auto* ktx = std::get_if<std::string>(&m_data)) {
        return image::held_bytes() + m_file_path.size() + memory_bounds::ktx_file_copies * ktx->size()
            + static_cast<std::size_t>(m_ktx_device_bytes);
    }
    // The decoded pixels, and the texture on the GPU: at most four bytes a
    // pixel.
    const std::size_t texture = std::size_t{m_width} * m_height * memory_bounds::texture_bytes_per_pixel;
    return image::held_bytes() + m_file_path.size() + std::get<io::texture_data>(m_data).pixels.size() + texture;
}

void texture::build()
{
    auto description = basic_description();
    description.width = m_width;
    description.height = m_height;
    description.pixel_format = m_pixel_format;
    description.filtering = m_filtering;
    description.tiling = m_tiling;
    description.mips = has_mips();
    if (const auto* ktx = std::get_if<std::string>(&m_data)) {
        description.data = data_t::create_non_owning(ktx->data(), ktx->size());
        description.ktx = true;
    } else {
        const auto& pixels = std::get<io::texture_data>(m_data).pixels;
        description.data = data_t::create_non_owning(pixels.data(), pixels.size());
    }
    register_texture(description);
}

} // namespace zyk::assets
