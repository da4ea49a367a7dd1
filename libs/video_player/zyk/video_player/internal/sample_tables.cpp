#include <zyk/video_player/internal/sample_tables.hpp>

#include <zyk/video_player/internal/block_reader.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace zyk::media {

namespace {

constexpr std::uint32_t tag(const char (&name)[5])
{
    return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16)
        | (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

std::uint32_t word(const std::uint8_t* at)
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// What the demuxer holds per entry of each table (its own records), and per
// entry of its index.
constexpr std::uint64_t index_entry_bytes = sizeof(AVIndexEntry);
constexpr std::uint64_t chunk_offset_bytes = 8;     // stco, co64
constexpr std::uint64_t time_to_sample_bytes = 8;   // stts
constexpr std::uint64_t sample_to_chunk_bytes = 12; // stsc
constexpr std::uint64_t sample_size_bytes = 4;      // stsz, stz2
constexpr std::uint64_t composition_bytes = 8;      // ctts, and per sample once expanded
constexpr std::uint64_t sync_sample_bytes = 4;      // stss, stps
constexpr std::uint64_t edit_bytes = 24;            // elst
// A segment index's reference: the fragment index's item, and per stream
// the item's record of it (a separate allocation).
constexpr std::uint64_t reference_bytes = 2 * 32;
constexpr std::uint64_t reference_stream_bytes = 80;
// Uncompressed sound is indexed by pieces of its chunks, a piece at least
// this many samples (the demuxer's pieces hold 1024 samples, or a whole
// number of frames below that).
constexpr std::uint64_t sound_piece_samples = 512;

struct box {
    std::uint32_t type = 0;
    std::uint64_t body = 0; // where its contents start
    std::uint64_t end = 0;
};

// What a track's tables claim; where a track holds one table twice, the
// demuxer takes the later, and the larger claim is kept.
struct track {
    bool sound = false;
    std::uint64_t samples = 0;
    bool size_table = false;
    std::uint64_t chunks = 0;
    std::uint64_t time_entries = 0;
    std::uint32_t first_time_delta = 0;
    std::uint64_t sample_to_chunk = 0;
    // Uncompressed sound's pieces: those of the runs of chunks (stsc
    // entries) that end where the next begins, and per chunk those of the
    // runs that go on to the last chunk (the last, and one that the next
    // does not follow), which is known only once the chunks are.
    std::uint64_t pieces_in_runs = 0;
    std::uint64_t pieces_per_chunk_to_end = 0;
    std::uint64_t compositions = 0;
    std::uint64_t syncs = 0;
    std::uint64_t edits = 0;

    // Index entries: one per sample, or for uncompressed sound (one time
    // entry of one tick a sample) the pieces of its chunks.
    [[nodiscard]] std::uint64_t index_entries() const
    {
        if (!(sound && time_entries == 1 && first_time_delta == 1)) {
            return samples;
        }
        return plus(pieces_in_runs, times(chunks, pieces_per_chunk_to_end));
    }

    static std::uint64_t pieces(std::uint64_t samples_per_chunk)
    {
        return (samples_per_chunk + sound_piece_samples - 1) / sound_piece_samples;
    }

    // A run of chunks from `first` with `pieces` a chunk, followed by a run
    // from `next_first`.
    void end_run(std::uint32_t first, std::uint64_t pieces, std::uint32_t next_first)
    {
        if (next_first > first) {
            pieces_in_runs = plus(pieces_in_runs, times(next_first - first, pieces));
        } else {
            pieces_per_chunk_to_end = plus(pieces_per_chunk_to_end, pieces);
        }
    }

    [[nodiscard]] std::uint64_t bytes() const
    {
        // The index, and while the edit lists are applied a copy for them.
        const std::uint64_t index = times(times(index_entries(), index_entry_bytes), edits > 0 ? plus(edits, 1) : 1);
        std::uint64_t total = index;
        total = plus(total, times(size_table ? samples : 0, sample_size_bytes));
        // The composition offsets, expanded to one a sample.
        total = plus(total, compositions > 0 ? times(samples, composition_bytes) : 0);
        total = plus(total, times(chunks, chunk_offset_bytes));
        total = plus(total, times(time_entries, time_to_sample_bytes));
        total = plus(total, times(sample_to_chunk, sample_to_chunk_bytes));
        total = plus(total, times(compositions, composition_bytes));
        total = plus(total, times(syncs, sync_sample_bytes));
        total = plus(total, times(edits, edit_bytes));
        return total;
    }
};

class walk {
public:
    walk(const read_bytes& read, std::uint64_t size) : m_file(read, size), m_size(size) {}

    sample_table_claim run()
    {
        // The demuxer reads every box by its type wherever it lies: the
        // top level is walked as any other.
        contents(box{0, 0, m_size});
        for (const auto& t : m_tracks) {
            m_claim.samples = plus(m_claim.samples, t.samples);
            m_claim.bytes = plus(m_claim.bytes, t.bytes());
        }
        m_claim.samples = plus(m_claim.samples, m_fragment_samples);
        // Each run's samples go into the index and the composition offsets,
        // which grow by copying.
        m_claim.bytes = plus(m_claim.bytes, times(m_fragment_samples, 2 * (index_entry_bytes + composition_bytes)));
        m_claim.bytes = plus(m_claim.bytes,
            times(m_claim.references,
                plus(reference_bytes, times(reference_stream_bytes, std::max<std::uint64_t>(m_tracks.size(), 1)))));
        return m_claim;
    }

private:
    // The box at `at` within a parent ending at `end`; false when there is
    // none or its size is damaged (the walk of that level ends there, as the
    // demuxer's does).
    bool next_box(std::uint64_t at, std::uint64_t end, box& b)
    {
        std::uint8_t header[16];
        if (at + 8 > end || !m_file.get(at, 8, header)) {
            return false;
        }
        std::uint64_t size = word(header);
        b.type = word(header + 4);
        b.body = at + 8;
        if (size == 1) {
            if (at + 16 > end || !m_file.get(at + 8, 8, header + 8)) {
                return false;
            }
            size = (std::uint64_t{word(header + 8)} << 32) | word(header + 12);
            b.body = at + 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < b.body - at) {
            return false;
        }
        b.end = size > end - at ? end : at + size;
        return true;
    }

    // The entry count of a full box (version and flags, then `skip` bytes,
    // then the count); 0 when it cannot be read.
    std::uint64_t count(const box& b, std::size_t skip = 0)
    {
        std::uint8_t bytes[4];
        return b.body + 4 + skip + 4 <= b.end && m_file.get(b.body + 4 + skip, 4, bytes) ? word(bytes) : 0;
    }

    // The track a table belongs to: the last one met. None before the
    // first, where the demuxer has no stream to give it to.
    track* current() { return m_tracks.empty() ? nullptr : &m_tracks.back(); }

    void contents(const box& parent)
    {
        if (++m_depth > 32) {
            --m_depth;
            return;
        }
        for (std::uint64_t at = parent.body;;) {
            box b;
            if (!next_box(at, parent.end, b)) {
                break;
            }
            take(b);
            at = b.end;
        }
        --m_depth;
    }

    void take(const box& b)
    {
        switch (b.type) {
        case tag("moov"):
            // The demuxer skips any later movie header.
            if (!m_movie_seen) {
                m_movie_seen = true;
                contents(b);
            }
            return;
        case tag("sidx"):
            // Version and flags, the reference's ID, the time scale, then
            // the earliest time and the first offset (32 or 64 bits each),
            // a reserved 16 bits and the count of 16 bits.
            if (std::uint8_t bytes[2]; b.body + 1 <= b.end && m_file.get(b.body, 1, bytes)) {
                const std::uint64_t at = b.body + (bytes[0] == 0 ? 20 : 28) + 2;
                if (at + 2 <= b.end && m_file.get(at, 2, bytes)) {
                    m_claim.references = plus(m_claim.references, (std::uint32_t{bytes[0]} << 8) | bytes[1]);
                }
            }
            return;
        case tag("trak"):
            m_tracks.emplace_back();
            contents(b);
            return;
        case tag("mdia"):
        case tag("minf"):
        case tag("stbl"):
        case tag("edts"):
        case tag("dinf"):
        case tag("udta"):
        case tag("mvex"):
        case tag("tref"):
        case tag("traf"):
        case tag("moof"):
            contents(b);
            return;
        case tag("cmov"):
            m_claim.compressed_header = true;
            return;
        case tag("trun"):
            m_fragment_samples = plus(m_fragment_samples, count(b));
            return;
        default:
            break;
        }
        if (track* const t = current()) {
            table(*t, b);
        }
    }

    // A table of the track (or its handler).
    void table(track& t, const box& b)
    {
        std::uint8_t bytes[8];
        switch (b.type) {
        case tag("hdlr"):
            // Version and flags, the component type, then the handler.
            if (b.body + 12 <= b.end && m_file.get(b.body + 8, 4, bytes) && word(bytes) == tag("soun")) {
                t.sound = true;
            }
            return;
        case tag("stsz"):
            // Version and flags, the size of every sample (0: a table of
            // sizes follows), the count.
            if (b.body + 12 <= b.end && m_file.get(b.body + 4, 8, bytes)) {
                t.samples = std::max<std::uint64_t>(t.samples, word(bytes + 4));
                t.size_table = t.size_table || word(bytes) == 0;
            }
            return;
        case tag("stz2"):
            // A field size before the count.
            t.samples = std::max(t.samples, count(b, 4));
            t.size_table = true;
            return;
        case tag("stco"):
        case tag("co64"):
            t.chunks = std::max(t.chunks, count(b));
            return;
        case tag("stts"):
            t.time_entries = std::max(t.time_entries, count(b));
            // The first entry's (samples, ticks a sample).
            if (b.body + 16 <= b.end && m_file.get(b.body + 12, 4, bytes)) {
                t.first_time_delta = word(bytes);
            }
            return;
        case tag("stsc"):
            sample_to_chunk(t, b);
            return;
        case tag("ctts"):
            t.compositions = std::max(t.compositions, count(b));
            return;
        case tag("stss"):
        case tag("stps"):
            t.syncs = plus(t.syncs, count(b));
            return;
        case tag("elst"):
            t.edits = std::max(t.edits, count(b));
            return;
        default:
            return;
        }
    }

    void sample_to_chunk(track& t, const box& b)
    {
        const std::uint64_t claimed = count(b);
        t.sample_to_chunk = std::max(t.sample_to_chunk, claimed);
        if (!t.sound) {
            return;
        }
        // The runs the box holds, each (first chunk, samples a chunk).
        t.pieces_in_runs = 0;
        t.pieces_per_chunk_to_end = 0;
        const std::uint64_t held = std::min(claimed, (b.end - std::min(b.end, b.body + 8)) / sample_to_chunk_bytes);
        std::uint8_t bytes[8];
        std::uint32_t first = 0;
        std::uint64_t pieces = 0;
        for (std::uint64_t i = 0; i < held && m_file.get(b.body + 8 + i * sample_to_chunk_bytes, 8, bytes); ++i) {
            const std::uint32_t next_first = word(bytes);
            if (i > 0) {
                t.end_run(first, pieces, next_first);
            }
            first = next_first;
            pieces = track::pieces(word(bytes + 4));
        }
        t.pieces_per_chunk_to_end = plus(t.pieces_per_chunk_to_end, pieces);
    }

    block_reader m_file;
    std::uint64_t m_size;
    std::vector<track> m_tracks;
    std::uint64_t m_fragment_samples = 0;
    int m_depth = 0;
    bool m_movie_seen = false;
    sample_table_claim m_claim;
};

} // namespace

sample_table_claim claim_of_sample_tables(const read_bytes& read, std::uint64_t size)
{
    return walk(read, size).run();
}

} // namespace zyk::media
