#pragma once

// What the demuxers of Matroska, AVI and FLV would build for a file's index,
// told from what the file claims before the demuxer reads it, as
// sample_tables.hpp does for MP4: the Matroska demuxer keeps every cue point
// of a cue list, the AVI demuxer every entry of an idx1 chunk and of the
// OpenDML indexes, and the FLV demuxer allocates the keyframe table of its
// metadata at the size the table claims, however few bytes the file holds.
// The walks read chunk and element headers and a few counts only (an FLV's
// script tags whole: each at most 16 MB).

#include <zyk/video_player/internal/block_reader.hpp>

#include <cstdint>

namespace zyk::media {

struct index_claim {
    // The entries claimed: index entries, keyframes (for Matroska the cue
    // lists' bytes, which tell how many cue points they may hold).
    std::uint64_t entries = 0;
    // What the demuxer would hold for them, in bytes.
    std::uint64_t bytes = 0;
};

// A Matroska file's cue lists (Cues elements at the segment's top level and
// those its seek heads point at), told from their sizes.
[[nodiscard]] index_claim claim_of_cues(const read_bytes& read, std::uint64_t size);

// An AVI file's idx1 chunks and OpenDML indexes.
[[nodiscard]] index_claim claim_of_avi_index(const read_bytes& read, std::uint64_t size);

// An FLV file's keyframe tables ("times" and "filepositions" arrays of its
// script tags).
[[nodiscard]] index_claim claim_of_keyframes(const read_bytes& read, std::uint64_t size);

} // namespace zyk::media
