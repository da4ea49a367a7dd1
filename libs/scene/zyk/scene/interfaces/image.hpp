#pragma once

#include <zyk/scene/interfaces/types.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::interfaces {

class attachment;
class cubemap;
class segmentation_mask;
class texture;
class camera_texture;
class video;
class weighted_lut;
class text_texture;
class media;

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

// The camera plane a camera texture shows: luminance, the two-channel chroma
// plane or an RGBA picture.
enum class camera_texture_format : std::int32_t {
    y = 0,
    uv = 1,
    rgba = 2,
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
    [[nodiscard]] virtual std::shared_ptr<cubemap> as_cubemap() = 0;
    [[nodiscard]] virtual std::shared_ptr<segmentation_mask> as_segmentation_mask() = 0;
    [[nodiscard]] virtual std::shared_ptr<texture> as_texture() = 0;
    [[nodiscard]] virtual std::shared_ptr<camera_texture> as_camera_texture() = 0;
    [[nodiscard]] virtual std::shared_ptr<video> as_video() = 0;
    [[nodiscard]] virtual std::shared_ptr<weighted_lut> as_weighted_lut() = 0;
    [[nodiscard]] virtual std::shared_ptr<text_texture> as_text_texture() = 0;
};

// One colour or depth surface of a render target.
class attachment {
public:
    virtual ~attachment() = default;

    [[nodiscard]] virtual attachment_type get_attachment_type() = 0;
    // Clear colour (r, g, b, 1) and load operation "clear".
    virtual void set_clear_color(const vec3& color) = 0;
    [[nodiscard]] virtual vec3 get_clear_color() = 0;
    virtual void set_width(std::int32_t width) = 0;
    virtual void set_height(std::int32_t height) = 0;
    [[nodiscard]] virtual std::int32_t get_width() = 0;
    [[nodiscard]] virtual std::int32_t get_height() = 0;
    // 0 point, 1 linear.
    virtual void set_filtering(std::int32_t filtering) = 0;
    [[nodiscard]] virtual std::int32_t get_filtering() = 0;
};

// A cube texture read from a KTX file.
class cubemap {
public:
    virtual ~cubemap() = default;

    virtual void load(const std::string& path) = 0;
};

// A picture file of the effect: KTX, PNG or JPEG.
class texture {
public:
    virtual ~texture() = default;

    virtual void load(const std::string& path) = 0;
    [[nodiscard]] virtual std::int32_t get_width() = 0;
    [[nodiscard]] virtual std::int32_t get_height() = 0;
    // Channels of the decoded picture (1, 2 or 4).
    [[nodiscard]] virtual std::int32_t get_layers() = 0;
    virtual void set_mips(bool mips) = 0;
    [[nodiscard]] virtual bool has_mips() = 0;
    virtual void set_tiling(bool tiling) = 0;
    [[nodiscard]] virtual bool get_tiling() = 0;
    virtual void set_filtering(texture_filtering_mode mode) = 0;
    [[nodiscard]] virtual texture_filtering_mode get_filtering_mode() = 0;
};

// A mask the recognizer makes every frame (hair, skin, ...). While it is
// active the effect asks the recognizer for its feature.
class segmentation_mask {
public:
    virtual ~segmentation_mask() = default;

    [[nodiscard]] virtual segmentation_mask_type get_mask_type() = 0;
    virtual void set_active(bool active) = 0;
    [[nodiscard]] virtual bool is_active() = 0;
};

// The interfaces of the remaining kinds; their operations come with the kinds.

// One plane of the current camera frame.
class camera_texture {
public:
    virtual ~camera_texture() = default;

    [[nodiscard]] virtual camera_texture_format get_format() = 0;
    virtual void set_format(camera_texture_format format) = 0;
};

// A video file shown as a picture; played through its media interface.
class video {
public:
    virtual ~video() = default;

    // The resolved path of the loaded file; "none" before any is loaded.
    [[nodiscard]] virtual std::string get_current_video() = 0;
    // The size of the current picture; 0 before a video is loaded.
    [[nodiscard]] virtual std::uint32_t get_width() = 0;
    [[nodiscard]] virtual std::uint32_t get_height() = 0;
    virtual void load(const std::string& path) = 0;
    [[nodiscard]] virtual std::shared_ptr<media> as_media() = 0;
};

// A colour lookup table read from a picture and blended with the identity
// table by a weight between 0 (identity) and 1 (the picture).
class weighted_lut {
public:
    virtual ~weighted_lut() = default;

    virtual void set_weight(float weight) = 0;
    [[nodiscard]] virtual float get_weight() = 0;
    virtual void load(const std::string& path) = 0;
};

// Text drawn with a TrueType font into a one-channel coverage texture.
class text_texture {
public:
    virtual ~text_texture() = default;

    [[nodiscard]] virtual std::uint32_t get_width() = 0;
    [[nodiscard]] virtual std::uint32_t get_height() = 0;
    // Sizes of 0 or below are ignored.
    virtual void set_width(std::int32_t width) = 0;
    virtual void set_height(std::int32_t height) = 0;
    // UTF-8; a line feed starts a new line.
    virtual void set_text(const std::string& text) = 0;
    [[nodiscard]] virtual std::string get_text() = 0;
    // A font file of the effect folder.
    virtual void set_font(const std::string& path) = 0;
    [[nodiscard]] virtual std::string get_font() = 0;
};

} // namespace zyk::interfaces
