#include <zyk/video_player/internal/container_indexes.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zyk::media {

namespace {

// An entry of the demuxer's index, copied while the index grows.
constexpr std::uint64_t grown_index_entry_bytes = 2 * sizeof(AVIndexEntry);
// The Matroska demuxer's records of a cue list, per byte of it: a cue point
// of 13 bytes at the least (its time, a track and a cluster's position)
// takes a record in the list of cue points, one in its own list of
// positions (a separate allocation) and an index entry, about 110 bytes.
constexpr std::uint64_t cue_list_bytes_per_byte = 9;
// An FLV keyframe table's entry (one 64-bit number per array).
constexpr std::uint64_t keyframe_array_bytes = 8;

std::uint32_t be32(const std::uint8_t* at)
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

std::uint32_t le32(const std::uint8_t* at)
{
    return (std::uint32_t{at[3]} << 24) | (std::uint32_t{at[2]} << 16) | (std::uint32_t{at[1]} << 8) | at[0];
}

// Matroska's elements: an ID of 1 to 4 bytes and a size of 1 to 8, each
// told by its first byte's leading zeros.
class matroska_walk {
public:
    matroska_walk(const read_bytes& read, std::uint64_t size) : m_file(read, size), m_size(size) {}

    index_claim run()
    {
        for (std::uint64_t at = 0;;) {
            element e;
            if (!next(at, m_size, e)) {
                break;
            }
            if (e.id == segment_id) {
                segment(e);
            }
            if (e.unknown_size) {
                break;
            }
            at = e.end;
        }
        return {m_cue_bytes, times(m_cue_bytes, cue_list_bytes_per_byte)};
    }

private:
    static constexpr std::uint32_t segment_id = 0x18538067;
    static constexpr std::uint32_t cues_id = 0x1C53BB6B;
    static constexpr std::uint32_t seek_head_id = 0x114D9B74;
    static constexpr std::uint32_t seek_id = 0x4DBB;
    static constexpr std::uint32_t seek_id_id = 0x53AB;
    static constexpr std::uint32_t seek_position_id = 0x53AC;

    struct element {
        std::uint32_t id = 0;
        std::uint64_t at = 0;
        std::uint64_t body = 0;
        std::uint64_t end = 0; // the claimed end, held to the parent's
        std::uint64_t claimed = 0; // the body's size as claimed (no size: to the parent's end)
        bool unknown_size = false;
    };

    // The number of bytes of a variable-length number from its first byte
    // (0: none).
    static int length(std::uint8_t first, int most)
    {
        for (int n = 1; n <= most; ++n) {
            if ((first & (0x80U >> (n - 1))) != 0) {
                return n;
            }
        }
        return 0;
    }

    bool next(std::uint64_t at, std::uint64_t end, element& e)
    {
        std::uint8_t bytes[12];
        const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(12, end - std::min(end, at)));
        if (held < 2 || !m_file.get(at, held, bytes)) {
            return false;
        }
        const int id_bytes = length(bytes[0], 4);
        const int size_bytes = id_bytes == 0 || static_cast<std::size_t>(id_bytes) >= held ? 0 : length(bytes[id_bytes], 8);
        if (size_bytes == 0 || static_cast<std::size_t>(id_bytes + size_bytes) > held) {
            return false;
        }
        e.id = 0;
        for (int i = 0; i < id_bytes; ++i) {
            e.id = (e.id << 8) | bytes[i];
        }
        std::uint64_t size = bytes[id_bytes] & (0xFFU >> size_bytes);
        bool all_ones = size == (0xFFU >> size_bytes);
        for (int i = 1; i < size_bytes; ++i) {
            size = (size << 8) | bytes[id_bytes + i];
            all_ones = all_ones && bytes[id_bytes + i] == 0xFF;
        }
        e.at = at;
        e.body = at + static_cast<std::uint64_t>(id_bytes + size_bytes);
        e.unknown_size = all_ones;
        e.end = all_ones || size > end - e.body ? end : e.body + size;
        e.claimed = all_ones ? e.end - e.body : size;
        return true;
    }

    void segment(const element& s)
    {
        for (std::uint64_t at = s.body;;) {
            element e;
            if (!next(at, s.end, e)) {
                break;
            }
            if (e.id == cues_id) {
                cues(e);
            } else if (e.id == seek_head_id) {
                seek_head(s, e);
            }
            if (e.unknown_size) {
                // A cluster of no size (a live recording): its end is not
                // known without reading it.
                break;
            }
            at = e.end;
        }
    }

    void cues(const element& e)
    {
        if (std::find(m_counted.begin(), m_counted.end(), e.at) == m_counted.end() && m_counted.size() < 64) {
            m_counted.push_back(e.at);
            // The demuxer reads on to the claimed end.
            m_cue_bytes = plus(m_cue_bytes, e.claimed);
        }
    }

    // The cue lists a seek head points at, from the segment's start.
    void seek_head(const element& s, const element& head)
    {
        for (std::uint64_t at = head.body;;) {
            element seek;
            if (!next(at, head.end, seek) || seek.unknown_size) {
                break;
            }
            if (seek.id == seek_id) {
                std::uint32_t target = 0;
                std::uint64_t position = 0;
                bool positioned = false;
                for (std::uint64_t in = seek.body;;) {
                    element field;
                    if (!next(in, seek.end, field) || field.unknown_size) {
                        break;
                    }
                    std::uint8_t value[8] = {};
                    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(8, field.end - field.body));
                    if (n > 0 && m_file.get(field.body, n, value)) {
                        std::uint64_t number = 0;
                        for (std::size_t i = 0; i < n; ++i) {
                            number = (number << 8) | value[i];
                        }
                        if (field.id == seek_id_id) {
                            target = static_cast<std::uint32_t>(number);
                        } else if (field.id == seek_position_id) {
                            position = number;
                            positioned = true;
                        }
                    }
                    in = field.end;
                }
                element pointed;
                if (target == cues_id && positioned && position < m_size - s.body
                    && next(s.body + position, s.end, pointed) && pointed.id == cues_id) {
                    cues(pointed);
                }
            }
            at = seek.end;
        }
    }

    block_reader m_file;
    std::uint64_t m_size;
    std::uint64_t m_cue_bytes = 0;
    std::vector<std::uint64_t> m_counted;
};

class avi_walk {
public:
    avi_walk(const read_bytes& read, std::uint64_t size) : m_read(read), m_size(size) {}

    index_claim run()
    {
        // The RIFF chunks one after another (an OpenDML file's AVIX ones
        // after the first).
        for (std::uint64_t at = 0; at < m_size;) {
            std::uint8_t header[12];
            if (!get(at, 12, header) || std::string_view(reinterpret_cast<const char*>(header), 4) != "RIFF") {
                break;
            }
            const std::uint64_t end = chunk_end(at, header);
            chunks(at + 12, end, 0);
            at = end;
        }
        return {m_entries, times(m_entries, grown_index_entry_bytes)};
    }

private:
    bool get(std::uint64_t offset, std::size_t count, std::uint8_t* into)
    {
        return offset <= m_size && count <= m_size - offset && m_read(offset, into, count) == count;
    }

    // A chunk's end: its size, padded to an even count, held to the file.
    std::uint64_t chunk_end(std::uint64_t at, const std::uint8_t* header) const
    {
        const std::uint64_t size = le32(header + 4);
        return std::min(m_size, at + 8 + size + (size & 1));
    }

    void chunks(std::uint64_t at, std::uint64_t end, int depth)
    {
        while (at + 8 <= end) {
            std::uint8_t header[12];
            if (!get(at, 8, header)) {
                return;
            }
            const std::string_view type(reinterpret_cast<const char*>(header), 4);
            const std::uint64_t size = le32(header + 4);
            if (type == "LIST" && depth < 4 && get(at + 8, 4, header + 8)) {
                // The header's lists and each stream's; the movie list's
                // pictures are not walked.
                const std::string_view kind(reinterpret_cast<const char*>(header + 8), 4);
                if (kind == "hdrl" || kind == "strl") {
                    chunks(at + 12, chunk_end(at, header), depth + 1);
                }
            } else if (type == "idx1") {
                m_entries = plus(m_entries, size / 16);
            } else if (type == "indx") {
                odml_index(at + 8, chunk_end(at, header));
            }
            at = chunk_end(at, header);
        }
    }

    // An OpenDML index: its entries, or the indexes it points at.
    void odml_index(std::uint64_t at, std::uint64_t end)
    {
        std::uint8_t header[8];
        if (at + 24 > end || !get(at, 8, header)) {
            return;
        }
        const std::uint32_t in_use = le32(header + 4);
        if (header[3] != 0) {
            // Entries of pictures and sounds.
            m_entries = plus(m_entries, in_use);
            return;
        }
        // An index of indexes: entries of 16 bytes (where, its size, its
        // duration) after a header of 24; each points at a chunk whose
        // entry count follows its own header of 8.
        const std::uint64_t held = std::min<std::uint64_t>(in_use, (end - at - 24) / 16);
        for (std::uint64_t i = 0; i < held; ++i) {
            std::uint8_t where[8];
            std::uint8_t pointed[16];
            if (!get(at + 24 + i * 16, 8, where)) {
                return;
            }
            const std::uint64_t offset = (std::uint64_t{le32(where + 4)} << 32) | le32(where);
            if (get(offset, 16, pointed) && pointed[11] != 0) {
                m_entries = plus(m_entries, le32(pointed + 12));
            }
        }
    }

    const read_bytes& m_read;
    std::uint64_t m_size;
    std::uint64_t m_entries = 0;
};

class flv_walk {
public:
    flv_walk(const read_bytes& read, std::uint64_t size) : m_read(read), m_size(size) {}

    index_claim run()
    {
        std::uint8_t header[11];
        if (!get(0, 9, header)) {
            return {};
        }
        // Tags after the header and the first previous tag's size: each a
        // header of 11 bytes (its type's low 5 bits, a 24-bit size), its
        // data, then its own size in 4 bytes.
        constexpr std::uint8_t script_tag = 18;
        for (std::uint64_t at = std::uint64_t{be32(header + 5)} + 4; get(at, 11, header);) {
            const std::uint32_t size = (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) | header[3];
            if ((header[0] & 0x1F) == script_tag) {
                script(at + 11, size);
            }
            at += 11 + std::uint64_t{size} + 4;
        }
        return {std::max(m_times, m_positions),
            plus(times(plus(m_times, m_positions), keyframe_array_bytes),
                times(std::min(m_times, m_positions), grown_index_entry_bytes))};
    }

private:
    bool get(std::uint64_t offset, std::size_t count, std::uint8_t* into)
    {
        return offset <= m_size && count <= m_size - offset && m_read(offset, into, count) == count;
    }

    // A script tag's keyframe arrays: the key (its 16-bit length first),
    // the strict array's type and its 32-bit count. The demuxer takes no
    // count of 2^28 or more.
    void script(std::uint64_t at, std::uint32_t size)
    {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - std::min(m_size, at))));
        if (data.empty() || !get(at, data.size(), data.data())) {
            return;
        }
        const auto count = [&](std::string_view key, std::uint64_t& total) {
            const std::string pattern = std::string{'\0', static_cast<char>(key.size())} + std::string(key) + '\x0a';
            const auto* begin = data.data();
            const auto* end = data.data() + data.size();
            for (auto it = begin;;) {
                it = std::search(it, end, pattern.begin(), pattern.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
                if (end - it < static_cast<std::ptrdiff_t>(pattern.size() + 4)) {
                    return;
                }
                const std::uint32_t n = be32(it + pattern.size());
                if ((n >> 28) == 0) {
                    total = plus(total, n);
                }
                it += pattern.size();
            }
        };
        count("times", m_times);
        count("filepositions", m_positions);
    }

    const read_bytes& m_read;
    std::uint64_t m_size;
    std::uint64_t m_times = 0;
    std::uint64_t m_positions = 0;
};

} // namespace

index_claim claim_of_cues(const read_bytes& read, std::uint64_t size)
{
    return matroska_walk(read, size).run();
}

index_claim claim_of_avi_index(const read_bytes& read, std::uint64_t size)
{
    return avi_walk(read, size).run();
}

index_claim claim_of_keyframes(const read_bytes& read, std::uint64_t size)
{
    return flv_walk(read, size).run();
}

} // namespace zyk::media
