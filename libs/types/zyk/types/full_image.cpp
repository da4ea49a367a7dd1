#include <zyk/types/full_image.hpp>

#include <zyk/types/exif_orientation.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/jpeg_scans.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/utils/stop_request.hpp>

#include <stb_image.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace zyk {
namespace {

const image_format& checked(const image_format& format)
{
    if (format.width == 0 || format.height == 0) {
        ZYK_THROW(std::runtime_error, "Image can not be zero size");
    }
    return format;
}

} // namespace

image_format::image_format(std::uint32_t width, std::uint32_t height, camera_orientation orientation,
    bool require_mirroring, std::int32_t face_orientation, std::optional<float> fov)
    : width(width)
    , height(height)
    , fov(fov)
    , orientation(orientation)
    , require_mirroring(require_mirroring)
    , face_orientation(face_orientation)
{
}

float image_format::scale_to_640x480() const noexcept
{
    if (width == 0 || height == 0) {
        return 1.0f;
    }
    const bool turned = orientation == camera_orientation::deg_90 || orientation == camera_orientation::deg_270;
    const std::uint64_t upright_width = turned ? height : width;
    const std::uint64_t upright_height = turned ? width : height;
    return static_cast<float>(upright_width * 640) / static_cast<float>(upright_height * 480);
}

color_plane color_plane_weak(std::uint8_t* bytes)
{
    return color_plane(bytes, [](std::uint8_t*) {});
}

color_plane color_plane_vector(std::vector<std::uint8_t>&& bytes)
{
    auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    return color_plane(owner, owner->data());
}

color_plane color_plane_vector(const std::uint8_t* bytes, std::size_t size)
{
    return color_plane_vector(std::vector<std::uint8_t>(bytes, bytes + size));
}

std::uint32_t bytes_per_pixel(interfaces::pixel_format format)
{
    switch (format) {
    case interfaces::pixel_format::rgb:
    case interfaces::pixel_format::bgr:
        return 3;
    case interfaces::pixel_format::rgba:
    case interfaces::pixel_format::bgra:
    case interfaces::pixel_format::argb:
        return 4;
    }
    ZYK_THROW(std::invalid_argument, "Unexpected pixel format value: " << static_cast<int>(format));
}

yuv_image_t::yuv_image_t(const image_format& format, color_plane y_plane, color_plane uv_plane)
    : format(checked(format))
    , y_plane(std::move(y_plane))
    , uv_plane(std::move(uv_plane))
{
}

bpc8_image_t::bpc8_image_t(const image_format& format, color_plane data, interfaces::pixel_format pixel_format)
    : format(checked(format))
    , pixel_format(pixel_format)
    , data(std::move(data))
{
}

bpc8_image_t::bpc8_image_t(const image_format& format, interfaces::pixel_format pixel_format, color_plane data)
    : bpc8_image_t(format, std::move(data), pixel_format)
{
}

bpc8_image_t::offsets_t bpc8_image_t::rgb_offsets(interfaces::pixel_format format)
{
    switch (format) {
    case interfaces::pixel_format::rgb:
    case interfaces::pixel_format::rgba:
        return {2, 1, 0};
    case interfaces::pixel_format::bgr:
    case interfaces::pixel_format::bgra:
        return {0, 1, 2};
    case interfaces::pixel_format::argb:
        return {3, 2, 1};
    }
    // The one form of this message without a location.
    throw std::invalid_argument("Unexpected pixel format value: " + std::to_string(static_cast<int>(format))
        + ". In: zyk::bpc8_image_t::rgb_offsets");
}

full_image_t::full_image_t(bpc8_image_t&& image)
    : m_image_data(std::make_unique<image_data_t>(std::in_place_type<bpc8_image_t>, std::move(image)))
{
    update_basis_transformation();
}

full_image_t::full_image_t(yuv_image_t&& image)
    : m_image_data(std::make_unique<image_data_t>(std::in_place_type<yuv_image_t>, std::move(image)))
{
    update_basis_transformation();
}

full_image_t::full_image_t(full_image_t&& other) noexcept
    : m_image_data(std::move(other.m_image_data))
{
    basis_transform = other.basis_transform;
    frame_rect = other.frame_rect;
}

full_image_t& full_image_t::operator=(full_image_t&& other) noexcept
{
    if (this != &other) {
        basis_transform = other.basis_transform;
        frame_rect = other.frame_rect;
        m_image_data = std::move(other.m_image_data);
    }
    return *this;
}

template<typename T>
T& full_image_t::get()
{
    return const_cast<T&>(std::as_const(*this).get<T>());
}

template<typename T>
const T& full_image_t::get() const
{
    ZYK_ASSERT(m_image_data != nullptr);
    const image_data_t& image = *m_image_data;
    ZYK_ASSERT(std::holds_alternative<T>(image));
    return std::get<T>(image);
}

image_format full_image_t::get_format() const
{
    ZYK_ASSERT(m_image_data != nullptr);
    return std::visit([](const auto& image) { return image.format; }, *m_image_data);
}

bool full_image_t::has_bpc8() const
{
    ZYK_ASSERT(m_image_data != nullptr);
    return std::holds_alternative<bpc8_image_t>(*m_image_data);
}

bool full_image_t::has_yuv() const
{
    ZYK_ASSERT(m_image_data != nullptr);
    return std::holds_alternative<yuv_image_t>(*m_image_data);
}

bpc8_image_t& full_image_t::get_bpc8()
{
    return get<bpc8_image_t>();
}

const bpc8_image_t& full_image_t::get_bpc8() const
{
    return get<bpc8_image_t>();
}

yuv_image_t& full_image_t::get_yuv()
{
    return get<yuv_image_t>();
}

const yuv_image_t& full_image_t::get_yuv() const
{
    return get<yuv_image_t>();
}

full_image_t full_image_t::copy_shared() const
{
    ZYK_ASSERT(m_image_data != nullptr);
    if (const auto* packed = std::get_if<bpc8_image_t>(m_image_data.get())) {
        return full_image_t(bpc8_image_t(packed->format, packed->data, packed->pixel_format));
    }
    const auto& yuv = std::get<yuv_image_t>(*m_image_data);
    return full_image_t(yuv_image_t(yuv.format, yuv.y_plane, yuv.uv_plane));
}

bool full_image_t::is_landscape() const
{
    ZYK_ASSERT(m_image_data != nullptr);
    const bool wide = frame_rect.width > frame_rect.height;
    const bool faces_sideways = (get_format().face_orientation / 90) % 2 != 0;
    return wide != faces_sideways;
}

void full_image_t::update_basis_transformation()
{
    const image_format format = get_format();
    const auto w = static_cast<std::int32_t>(format.width);
    const auto h = static_cast<std::int32_t>(format.height);
    const auto o = static_cast<std::uint32_t>(format.orientation);
    const bool turned = o == 1 || o == 3;
    frame_rect = turned ? rect{-(h / 2), -(w / 2), h, w} : rect{-(w / 2), -(h / 2), w, h};

    // Mirrored about the origin when asked, then turned onto the pixel grid
    // (a full turn rather than none for an upright picture).
    const transformation mirror(frame_rect, frame_rect, 0, format.require_mirroring, false);
    const transformation onto_pixels(frame_rect, rect{0, 0, w, h}, 360 - 90 * o, false, false);
    basis_transform = mirror * onto_pixels;
}

full_image_t full_image_t::load(const std::string& path, bool with_alpha)
{
    return decode(resource_manager::instance().read_binary(path), path, with_alpha);
}

namespace {

// The header of a picture file as the decoder reads it, or why it gives no
// size.
struct header_look {
    std::optional<picture_header> header;
    const char* failure = nullptr;
};

header_look look_at_header(const std::uint8_t* bytes, std::size_t size)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // (The header reader takes in the tables before the frame's header.)
    if (size == 0 || size > INT_MAX || jpeg_huffman_tables_overflow(bytes, size)
        || stbi_info_from_memory(bytes, static_cast<int>(size), &width, &height, &channels) == 0) {
        return {std::nullopt, "unknown image type"};
    }
    // A BMP stored top-down gives its height negative; the decoder takes
    // its magnitude.
    std::int64_t rows = height;
    if (rows < 0 && bytes[0] == 'B' && bytes[1] == 'M') {
        rows = -rows;
    }
    if (width <= 0 || rows <= 0) {
        return {std::nullopt, "its header gives no size"};
    }
    return {picture_header{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows),
                static_cast<std::uint32_t>(std::max(channels, 1))},
        nullptr};
}

} // namespace

std::optional<picture_header> read_picture_header(const std::uint8_t* bytes, std::size_t size)
{
    return look_at_header(bytes, size).header;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_header_size(const std::uint8_t* bytes, std::size_t size)
{
    if (const auto header = read_picture_header(bytes, size)) {
        return std::pair{header->width, header->height};
    }
    return std::nullopt;
}

namespace {

std::uint32_t big_endian_word(const std::uint8_t* at)
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// The bytes that the pixels of a PNG inflate to: each row of each pass a
// filter byte and its packed samples.
std::uint64_t png_pixel_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel, bool interlaced)
{
    const auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 ? 0 : h * (1 + (w * bits_per_pixel + 7) / 8); };
    if (!interlaced) {
        return rows(width, height);
    }
    // Adam7: each pass's first column and row, and its steps.
    constexpr std::uint32_t passes[7][4] = {
        {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t bytes = 0;
    for (const auto& [x0, y0, dx, dy] : passes) {
        const std::uint64_t w = width > x0 ? (std::uint64_t{width} - x0 + dx - 1) / dx : 0;
        const std::uint64_t h = height > y0 ? (std::uint64_t{height} - y0 + dy - 1) / dy : 0;
        bytes += rows(w, h);
    }
    return bytes;
}

} // namespace

bool png_pixels_fit_their_size(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 33 || std::memcmp(bytes, signature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
        return true;
    }
    const std::uint32_t width = big_endian_word(bytes + 16);
    const std::uint32_t height = big_endian_word(bytes + 20);
    const std::uint32_t depth = bytes[24];
    const std::uint32_t samples = bytes[25] == 2 ? 3 : bytes[25] == 4 ? 2 : bytes[25] == 6 ? 4 : 1;
    const std::uint64_t allowed = png_pixel_bytes(width, height, depth * samples, bytes[28] != 0);

    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return true;
    }
    std::vector<std::uint8_t> scratch(std::size_t{1} << 16);
    std::uint64_t inflated = 0;
    int status = Z_OK;
    // The chunks after the header; the pixels are the data of the IDAT
    // chunks, one stream.
    for (std::size_t at = 8; status == Z_OK && at + 8 <= size;) {
        const std::size_t length = big_endian_word(bytes + at);
        if (length > size - at - 8) {
            break;
        }
        if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) {
            z.next_in = const_cast<Bytef*>(bytes + at + 8);
            z.avail_in = static_cast<uInt>(length);
            while (status == Z_OK && z.avail_in > 0 && inflated <= allowed) {
                z.next_out = scratch.data();
                z.avail_out = static_cast<uInt>(scratch.size());
                status = inflate(&z, Z_NO_FLUSH);
                inflated += scratch.size() - z.avail_out;
            }
        }
        if (inflated > allowed) {
            break;
        }
        at += length + 12;
    }
    inflateEnd(&z);
    return inflated <= allowed;
}

namespace {

// The file's bytes as the decoder asks for them, a block at a time, and none
// once reads are to stop (read_stop_cause): the decoder reads a block
// between pieces of its work (a progressive JPEG's scans, a PNG's rows), so
// a long decode ends at its next read, as a stopped one.
struct stoppable_bytes {
    const std::uint8_t* begin;
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool stopped = false;
    // Why, once stopped.
    const char* stop_cause = nullptr;

    static int read(void* self, char* data, int size)
    {
        auto& bytes = *static_cast<stoppable_bytes*>(self);
        if (const char* const cause = read_stop_cause()) {
            bytes.stopped = true;
            bytes.stop_cause = cause;
            return 0;
        }
        const auto count = static_cast<int>(std::min<std::ptrdiff_t>(size, bytes.end - bytes.at));
        // Nothing left, or an empty file (whose bytes are no address at
        // all): nothing is copied.
        if (count <= 0) {
            return 0;
        }
        std::memcpy(data, bytes.at, static_cast<std::size_t>(count));
        bytes.at += count;
        return count;
    }

    // Skips `count` bytes, or steps back when it is negative.
    static void skip(void* self, int count)
    {
        auto& bytes = *static_cast<stoppable_bytes*>(self);
        bytes.at += std::clamp<std::ptrdiff_t>(count, bytes.begin - bytes.at, bytes.end - bytes.at);
    }

    static int eof(void* self)
    {
        const auto& bytes = *static_cast<const stoppable_bytes*>(self);
        return bytes.stopped || bytes.at >= bytes.end ? 1 : 0;
    }
};

// Whether the bytes are a binary PNM picture (PGM, PPM) of 16 bits a
// sample, which the decoder reads wrongly: it takes each sample's low byte
// for its high one, and turns such a picture into other channels as if its
// samples were of 8 bits, then reads twice the bytes it made, past its
// buffer.
bool wide_pnm(const std::uint8_t* bytes, std::size_t size)
{
    return size >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')
        && stbi_is_16_bit_from_memory(bytes, static_cast<int>(size)) != 0;
}

} // namespace

decoded_pixels decode_pixels(const std::uint8_t* bytes, std::size_t size, int channels)
{
    decoded_pixels result;
    if (jpeg_scans_past_limit(bytes, size)) {
        result.damaged = true;
        result.failure = jpeg_scans_refusal();
        return result;
    }
    if (jpeg_huffman_tables_overflow(bytes, size)) {
        result.damaged = true;
        result.failure = jpeg_tables_refusal();
        return result;
    }
    if (size > INT_MAX) {
        result.failure = "the file is too large";
        return result;
    }
    if (wide_pnm(bytes, size)) {
        result.failure = "it is a PGM or PPM picture of 16 bits a sample, which is not decoded";
        return result;
    }
    // The decoder takes whatever size a header claims: a picture whose
    // header gives none (in a layout the header reader does not know)
    // would escape every check of its size made before it is decoded.
    if (const header_look look = look_at_header(bytes, size); !look.header) {
        result.failure = look.failure;
        return result;
    }
    int width = 0;
    int height = 0;
    int stored = 0;
    stoppable_bytes source{bytes, bytes, bytes + size};
    const stbi_io_callbacks reading{&stoppable_bytes::read, &stoppable_bytes::skip, &stoppable_bytes::eof};
    stbi_uc* data = stbi_load_from_callbacks(&reading, &source, &width, &height, &stored, channels);
    // Owned from here on, so that a refused picture is released too.
    result.pixels = color_plane(data, [](std::uint8_t* pixels) { stbi_image_free(pixels); });
    if (source.stopped) {
        throw_if_stop_requested();
        throw_if_let_go();
        // Its effect's reads were stopped (a reload, the window's close):
        // what was decoded of it goes.
        result.pixels.reset();
        throw read_stopped(ZYK_LOCATED(std::string("cannot decode the picture: ") + source.stop_cause), 0,
            source.stop_cause);
    }
    if (data == nullptr || width <= 0 || height <= 0) {
        result.pixels.reset();
        // The decoder's reason may quote the file's bytes (an unknown PNG
        // chunk's type).
        result.failure = printable(stbi_failure_reason() != nullptr ? stbi_failure_reason() : "it cannot be decoded");
        return result;
    }
    result.width = static_cast<std::uint32_t>(width);
    result.height = static_cast<std::uint32_t>(height);
    result.stored_channels = static_cast<std::uint32_t>(stored);
    result.channels = channels != 0 ? static_cast<std::uint32_t>(channels) : result.stored_channels;
    return result;
}

namespace {

// Decodes into `wanted` channels (3 or 4); `file_alpha`: the file must
// have four channels.
full_image_t decode_picture(const std::vector<std::uint8_t>& bytes, const std::string& path, int wanted,
    bool file_alpha, const full_image_t::size_check& check)
{
    // A picture refused by its size is refused before its pixels take any
    // memory or time; one whose header cannot be read fails in the decoder.
    if (check) {
        if (const auto stored = picture_header_size(bytes.data(), bytes.size())) {
            const bool turned = exif::orientation_of(bytes.data(), bytes.size()) >= 5;
            check(turned ? stored->second : stored->first, turned ? stored->first : stored->second);
        }
    }
    ZYK_ASSERT_MSG(png_pixels_fit_their_size(bytes.data(), bytes.size()),
        "Cannot decode the picture " << printable(path) << ": its pixels hold more than its size calls for");
    auto decoded = decode_pixels(bytes.data(), bytes.size(), wanted);
    const std::uint8_t* const data = decoded.pixels.get();
    // The name is outside input too.
    ZYK_ASSERT_MSG(data != nullptr, "Cannot decode the picture " << printable(path) << ": " << decoded.failure);
    if (file_alpha) {
        const std::uint32_t channels = decoded.stored_channels;
        ZYK_ASSERT_MSG(channels == 4, "The picture " << path << " has " << channels << " channels, 4 are needed");
    }
    const auto width = static_cast<int>(decoded.width);
    const auto height = static_cast<int>(decoded.height);
    color_plane plane = std::move(decoded.pixels);
    const auto pixel_format = wanted == 4 ? interfaces::pixel_format::rgba : interfaces::pixel_format::rgb;
    // Photos stored sideways or mirrored are turned upright, as their EXIF
    // orientation asks.
    if (const int orientation = exif::orientation_of(bytes.data(), bytes.size()); orientation != 1) {
        auto turned = exif::upright(plane.get(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
            bytes_per_pixel(pixel_format), orientation);
        const image_format format(turned.width, turned.height);
        return full_image_t(bpc8_image_t(format, color_plane_vector(std::move(turned.bytes)), pixel_format));
    }
    const image_format format(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    return full_image_t(bpc8_image_t(format, std::move(plane), pixel_format));
}

} // namespace

full_image_t full_image_t::decode(
    const std::vector<std::uint8_t>& bytes, const std::string& path, bool with_alpha, const size_check& check)
{
    return decode_picture(bytes, path, with_alpha ? 4 : 3, with_alpha, check);
}

full_image_t full_image_t::decode_rgba(
    const std::vector<std::uint8_t>& bytes, const std::string& path, const size_check& check)
{
    return decode_picture(bytes, path, 4, false, check);
}

} // namespace zyk
