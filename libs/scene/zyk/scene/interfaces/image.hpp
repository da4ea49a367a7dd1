#pragma once

#include <zyk/scene/interfaces/types.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::interfaces {

class attachment;

enum class image_type : std::int32_t {
    attachment = 0,
    cubemap = 1,
    segmentation_mask = 2,
    texture = 3,
    camera_texture = 4,
    video = 5,
    weighted_lut = 6,
    text_texture = 7,
};

enum class segmentation_mask_type : std::int32_t {
    background = 0,
    hair = 1,
    skin = 2,
    lips = 3,
    left_eye = 4,
    right_eye = 5,
    lips_shining = 6,
    occlusion = 7,
    body = 8,
    hair_strand = 9,
};

enum class attachment_type : std::int32_t {
    color = 0,
    depth = 1,
};

// How a texture is sampled between texels.
enum class texture_filtering_mode : std::uint32_t {
    point = 0,
    linear = 1,
    trilinear = 2,
};

// A picture a scene can sample. Each cast succeeds only on its own kind and
// raises "Bad asset cast" otherwise.
class image {
public:
    virtual ~image() = default;

    [[nodiscard]] virtual std::string get_name() = 0;
    [[nodiscard]] virtual image_type get_type() = 0;
    [[nodiscard]] virtual std::shared_ptr<attachment> as_attachment() = 0;
};

// One colour or depth surface of a render target.
class attachment {
public:
    virtual ~attachment() = default;

    [[nodiscard]] virtual attachment_type get_attachment_type() = 0;
    // Clear colour (r, g, b, 1) and load operation "clear".
    virtual void set_clear_color(const vec3& color) = 0;
    [[nodiscard]] virtual vec3 get_clear_color() = 0;
};

} // namespace zyk::interfaces
