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
    // Compared exactly: ".PNG" is not a known extension.
    const auto extension = std::filesystem::path(path).extension().string();
    const bool ktx = extension == ".ktx";
    if (!ktx && extension != ".png" && extension != ".jpg" && extension != ".jpeg") {
        ZYK_THROW(std::runtime_error, "invalid texture format.");
    }
    // KTX bytes reach the GPU only through build; nothing would upload them
    // into a texture that exists already (its own file's again: it keeps
    // what it has).
    if (ktx && m_texture_id != -1) {
        if (path == m_file_path) {
            return;
        }
        ZYK_THROW(std::runtime_error, "A KTX file can not replace the pixels of a built texture: " << path);
    }
    const std::size_t kept = image::held_bytes() + path.size();
    bool read = false;
    const auto make = [&](const std::vector<std::uint8_t>& bytes) {
        read = true;
        auto made = std::make_shared<file_contents>();
        if (!ktx) {
            auto decoded = io::decode_texture_file(bytes, path, false, largest_side(),
                [&](std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
                    const std::size_t pixels = std::size_t{width} * height;
                    load_budget::check(kept + pixels * channels + pixels * memory_bounds::texture_bytes_per_pixel,
                        ZYK_TEXT("Unable to load texture: " << path << ": its " << width << "x" << height << " pixels"));
                });
            made->width = decoded.width;
            made->height = decoded.height;
            made->data = std::move(decoded);
            return made;
        }
        auto text = resource_manager::text_of(bytes, path);
        const auto info = checked_ktx(text, path, "texture");
        const auto device = static_cast<std::size_t>(info.device_bytes);
        load_budget::check(kept + memory_bounds::ktx_file_copies * text.size() + device,
            ZYK_TEXT("Unable to load texture: " << path << ": its " << info.width << "x" << info.height << " texels"));
        made->data = std::move(text);
        made->width = info.width;
        made->height = info.height;
        made->ktx_device_bytes = info.device_bytes;
        return made;
    };
    // The name it holds too: a file changed since is read again (read_once
    // knows a file by its identity and content's stamp), an unchanged one
    // is what it holds already.
    auto file = resource_manager::instance().read_once<file_contents>(path, ktx ? "ktx" : "picture", make);
    if (file == m_file && path == m_file_path) {
        return;
    }
    const auto* pixels = std::get_if<io::texture_data>(&file->data);
    if (!read) {
        // What another texture's load made of the file is asked for as a
        // read of it would be.
        load_budget::check(kept + held_of(*file),
            ZYK_TEXT("Unable to load texture: " << path << ": its " << file->width << "x" << file->height
                                                << (pixels != nullptr ? " pixels" : " texels")));
    }
    if (pixels != nullptr) {
        m_width = pixels->width;
        m_height = pixels->height;
        m_layers = pixels->channels;
        m_pixel_format = pixels->format;
    }
    // Decoded pixels wait for an upload; KTX bytes reach the GPU on build,
    // and pixels of an earlier picture no longer wait.
    m_updated = pixels != nullptr;
    m_file = std::move(file);
    m_file_path = path;
}

const texture::data_variant& texture::get_data() const noexcept
{
    static const data_variant none;
    return m_file ? m_file->data : none;
}

void texture::set_data(data_variant data)
{
    auto own = std::make_shared<file_contents>();
    own->data = std::move(data);
    m_file = std::move(own);
}

void texture::pixels_uploaded()
{
    const auto* pixels = m_file ? std::get_if<io::texture_data>(&m_file->data) : nullptr;
    if (pixels == nullptr || pixels->pixels.empty()) {
        return;
    }
    // The other textures of the file keep theirs until they upload them.
    auto left = std::make_shared<file_contents>();
    left->data = io::texture_data{pixels->width, pixels->height, pixels->channels, pixels->format, {}};
    m_file = std::move(left);
}

std::size_t texture::held_of(const file_contents& file) noexcept
{
    if (const auto* ktx = std::get_if<std::string>(&file.data)) {
        return memory_bounds::ktx_file_copies * ktx->size() + static_cast<std::size_t>(file.ktx_device_bytes);
    }
    // The decoded pixels, and the texture on the GPU: at most four bytes a
    // pixel.
    const auto& decoded = std::get<io::texture_data>(file.data);
    return decoded.pixels.size() + std::size_t{decoded.width} * decoded.height * memory_bounds::texture_bytes_per_pixel;
}

std::size_t texture::held_bytes() const
{
    return image::held_bytes() + m_file_path.size() + (m_file ? held_of(*m_file) : 0);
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
    const auto& data = get_data();
    if (const auto* ktx = std::get_if<std::string>(&data)) {
        description.data = data_t::create_non_owning(ktx->data(), ktx->size());
        description.ktx = true;
    } else {
        const auto& pixels = std::get<io::texture_data>(data).pixels;
        description.data = data_t::create_non_owning(pixels.data(), pixels.size());
    }
    register_texture(description);
}

} // namespace zyk::assets
