/*
 * Appends one entry to the GPU texture list per description, sets its sampling state, has make_ktx
 * fill in the data, and returns the entry's index as the id. The id is recorded only once the data
 * step has succeeded.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/textures_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/misc/ktx_conversion.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>

#include <zyk/rak/fx_resources.hpp>

namespace zyk {

textures_builder::textures_builder(::rak::fx_resources& resources)
    : logged_object("textures_builder")
    , m_resources(&resources)
{
}

textures_builder::~textures_builder() = default;

std::uint32_t textures_builder::build(const texture_description& description)
{
    auto& textures = m_resources->textures_;
    textures.emplace_back();
    // With 4 textures already listed, the size is now 5 and the new id is 4.
    const auto id = static_cast<std::uint32_t>(textures.size() - 1);
    auto& entry = textures.back();

    entry.mipmaps_ = description.mips;
    const ::rak::filter filter = to_rak_filter_mode(description.filtering);
    entry.min_filter_ = filter;
    entry.mag_filter_ = filter;
    // The description's filter serves minifying and magnifying; between mip levels the nearest one
    // is taken.
    entry.mip_filter_ = ::rak::filter::nearest;
    const std::uint32_t wrap = description.tiling ? 1 : 0;
    entry.wrap_s_ = wrap;
    entry.wrap_t_ = wrap;
    entry.wrap_r_ = wrap;
    entry.spare_ = description.spare;

    make_ktx(description, entry);

    ZYK_LOG(get_logger(), severity_level::info) << "texture " << description.name << " created. id: " << id;
    m_texture_ids.push_back(id);
    return id;
}

void textures_builder::make_ktx(const texture_description& description, ::rak::texture_info& entry)
{
    const auto& data = description.data;
    if (data.empty()) {
        return;
    }
    if (description.ktx) {
        entry.data_.assign(data.data(), data.data() + data.size());
        return;
    }
    ktx_meta meta;
    meta.pixel_format = description.pixel_format;
    meta.width = description.width;
    meta.height = description.height;
    meta.depth = description.depth;
    meta.number_of_faces = description.kind == texture_kind::cube ? 6 : 1;
    meta.number_of_array_elements = description.layers;
    // Raw pixels are wrapped as a single level whatever description.mips says; that value travels
    // separately in the entry's mipmaps_.
    meta.number_of_mips_levels = 1;
    entry.data_ = convert_to_ktx(data.data(), data.size(), meta);
}

} // namespace zyk
