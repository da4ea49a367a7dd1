#include <zyk/utils/jpeg_scans.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A segment "FF marker" with its length and body.
std::string segment(std::uint8_t marker, const std::string& body)
{
    const std::size_t length = body.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)}
        + body;
}

// A scan: its header, then coded bytes with a stuffed FF, a restart marker
// and bytes that would read as a start of scan were the stuffing missed.
std::string scan()
{
    return segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + std::string("\x12\xFF\x00\xDA\x34\xFF\xD3\x56", 8);
}

std::size_t count(const std::string& bytes)
{
    return zyk::jpeg_scan_count(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(jpeg_scans, counts_the_scans_of_the_first_picture_and_stops_past_the_limit)
{
    const std::string start("\xFF\xD8", 2);
    const std::string end("\xFF\xD9", 2);
    const std::string tables = segment(0xDB, std::string(65, '\x01')) + segment(0xC2, std::string(11, '\x08'));
    std::string many = start + tables;
    for (std::size_t i = 0; i < 20000; ++i) {
        many += scan();
    }
    struct row {
        const char* name;
        std::string bytes;
        std::size_t scans;
    };
    const std::vector<row> rows = {
        {"no JPEG", "\x89PNG\r\n\x1a\n", 0},
        {"empty", "", 0},
        {"no scan", start + tables + end, 0},
        {"one scan", start + tables + scan() + end, 1},
        {"ten scans and fill bytes", start + tables + [] {
             std::string s;
             for (int i = 0; i < 10; ++i) {
                 s += "\xFF" + scan();
             }
             return s;
         }() + end, 10},
        // A second picture after the end of the first is not decoded.
        {"scans after the end", start + tables + scan() + end + start + scan() + scan() + end, 1},
        {"cut in a segment", start + tables + scan() + std::string("\xFF\xDA\x00", 3), 1},
        {"cut in coded bytes", start + tables + scan() + scan().substr(0, 12), 2},
        {"the limit", start + tables + [] {
             std::string s;
             for (std::size_t i = 0; i < zyk::jpeg_scan_limit; ++i) {
                 s += scan();
             }
             return s;
         }() + end, zyk::jpeg_scan_limit},
        {"20000 scans", many + end, zyk::jpeg_scan_limit + 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(count(r.bytes), r.scans);
        EXPECT_EQ(zyk::jpeg_scans_past_limit(reinterpret_cast<const std::uint8_t*>(r.bytes.data()), r.bytes.size()),
            r.scans > zyk::jpeg_scan_limit);
    }
    EXPECT_EQ(zyk::jpeg_scans_refusal(), "it is damaged: its JPEG data holds more than 300 scans");
}

// A Huffman table of more codes than a table holds (the decoder would write
// them past its tables) is found wherever the decoder meets it: before the
// frame, between scans, after fill bytes before the start of the image;
// not after the end of the image. Several tables in one segment are read
// one after another.
TEST(jpeg_scans, a_huffman_table_of_more_codes_than_a_table_holds_is_found_where_the_decoder_meets_it)
{
    // A table: class and number, the counts of codes of 1 to 16 bits, the
    // values.
    const auto table = [](std::uint8_t class_and_number, std::size_t codes) {
        std::string counts(16, '\0');
        for (std::size_t i = 0; i < 16 && codes > 0; ++i) {
            counts[i] = static_cast<char>(std::min<std::size_t>(codes, 255));
            codes -= static_cast<unsigned char>(counts[i]);
        }
        std::size_t values = 0;
        for (const char c : counts) {
            values += static_cast<unsigned char>(c);
        }
        return std::string(1, static_cast<char>(class_and_number)) + counts + std::string(values, '\x07');
    };
    const std::string start("\xFF\xD8", 2);
    const std::string end("\xFF\xD9", 2);
    const std::string frame = segment(0xC0, std::string(11, '\x08'));
    const std::string usual = segment(0xC4, table(0x00, 12) + table(0x10, 162));
    const std::string over = segment(0xC4, table(0x01, 512));
    struct row {
        const char* name;
        std::string bytes;
        bool overflow;
    };
    const std::vector<row> rows = {
        {"usual tables", start + usual + frame + scan() + end, false},
        {"all a table holds", start + segment(0xC4, table(0x11, 256)) + frame + scan() + end, false},
        {"one code more", start + segment(0xC4, table(0x11, 257)) + frame + scan() + end, true},
        {"before the frame", start + over + frame + scan() + end, true},
        {"the second table of a segment", start + segment(0xC4, table(0x00, 12) + table(0x13, 300)) + frame + end, true},
        {"between scans", start + usual + frame + scan() + over + scan() + end, true},
        {"after fill bytes before the start", std::string("\xFF\xFF") + start + over + frame + end, true},
        {"after the end", start + usual + frame + scan() + end + over, false},
        {"cut in its counts", start + over.substr(0, 12), true},
        {"a table the decoder refuses ends the segment", start + segment(0xC4, table(0x24, 12) + table(0x00, 300)) + end,
            false},
        {"no JPEG", "\x89PNG\r\n\x1a\n" + over, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zyk::jpeg_huffman_tables_overflow(reinterpret_cast<const std::uint8_t*>(r.bytes.data()), r.bytes.size()),
            r.overflow);
    }
    // Fill bytes before the start of the image count as the decoder reads
    // them: the scans after them are counted.
    EXPECT_EQ(count(std::string("\xFF\xFF\xFF") + start + frame + scan() + scan() + end), 2U);
    EXPECT_EQ(zyk::jpeg_tables_refusal(), "it is damaged: a Huffman table of its JPEG data lists more than 256 codes");
}

// The size an MJPEG picture's own frame header gives, before its first
// scan, in any of the frame markers (baseline, progressive); none for
// bytes without a whole frame header before the first scan.
TEST(jpeg_scans, the_frame_size_is_read_from_the_frame_header)
{
    const std::string start("\xFF\xD8", 2);
    // Precision 8, height 0x1004, width 0x0020, one component.
    const std::string frame_body("\x08\x10\x04\x00\x20\x01\x01\x11\x00", 9);
    const auto size = [](const std::string& bytes) {
        return zyk::jpeg_frame_size(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    const auto expected = std::make_optional(std::pair<std::uint32_t, std::uint32_t>{0x20, 0x1004});
    EXPECT_EQ(size(start + segment(0xDB, std::string(65, '\x01')) + segment(0xC0, frame_body) + scan()), expected);
    EXPECT_EQ(size(start + segment(0xC4, std::string(17, '\x00')) + segment(0xC2, frame_body) + scan()), expected);
    EXPECT_FALSE(size(start + scan() + segment(0xC0, frame_body)).has_value());
    EXPECT_FALSE(size(start + segment(0xC0, frame_body).substr(0, 6)).has_value());
    EXPECT_FALSE(size("\x89PNG\r\n\x1a\n").has_value());
}

} // namespace
