#pragma once

// What FFmpeg's MP4/QuickTime demuxer would build from a file's sample
// tables, told from what its boxes claim before the demuxer reads them. The
// demuxer allocates its index for the number of samples a track's tables
// claim (one entry per sample, copied again for its edit lists), and the
// tables for the entries they claim, however few bytes the file holds: a
// file of a few kilobytes that claims forty million samples would take
// gigabytes. The walk reads box headers and a few counts only.

#include <zyk/video_player/internal/block_reader.hpp>

#include <cstdint>

namespace zyk::media {

struct sample_table_claim {
    // The samples the tracks and their fragments claim, all together.
    std::uint64_t samples = 0;
    // The references of the segment indexes (sidx), all together.
    std::uint64_t references = 0;
    // What the demuxer would hold for its index and tables, in bytes.
    std::uint64_t bytes = 0;
    // The movie's header is compressed ("cmov"): its tables cannot be told
    // without inflating it.
    bool compressed_header = false;
};

// Walks the boxes of a file of `size` bytes as the demuxer reads them, by
// their type wherever they lie: the first movie header's tracks (wherever
// the demuxer would take a table: the last track met before it), every
// fragment's runs and every segment index's references.
[[nodiscard]] sample_table_claim claim_of_sample_tables(const read_bytes& read, std::uint64_t size);

} // namespace zyk::media
