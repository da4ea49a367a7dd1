#pragma once

// Pictures: a camera frame, a decoded video frame, a host buffer or a still
// image. Pixels are a two-plane YUV picture or a packed 8-bit picture; plane
// buffers are shared, so wrapping, handing on and keeping a copy of a frame
// never copies pixels.

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/pixel_format.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zyk {

// The clockwise turn that makes the picture upright.
enum class camera_orientation : std::int32_t {
    deg_0 = 0,
    deg_90 = 1,
    deg_180 = 2,
    deg_270 = 3,
};

struct image_format {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<float> fov; // degrees, when the host knows it
    camera_orientation orientation = camera_orientation::deg_0;
    bool require_mirroring = false; // to be shown mirrored horizontally
    std::int32_t face_orientation = 0; // degrees, a multiple of 90

    image_format() = default;
    image_format(std::uint32_t width, std::uint32_t height, camera_orientation orientation = camera_orientation::deg_0,
        bool require_mirroring = false, std::int32_t face_orientation = 0, std::optional<float> fov = std::nullopt);

    [[nodiscard]] std::uint32_t size() const noexcept { return width * height; }
    [[nodiscard]] std::uint32_t uv_plane_size() const noexcept { return width * height / 2; }
    // The upright frame's width-to-height ratio times 640 / 480 (1 for an
    // upright 480x640 portrait frame, and when a side is 0).
    [[nodiscard]] float scale_to_640x480() const noexcept;

    friend bool operator==(const image_format&, const image_format&) = default;
};

// The owner of one plane's bytes.
using color_plane = std::shared_ptr<std::uint8_t>;

// Wraps memory that someone else keeps alive (camera buffers reused by the
// capture loop): nothing is freed.
[[nodiscard]] color_plane color_plane_weak(std::uint8_t* bytes);
// Takes the vector's storage over.
[[nodiscard]] color_plane color_plane_vector(std::vector<std::uint8_t>&& bytes);
// A copy of `size` bytes.
[[nodiscard]] color_plane color_plane_vector(const std::uint8_t* bytes, std::size_t size);

[[nodiscard]] std::uint32_t bytes_per_pixel(interfaces::pixel_format format);

// Luma (width x height bytes) and chroma at half width and half height, two
// bytes a sample, Cb first.
struct yuv_image_t {
    image_format format;
    color_plane y_plane;
    color_plane uv_plane;

    yuv_image_t(const image_format& format, color_plane y_plane, color_plane uv_plane);
};

// A packed picture, rows without gaps.
struct bpc8_image_t {
    // Byte offsets of blue, green and red inside a pixel.
    struct offsets_t {
        std::int32_t b;
        std::int32_t g;
        std::int32_t r;

        friend bool operator==(const offsets_t&, const offsets_t&) = default;
    };

    image_format format;
    interfaces::pixel_format pixel_format;
    color_plane data;

    bpc8_image_t(const image_format& format, color_plane data, interfaces::pixel_format pixel_format);
    bpc8_image_t(const image_format& format, interfaces::pixel_format pixel_format, color_plane data);

    [[nodiscard]] static offsets_t rgb_offsets(interfaces::pixel_format format);
};

// One picture as an event: its pixels, the upright frame centred on the
// origin (`frame_rect`) and the map from that frame to the pixel grid
// (`basis_transform`), both derived from the format.
class full_image_t : public transformable_event<full_image_t> {
public:
    using image_data_t = std::variant<yuv_image_t, bpc8_image_t>;

    // An empty image.
    full_image_t() = default;
    explicit full_image_t(bpc8_image_t&& image);
    explicit full_image_t(yuv_image_t&& image);

    full_image_t(full_image_t&& other) noexcept;
    full_image_t& operator=(full_image_t&& other) noexcept;
    full_image_t(const full_image_t&) = delete; // copy_shared() is the copy
    full_image_t& operator=(const full_image_t&) = delete;
    ~full_image_t() override = default;

    [[nodiscard]] image_format get_format() const;
    [[nodiscard]] bool has_bpc8() const;
    [[nodiscard]] bool has_yuv() const;
    [[nodiscard]] bpc8_image_t& get_bpc8();
    [[nodiscard]] const bpc8_image_t& get_bpc8() const;
    [[nodiscard]] yuv_image_t& get_yuv();
    [[nodiscard]] const yuv_image_t& get_yuv() const;

    // A new image over the same plane buffers; its frame and basis are
    // computed afresh from the format.
    [[nodiscard]] full_image_t copy_shared() const;

    // The upright frame is wider than high, or else the faces lie sideways
    // (but not both).
    [[nodiscard]] bool is_landscape() const;

    void update_basis_transformation();

    // Looks at the upright size of a picture (width, height) before it is
    // decoded, from its header alone; it raises to refuse the picture.
    using size_check = std::function<void(std::uint32_t width, std::uint32_t height)>;

    // Reads a PNG or JPEG file through the resource manager and decodes it:
    // rgb, or rgba with `with_alpha` (the file must then have four channels).
    [[nodiscard]] static full_image_t load(const std::string& path, bool with_alpha);
    // The same for a file's bytes read already; `name` names it in errors.
    // `check`, when given, sees the size the header gives (turned as the
    // EXIF orientation asks) before any pixel is decoded.
    [[nodiscard]] static full_image_t decode(const std::vector<std::uint8_t>& bytes, const std::string& name,
        bool with_alpha, const size_check& check = {});
    // The same as rgba whatever the file holds (opaque where it has no
    // alpha): the drawing's own byte order, which a picture drawn whole
    // (offline processing) takes without a copy.
    [[nodiscard]] static full_image_t decode_rgba(
        const std::vector<std::uint8_t>& bytes, const std::string& name, const size_check& check = {});

private:
    template<typename T>
    [[nodiscard]] T& get();
    template<typename T>
    [[nodiscard]] const T& get() const;

    std::unique_ptr<image_data_t> m_image_data;
};

// The pixels of a picture file (PNG, JPEG, BMP, GIF, ...), decoded.
struct decoded_pixels {
    // Null when the file could not be decoded.
    color_plane pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The channels of the pixels, and those the file stores.
    std::uint32_t channels = 0;
    std::uint32_t stored_channels = 0;
    // Why there are no pixels; `damaged`: the file is refused as damaged
    // before it is decoded (a JPEG past jpeg_scan_limit or with a Huffman
    // table of too many codes, zyk/utils/jpeg_scans.hpp).
    std::string failure;
    bool damaged = false;
};

// Decodes the bytes of a picture file into `channels` channels (1 to 4; 0:
// as many as the file stores), the one decode of every picture file. The
// decode looks at read_stop_cause (zyk/utils/regular_file.hpp) between
// pieces of its work and, once reads are to stop, raises
// stop_requested_error (or let_go_error for a run let go).
[[nodiscard]] decoded_pixels decode_pixels(const std::uint8_t* bytes, std::size_t size, int channels);

// What the header of a picture file gives, read without decoding any pixel,
// for every format the decoder reads (PNG, JPEG, BMP, GIF, ...), in every
// layout (a BMP stored top-down too): its stored size and the channels it
// stores. Empty when the bytes are no picture it knows, or their header
// gives no size; decode_pixels refuses those before it decodes anything.
struct picture_header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
};
[[nodiscard]] std::optional<picture_header> read_picture_header(const std::uint8_t* bytes, std::size_t size);
// Its size (width, height) alone.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_header_size(
    const std::uint8_t* bytes, std::size_t size);

// Whether the compressed pixels of a PNG file inflate to no more bytes than
// its size and format call for: the decoder would take whatever more they
// hold into memory, however small the picture. Read through once, in a
// buffer of fixed size. True for bytes that are no PNG and for pixels that
// cannot be read through (the decoder refuses those).
[[nodiscard]] bool png_pixels_fit_their_size(const std::uint8_t* bytes, std::size_t size);

} // namespace zyk
