#pragma once

#include <zyk/rak/ktx_info.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zyk {
class gpu_asset_builder;
}

namespace zyk::assets {

// Base of every image asset: its name, the asset builder that turns it into
// a GPU texture and that texture's id (-1 until built).
class image : public interfaces::image {
public:
    image(std::string name, gpu_asset_builder* builder);

    [[nodiscard]] std::string get_name() override;
    // Every cast fails here; each kind overrides its own.
    [[nodiscard]] std::shared_ptr<interfaces::attachment> as_attachment() override;
    [[nodiscard]] std::shared_ptr<interfaces::cubemap> as_cubemap() override;
    [[nodiscard]] std::shared_ptr<interfaces::segmentation_mask> as_segmentation_mask() override;
    [[nodiscard]] std::shared_ptr<interfaces::texture> as_texture() override;
    [[nodiscard]] std::shared_ptr<interfaces::camera_texture> as_camera_texture() override;
    [[nodiscard]] std::shared_ptr<interfaces::video> as_video() override;
    [[nodiscard]] std::shared_ptr<interfaces::weighted_lut> as_weighted_lut() override;
    [[nodiscard]] std::shared_ptr<interfaces::text_texture> as_text_texture() override;

    // Registers the image's texture with the asset builder.
    virtual void build() = 0;
    // The bytes of what scripts can make it keep: its name, and the
    // pixels of its kind (a loaded picture, a mask).
    [[nodiscard]] virtual std::size_t held_bytes() const;

    [[nodiscard]] std::int32_t get_texture_id() const noexcept { return m_texture_id; }

protected:
    // The largest side of a picture the image takes: the GPU back end's,
    // or OpenGL's (the largest of any back end) while it is not known.
    [[nodiscard]] std::uint32_t largest_side() const;
    // The header of a KTX file's bytes, refused ("Unable to load <what>:
    // <path>: ...") when it is no KTX file or larger than largest_side.
    [[nodiscard]] ::rak::ktx_info checked_ktx(std::string_view bytes, const std::string& path, const char* what) const;
    // A flat texture of the image's name with no data of its own.
    [[nodiscard]] texture_description basic_description() const;
    void register_texture(const texture_description& description);
    // Registers a flat, linearly filtered texture without pixels, which
    // frames fill later (camera planes, video pictures).
    void register_frame_texture();

    gpu_asset_builder* m_builder;
    std::string m_name;
    std::int32_t m_texture_id = -1;
};

} // namespace zyk::assets
