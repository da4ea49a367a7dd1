#include <zyk/testing/sized_media.hpp>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zyk::testing {

namespace {

std::string little_endian(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
    return out;
}

std::string big_endian_word(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value)};
}

std::uint32_t read_big_endian_word(const std::string& bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// Rewrites the sample tables of the boxes in [at, end).
void claim_samples(std::string& mp4, std::size_t at, std::size_t end, std::uint32_t samples)
{
    while (at + 8 <= end) {
        const std::size_t size = read_big_endian_word(mp4, at);
        const std::string type = mp4.substr(at + 4, 4);
        if (size < 8 || size > end - at) {
            return;
        }
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
            claim_samples(mp4, at + 8, at + size, samples);
        } else if (type == "stsz" && size >= 20) {
            // Version and flags, the size of every sample, the count.
            mp4.replace(at + 12, 8, big_endian_word(1) + big_endian_word(samples));
        } else if (type == "stts" && size >= 24) {
            // Version and flags, the count of entries, each (samples, ticks).
            mp4.replace(at + 12, 12, big_endian_word(1) + big_endian_word(samples) + big_endian_word(1));
        } else if (type == "stsc" && size >= 28) {
            // Version and flags, the count, each (first chunk, samples a
            // chunk, description).
            mp4.replace(at + 12, 16, big_endian_word(1) + big_endian_word(1) + big_endian_word(samples) + big_endian_word(1));
        }
        at += size;
    }
}

} // namespace

std::string mp4_claiming_samples(std::string mp4, std::uint32_t samples)
{
    claim_samples(mp4, 0, mp4.size(), samples);
    return mp4;
}

std::string gif_with_screen(std::uint16_t width, std::uint16_t height)
{
    // Header, logical screen with a global table of two colours, one image
    // of 1 x 1 at the origin (its LZW data: clear, pixel 0, end), trailer.
    return "GIF89a" + little_endian(width, 2) + little_endian(height, 2)
        + std::string("\x80\x00\x00" "\x00\x00\x00\xff\xff\xff" ",\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                      "\x02\x02\x44\x01\x00" ";",
            25);
}

std::string png_header(std::uint32_t width, std::uint32_t height)
{
    return "\x89PNG\r\n\x1a\n" + big_endian_word(13) + "IHDR" + big_endian_word(width) + big_endian_word(height)
        + std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
}

void write_silent_wav(const std::filesystem::path& path, std::uint64_t data_bytes)
{
    constexpr std::uint32_t rate = 44100;
    constexpr std::uint16_t channels = 2;
    constexpr std::uint16_t bits = 16;
    const std::string header = "RIFF" + little_endian(36 + data_bytes, 4) + "WAVE" + "fmt " + little_endian(16, 4)
        + little_endian(1, 2) + little_endian(channels, 2) + little_endian(rate, 4)
        + little_endian(rate * channels * bits / 8, 4) + little_endian(channels * bits / 8, 2) + little_endian(bits, 2)
        + "data" + little_endian(data_bytes, 4);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << header;
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    std::filesystem::resize_file(path, header.size() + data_bytes);
}

} // namespace zyk::testing
