#include <zyk/utils/jpeg_scans.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

} // namespace
