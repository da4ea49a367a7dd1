/*
 * Gives image assets what they share: a name, casts that fail, a size limit for KTX pictures and
 * registration of a texture with the asset builder. A kind overrides the cast that suits it and
 * completes a description, which register_texture hands to the builder. The id that comes back
 * stays in m_texture_id, where a material picks it up during its own build, so images have to be
 * built before the materials that sample them.
 */
#include <zyk/scene/internal/assets/image.hpp>

#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>

namespace zyk::assets {

image::image(std::string name, gpu_asset_builder* builder) : m_builder(builder), m_name(std::move(name)) {}

std::size_t image::held_bytes() const
{
    return m_name.size();
}

std::string image::get_name()
{
    return m_name;
}

std::shared_ptr<interfaces::attachment> image::as_attachment()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::shared_ptr<interfaces::cubemap> image::as_cubemap()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::shared_ptr<interfaces::segmentation_mask> image::as_segmentation_mask()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::shared_ptr<interfaces::texture> image::as_texture()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::shared_ptr<interfaces::camera_texture> image::as_camera_texture()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::shared_ptr<interfaces::video> image::as_video()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::shared_ptr<interfaces::weighted_lut> image::as_weighted_lut()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::shared_ptr<interfaces::text_texture> image::as_text_texture()
{
    ZYK_THROW(std::logic_error, "Bad asset cast");
}

std::uint32_t image::largest_side() const
{
    // A missing builder is treated like an answer of 0: the limit is unknown and the OpenGL bound
    // applies.
    const std::uint32_t side = m_builder != nullptr ? m_builder->largest_texture_side() : 0;
    return side != 0 ? side : memory_bounds::opengl.largest_side;
}

::rak::ktx_info image::checked_ktx(std::string_view bytes, const std::string& path, const char* what) const
{
    ::rak::ktx_info info;
    // The parser sees only bytes and cannot name the file, so its error is rethrown with the kind
    // of asset and the path in front.
    try {
        info = ::rak::read_ktx_info(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception& e) {
        ZYK_THROW(std::runtime_error, "Unable to load " << what << ": " << path << ": " << e.what());
    }
    const std::uint32_t side = largest_side();
    // An empty refusal means that the sides are accepted.
    if (const std::string refusal = memory_bounds::sides_refusal(info.width, info.height, side); !refusal.empty()) {
        ZYK_THROW(std::runtime_error, "Unable to load " << what << ": " << path << ": " << refusal);
    }
    return info;
}

texture_description image::basic_description() const
{
    texture_description description;
    description.name = m_name;
    return description;
}

void image::register_texture(const texture_description& description)
{
    // Needs a builder, unlike largest_side. The id is kept signed so that -1 can mean not built.
    m_texture_id = static_cast<std::int32_t>(m_builder->build_texture(description));
}

void image::register_frame_texture()
{
    auto description = basic_description();
    description.filtering = interfaces::texture_filtering_mode::linear;
    register_texture(description);
}

} // namespace zyk::assets
