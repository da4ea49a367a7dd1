// What the MP4/QuickTime demuxer would build, told from the boxes' claims:
// files written box by box here, each claim where the demuxer takes it.

#include "file_bytes.hpp"

#include <zyk/utils/memory_bounds.hpp>
#include <zyk/video_player/internal/sample_tables.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zyk::media::claim_of_sample_tables;
using zyk::media::sample_table_claim;

// Gives the value as four bytes, most significant first, the order of numbers in MP4 boxes: 512
// becomes 00 00 02 00. The braces build the string from four single characters, so zero bytes are
// kept and the length stays four.
std::string be32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value)};
}

// The size field counts its own eight bytes of header as well as the body: an `stsz` body of 12
// bytes gives a size of 20. The type has to be four characters long, as nothing here checks it and
// a different length would shift all that follows.
std::string box(const std::string& type, const std::string& body)
{
    return be32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

// A box with a version and flags before its fields.
std::string full(const std::string& type, const std::string& fields)
{
    // The zero word is version 0 with no flags. A box of another version is put together with
    // `box` directly, as the row of 64-bit segment indexes does.
    return box(type, be32(0) + fields);
}

// Nests the tables as a real file does: trak, mdia, minf, stbl. The handler box comes before the
// tables, so the walk knows the kind of stream when it reaches them; the same sound tables claim
// far less under "soun" than under "vide". Empty `edits` leave out the edts box altogether.
std::string track(const std::string& handler, const std::string& tables, const std::string& edits = {})
{
    const std::string hdlr = full("hdlr", be32(0) + handler + std::string(12, '\0'));
    return box("trak", (edits.empty() ? "" : box("edts", edits)) + box("mdia", hdlr + box("minf", box("stbl", tables))));
}

// A size of 0 means that each sample has a size of its own in the table, which claims four bytes
// more a sample. Those sizes are not written even then: only the count matters here.
std::string stsz(std::uint32_t size, std::uint32_t count)
{
    return full("stsz", be32(size) + be32(count));
}

// Writes the count without the entries it announces, so a box of 16 bytes can claim forty million
// of them.
std::string counted(const std::string& type, std::uint32_t count)
{
    return full(type, be32(count));
}

// One time entry: `samples` of `ticks` each.
std::string stts(std::uint32_t samples, std::uint32_t ticks)
{
    return full("stts", be32(1) + be32(samples) + be32(ticks));
}

// Runs of chunks: (first chunk, samples a chunk).
std::string stsc(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs)
{
    std::string entries;
    for (const auto& [first, samples] : runs) {
        // The last of the three numbers is the index of the sample description, counted from 1.
        entries += be32(first) + be32(samples) + be32(1);
    }
    return full("stsc", be32(static_cast<std::uint32_t>(runs.size())) + entries);
}

sample_table_claim claim_of(const std::string& file)
{
    return claim_of_sample_tables(zyk::video_testing::reader_of(file), file.size());
}

// At 24 bytes an index entry these samples claim 960,000,000 bytes, which must be refused, while a
// million samples with two edits, 72,000,048 bytes, must still pass.
constexpr std::uint32_t forty_million = 40'000'000;
constexpr std::uint64_t entry = 24; // an index entry of the demuxer

// Each row is a whole file in memory. Its sample count is compared exactly; its bytes are compared
// exactly only where the row pins them, and against the bound in every case.
TEST(sample_tables, claims_are_counted_where_the_demuxer_takes_them)
{
    const std::string ftyp = box("ftyp", "isom" + be32(512) + "isomiso2mp41");
    const std::string mdat = box("mdat", std::string(100, '\x55'));
    // Uncompressed sound: one time entry of one tick a sample, indexed by
    // pieces of its chunks (2000 chunks of 48000 samples: 94 pieces each).
    const std::string five = track("vide", stsz(1, 5));
    // The tables agree with each other: the single run starts at chunk 1 and holds for all 2000
    // chunks, and 2000 times 48000 is the 96,000,000 samples of the other two. As a video's
    // samples they would need an entry each, as sound only 188,000 entries.
    const std::string pcm = stts(96'000'000, 1) + stsc({{1, 48000}}) + stsz(2, 96'000'000) + counted("stco", 2000);
    struct row {
        std::string name;
        std::string file;
        std::uint64_t samples;
        // The bytes claimed, when pinned; else only whether they pass the
        // bound.
        std::uint64_t bytes;
        bool refused;
    };
    // In the clip's row the claim adds up to 856 bytes: 720 for 30 index entries, 120 for 30
    // sizes, 8 for the time entry and 8 for the chunk offset. A run of chunks adds 12, as in the
    // sound row.
    const std::vector<row> rows = {
        {"no boxes at all", std::string(64, '\x7f'), 0, 0, false},
        {"a clip's tables", ftyp + mdat + box("moov", track("vide", stts(30, 512) + stsz(0, 30) + counted("stco", 1))),
            30, 30 * entry + 30 * 4 + 8 + 8, false},
        {"a million samples of one size",
            ftyp + box("moov", track("vide", stsz(1, 1'000'000))) + mdat, 1'000'000, 1'000'000 * entry, false},
        {"forty million samples of one size", ftyp + box("moov", track("vide", stsz(1, forty_million))) + mdat,
            forty_million, 0, true},
        {"forty million chunk offsets", box("moov", track("vide", counted("stco", forty_million))), 0, 0, true},
        {"forty million sync samples", box("moov", track("vide", counted("stss", forty_million))), 0, 0, true},
        {"a million samples, two edits",
            box("moov", track("vide", stsz(1, 1'000'000), counted("elst", 2))), 1'000'000,
            1'000'000 * entry * 3 + 2 * 24, false},
        {"a million samples, ten edits", box("moov", track("vide", stsz(1, 1'000'000), counted("elst", 10))),
            1'000'000, 0, true},
        {"tables before any track have no stream", box("moov", stsz(1, forty_million) + track("vide", stsz(1, 10))),
            10, 10 * entry, false},
        {"the tracks together", box("moov", track("vide", stsz(1, 3'000'000)) + track("vide", stsz(1, 3'000'000))),
            6'000'000, 0, true},
        {"a table outside the sample table box, in the track",
            box("moov", box("trak", full("hdlr", be32(0) + "vide" + std::string(12, '\0')) + stsz(1, forty_million))),
            forty_million, 0, true},
        {"a later movie header is skipped", box("moov", track("vide", stsz(1, 10))) + box("moov", track("vide", stsz(1, forty_million))),
            10, 10 * entry, false},
        {"fragments' runs", box("moov", track("vide", {})) + box("moof", box("traf", counted("trun", 2'000'000)))
                + box("moof", box("traf", counted("trun", 2'000'000))),
            4'000'000, 0, true},
        // The demuxer reads a box by its type wherever it lies.
        {"a run in a fragment inside the movie header",
            box("moov", track("vide", {}) + box("moof", box("traf", counted("trun", 80'000'000)))), 80'000'000, 0, true},
        {"a run in a track fragment at the top level",
            box("moov", track("vide", {})) + box("traf", counted("trun", 80'000'000)), 80'000'000, 0, true},
        {"a track at the top level", box("moov", {}) + track("vide", stsz(1, forty_million)), forty_million, 0, true},
        {"segment indexes' references, a stream's record each",
            box("moov", track("vide", {})) + full("sidx", be32(1) + be32(1000) + be32(0) + be32(0) + be32(1000)), 0,
            1000 * (64 + 80), false},
        {"segment indexes of 64-bit times",
            box("moov", track("vide", {})) + box("sidx", be32(0x01000000) + be32(1) + be32(1000) + std::string(16, '\0') + be32(1000)),
            0, 1000 * (64 + 80), false},
        {"many segment indexes together",
            box("moov", track("vide", {})) + [] {
                std::string boxes;
                // One of these boxes claims 65535 references of 144 bytes, 9,437,040 bytes, well
                // below what other rows are allowed. Only the sum of the twenty, 188,740,800, has
                // to be refused, so this fails if each box is judged alone.
                for (int i = 0; i < 20; ++i) {
                    boxes += full("sidx", be32(1) + be32(1000) + be32(0) + be32(0) + be32(65535));
                }
                return boxes;
            }(),
            0, 0, true},
        {"uncompressed sound by its chunks", box("moov", track("soun", pcm)), 96'000'000,
            2000 * 94 * entry + 2000 * 8 + 8 + 12, false},
        {"the same tables as a video's samples", box("moov", track("vide", pcm)), 96'000'000, 0, true},
        {"a 64-bit box size", be32(1) + "moov" + be32(0) + be32(static_cast<std::uint32_t>(16 + five.size())) + five, 5,
            5 * entry, false},
        {"a box to the end of the file", be32(0) + "moov" + track("vide", stsz(1, 7)), 7, 7 * entry, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto claim = claim_of(r.file);
        EXPECT_EQ(claim.samples, r.samples);
        // Zero bytes in a refused row mean "not pinned"; in a row that passes, zero is the
        // expected claim itself, as for the file without boxes.
        if (r.bytes != 0 || !r.refused) {
            EXPECT_EQ(claim.bytes, r.bytes);
        }
        // A claim that exactly equals the bound is not refused.
        EXPECT_EQ(claim.bytes > zyk::memory_bounds::video_index_bytes, r.refused) << claim.bytes << " bytes";
        EXPECT_FALSE(claim.compressed_header);
    }
}

TEST(sample_tables, a_compressed_movie_header_and_damaged_boxes_end_the_walk)
{
    // The flag is raised for a compressed header inside the movie header and for one at the top
    // level.
    EXPECT_TRUE(claim_of(box("moov", box("cmov", std::string(40, '\0')))).compressed_header);
    EXPECT_TRUE(claim_of(box("cmov", std::string(40, '\0'))).compressed_header);
    // A box smaller than its header, or cut by the file's end: what came
    // before still counts.
    const std::string tracks = box("moov", track("vide", stsz(1, 3)));
    // A size of 4 is less than the eight bytes of the header itself, so the walk cannot step on
    // from it.
    EXPECT_EQ(claim_of(tracks + be32(4) + "free").samples, 3U);
    // The box claims 1000 bytes but only 16 follow its header; the run inside is whole, so its 5
    // samples are added to the 3.
    EXPECT_EQ(claim_of(tracks + be32(1000) + "moof" + counted("trun", 5)).samples, 3U + 5U);
    // The four bytes cut off are the sample count, the last field of the innermost box, so there
    // is nothing left to count.
    EXPECT_EQ(claim_of(tracks.substr(0, tracks.size() - 4)).samples, 0U);
    // Boxes nested beyond any file's (tracks in tracks): the walk ends.
    std::string nested = track("vide", stsz(1, 1));
    for (int i = 0; i < 100; ++i) {
        nested = box("trak", nested);
    }
    // Whether the innermost sample is reached depends on how deep the walk goes, so both 0 and 1
    // are accepted; what matters is that the call returns.
    EXPECT_LE(claim_of(box("moov", nested)).samples, 1U);
}

} // namespace
