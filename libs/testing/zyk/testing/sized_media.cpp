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

namespace {

std::string mp4_box(const std::string& type, const std::string& body)
{
    return big_endian_word(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

// A track fragment of track 1 with one run of `samples` samples.
std::string track_fragment(std::uint32_t samples)
{
    return mp4_box("traf", mp4_box("tfhd", big_endian_word(0) + big_endian_word(1))
            + mp4_box("trun", big_endian_word(0) + big_endian_word(samples)));
}

// Matroska's element: its ID's bytes, its size in 8 bytes, its body.
std::string element(const std::string& id, std::uint64_t size, const std::string& body = {})
{
    std::string out = id + '\x01';
    for (int i = 6; i >= 0; --i) {
        out.push_back(static_cast<char>(size >> (8 * i)));
    }
    return out + body;
}

} // namespace

std::string mp4_claiming_references(std::string mp4, int boxes)
{
    // Version 0: the reference's ID, the time scale, the earliest time, the
    // first offset, 16 reserved bits, the count.
    const std::string sidx = mp4_box("sidx",
        big_endian_word(0) + big_endian_word(1) + big_endian_word(1000) + big_endian_word(0) + big_endian_word(0)
            + std::string("\0\0\xff\xff", 4));
    for (int i = 0; i < boxes; ++i) {
        mp4 += sidx;
    }
    return mp4;
}

std::string mp4_claiming_run(std::string mp4, std::uint32_t samples, bool inside_movie)
{
    if (!inside_movie) {
        return mp4 + track_fragment(samples);
    }
    const std::string moof = mp4_box("moof", mp4_box("mfhd", big_endian_word(0) + big_endian_word(1)) + track_fragment(samples));
    for (std::size_t at = 0; at + 8 <= mp4.size();) {
        const std::size_t size = read_big_endian_word(mp4, at);
        if (size < 8 || size > mp4.size() - at) {
            break;
        }
        if (mp4.compare(at + 4, 4, "moov") == 0) {
            // The movie header grows by the fragment: chunk offsets into
            // what follows it would move, so it must be the file's last box.
            if (at + size != mp4.size()) {
                throw std::runtime_error("the movie header is not the last box");
            }
            mp4.replace(at, 4, big_endian_word(static_cast<std::uint32_t>(size + moof.size())));
            return mp4 + moof;
        }
        at += size;
    }
    throw std::runtime_error("no movie header");
}

std::string flv_claiming_keyframes(std::uint32_t entries)
{
    const auto amf_string = [](const std::string& text) {
        return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size())} + text;
    };
    // "onMetaData", an array of one: "keyframes", an object whose "times"
    // strict array claims `entries` numbers and holds one; the object's end.
    const std::string meta = '\x02' + amf_string("onMetaData") + '\x08' + big_endian_word(1) + amf_string("keyframes")
        + '\x03' + amf_string("times") + '\x0a' + big_endian_word(entries) + std::string(9, '\0') + amf_string("")
        + '\x09' + std::string(200, '\0');
    const auto size = static_cast<std::uint32_t>(meta.size());
    const std::string tag = std::string{'\x12', static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                                static_cast<char>(size)}
        + std::string(7, '\0') + meta;
    // The header (video only, 9 bytes), the first previous tag's size.
    return std::string("FLV\x01\x01\0\0\0\x09", 9) + big_endian_word(0) + tag
        + big_endian_word(static_cast<std::uint32_t>(tag.size()));
}

std::string matroska_claiming_cues(std::uint64_t bytes)
{
    const std::string header = element("\x1a\x45\xdf\xa3", 11, std::string("\x42\x82\x88matroska", 11));
    // The segment of unknown size, then the cue list with one cue point.
    return header + "\x18\x53\x80\x67\x01\xff\xff\xff\xff\xff\xff\xff"
        + element("\x1c\x53\xbb\x6b", bytes, std::string("\xbb\x8b\xb3\x81\x00\xb7\x86\xf7\x81\x01\xf1\x81\x00", 13));
}

std::string avi_claiming_index(std::uint32_t entries)
{
    // The header list with the main header (56 bytes), an empty movie list,
    // the index with one entry of the `entries` it claims.
    const std::string hdrl = "LIST" + little_endian(4 + 8 + 56, 4) + "hdrl" + "avih" + little_endian(56, 4)
        + std::string(56, '\0');
    const std::string movi = "LIST" + little_endian(4, 4) + "movi";
    const std::string idx1 = "idx1" + little_endian(std::uint64_t{entries} * 16, 4) + "00dc" + little_endian(0x10, 4)
        + little_endian(4, 4) + little_endian(16, 4);
    const std::string body = "AVI " + hdrl + movi + idx1;
    return "RIFF" + little_endian(body.size(), 4) + body;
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
