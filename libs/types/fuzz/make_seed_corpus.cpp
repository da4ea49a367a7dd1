// Writes the picture fuzzer's seed corpus: a small picture of every format
// the decoder reads and the forms a load meets. PNG in each colour type and
// depth, interlaced, with a palette and transparency; JPEG baseline in grey
// and colour, progressive, with an EXIF orientation, and one of more scans
// than the limit; BMP (bottom-up and top-down), TGA (plain and run-length), HDR, GIF (one frame in a
// larger screen, and two frames), PSD, PGM and PPM (and a PGM of 16 bits a
// sample, which is refused). Each file is checked as it is written: the
// decoder reads it, at the size its header gives (the JPEG past the scan
// limit and the wide PGM are refused instead).
// Usage: zyk_types_make_seed_corpus <folder>

#include <zyk/testing/exif_jpeg.hpp>
#include <zyk/testing/many_scans_jpeg.hpp>
#include <zyk/testing/sized_media.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/jpeg_scans.hpp>

#include <stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string be32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value)};
}

std::string be16(std::uint16_t value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Pixels that differ from one to the next, `count` bytes.
std::string pattern(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xff);
    }
    return bytes;
}

std::string png_chunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A PNG of `width` x `height` in the colour type (0 grey, 2 RGB, 3 palette,
// 4 grey and alpha, 6 RGBA) and bit depth given, its rows filtered with
// each filter in turn; Adam7-interlaced when asked. `extra` chunks go
// before the pixels.
std::string png(std::uint32_t width, std::uint32_t height, int colour, int depth, bool interlaced,
    const std::string& extra = {})
{
    const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const std::uint64_t bits = std::uint64_t{static_cast<std::uint32_t>(samples * depth)};
    struct pass {
        std::uint32_t x0, y0, dx, dy;
    };
    const std::vector<pass> passes = interlaced
        ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
        : std::vector<pass>{{0, 0, 1, 1}};
    std::string raw;
    int filter = 0;
    for (const auto& p : passes) {
        const std::uint32_t w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
        const std::uint32_t h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
        if (w == 0) {
            continue;
        }
        for (std::uint32_t y = 0; y < h; ++y) {
            raw += static_cast<char>(filter++ % 5);
            raw += pattern((w * bits + 7) / 8);
        }
    }
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packed_size = static_cast<uLongf>(packed.size());
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9)
        != Z_OK) {
        throw std::runtime_error("zlib failed");
    }
    packed.resize(packed_size);
    const std::string header = be32(width) + be32(height) + static_cast<char>(depth) + static_cast<char>(colour)
        + std::string(2, '\0') + static_cast<char>(interlaced ? 1 : 0);
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + extra + png_chunk("IDAT", packed)
        + png_chunk("IEND", "");
}

void append(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// stb's writers: "png", "jpg", "bmp", "tga", "hdr".
std::string written(const std::string& format, int width, int height, int channels)
{
    std::string out;
    const std::string pixels = pattern(static_cast<std::size_t>(width * height * channels));
    int ok = 0;
    if (format == "jpg") {
        ok = stbi_write_jpg_to_func(&append, &out, width, height, channels, pixels.data(), 80);
    } else if (format == "bmp") {
        ok = stbi_write_bmp_to_func(&append, &out, width, height, channels, pixels.data());
    } else if (format == "tga") {
        ok = stbi_write_tga_to_func(&append, &out, width, height, channels, pixels.data());
    } else if (format == "hdr") {
        std::vector<float> light(pixels.size());
        for (std::size_t i = 0; i < light.size(); ++i) {
            light[i] = static_cast<float>(static_cast<unsigned char>(pixels[i])) / 64.0F;
        }
        ok = stbi_write_hdr_to_func(&append, &out, width, height, channels, light.data());
    }
    if (ok == 0) {
        throw std::runtime_error("cannot write the " + format + " seed");
    }
    return out;
}

// The same BMP stored top-down: its height negative (its rows as they were,
// so the picture is upside down).
std::string top_down(std::string bmp)
{
    std::int32_t height = 0;
    for (int i = 3; i >= 0; --i) {
        height = static_cast<std::int32_t>(static_cast<std::uint32_t>(height) << 8 | static_cast<std::uint8_t>(bmp[22 + i]));
    }
    const auto negative = static_cast<std::uint32_t>(-height);
    for (int i = 0; i < 4; ++i) {
        bmp[22 + i] = static_cast<char>(negative >> (8 * i));
    }
    return bmp;
}

// A GIF of a 6 x 4 screen and two frames of 2 x 2 (their LZW data: clear,
// the codes of four pixels of colour 0, end), the second with a graphic
// control extension.
std::string two_frame_gif()
{
    const std::string frame = std::string(",\x00\x00\x00\x00\x02\x00\x02\x00\x00", 10)
        + std::string("\x02\x02\x84\x51\x00", 5);
    return "GIF89a" + std::string("\x06\x00\x04\x00\x80\x00\x00", 7) + std::string("\x00\x00\x00\xff\xff\xff", 6)
        + frame + std::string("!\xf9\x04\x00\x0a\x00\x00\x00", 8) + frame + ";";
}

// A raw (uncompressed) RGB PSD of 3 x 2: header, empty sections, the
// channels one after another.
std::string psd()
{
    return "8BPS" + be16(1) + std::string(6, '\0') + be16(3) + be32(2) + be32(3) + be16(8) + be16(3) + be32(0)
        + be32(0) + be32(0) + be16(0) + pattern(3 * 2 * 3);
}

void write(const std::filesystem::path& folder, const std::string& name, const std::string& bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto decoded = zyk::decode_pixels(data, bytes.size(), 0);
    const auto header = zyk::picture_header_size(data, bytes.size());
    const bool refused = zyk::jpeg_scans_past_limit(data, bytes.size()) || name.ends_with("_16bit.pgm");
    if (refused ? decoded.pixels != nullptr
                : !decoded.pixels || !header || header->first != decoded.width || header->second != decoded.height) {
        throw std::runtime_error(name + ": the decoder does not read it as written (" + decoded.failure + ")");
    }
    const std::filesystem::path path = folder / name;
    const std::filesystem::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.close();
        if (!out) {
            std::filesystem::remove(part);
            throw std::runtime_error(path.string() + ": cannot write it");
        }
    }
    std::filesystem::rename(part, path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        write(folder, "grey_1bit.png", png(13, 5, 0, 1, false));
        write(folder, "grey_16bit.png", png(5, 4, 0, 16, false));
        write(folder, "rgb_interlaced.png", png(11, 9, 2, 8, true));
        write(folder, "rgba_16bit.png", png(4, 3, 6, 16, false));
        write(folder, "grey_alpha.png", png(6, 2, 4, 8, false));
        write(folder, "palette_transparent.png",
            png(7, 3, 3, 4, false, png_chunk("PLTE", pattern(16 * 3)) + png_chunk("tRNS", std::string(4, '\x80'))));
        write(folder, "rgb_key_colour.png", png(3, 3, 2, 8, false, png_chunk("tRNS", pattern(6))));
        write(folder, "grey.jpg", written("jpg", 17, 9, 1));
        write(folder, "colour.jpg", written("jpg", 16, 16, 3));
        write(folder, "progressive.jpg", zyk::testing::many_scans_jpeg(24, 16, 0));
        write(folder, "turned_6.jpg", zyk::testing::with_exif_orientation(written("jpg", 8, 8, 3), 6));
        write(folder, "past_the_scan_limit.jpg", zyk::testing::many_scans_jpeg(8, 8, zyk::jpeg_scan_limit));
        write(folder, "rgb.bmp", written("bmp", 5, 3, 3));
        write(folder, "rgba.bmp", written("bmp", 3, 2, 4));
        write(folder, "top_down.bmp", top_down(written("bmp", 5, 3, 3)));
        write(folder, "grey.tga", written("tga", 4, 4, 1));
        stbi_write_tga_with_rle = 0;
        write(folder, "rgba_plain.tga", written("tga", 3, 5, 4));
        stbi_write_tga_with_rle = 1;
        write(folder, "light.hdr", written("hdr", 4, 2, 3));
        write(folder, "one_frame_in_a_screen.gif", zyk::testing::gif_with_screen(3, 2));
        write(folder, "two_frames.gif", two_frame_gif());
        write(folder, "rgb.psd", psd());
        write(folder, "grey.pgm", "P5\n3 2\n255\n" + pattern(6));
        write(folder, "colour.ppm", "P6 2 2 255\n" + pattern(12));
        write(folder, "grey_16bit.pgm", "P5\n3 2\n65535\n" + pattern(12));
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
