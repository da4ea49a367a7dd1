/*
 * Builds a TrueType font and two meshes in memory and pairs their bytes with the paths they belong
 * at. The font grows bottom up: character grids become glyph outlines, the running size of the
 * outlines becomes the glyph offsets, and the finished tables are checksummed and laid out behind
 * a directory. The order of the character list ties glyph numbers, offsets and character map
 * together, so all three must follow it. The meshes fill 32-byte vertices by byte offset and leave
 * the file layout to write_ksm2.
 */
#include "fixture_assets.hpp"

#include "ksm2_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>

namespace zyk::fixture_assets {

namespace {

// Big-endian writer of the font's tables.
class be_bytes {
public:
    be_bytes& u8(std::uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    // Keeps only the low 16 bits, high byte first; anything above them is dropped silently.
    be_bytes& u16(std::uint32_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
    // Negative values go out in two's complement: the descent of -200 becomes FF 38.
    be_bytes& i16(std::int32_t v) { return u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    be_bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    be_bytes& tag(std::string_view t)
    {
        for (const char c : t) {
            u8(static_cast<std::uint8_t>(c));
        }
        return *this;
    }
    be_bytes& append(const std::vector<std::uint8_t>& other)
    {
        m_bytes.insert(m_bytes.end(), other.begin(), other.end());
        return *this;
    }
    // Counts from the start of this buffer, so the padding aligns a table in the font only because
    // the directory before it is itself a multiple of four long.
    void pad4()
    {
        while (m_bytes.size() % 4 != 0) {
            m_bytes.push_back(0);
        }
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

constexpr int cell = 100;
constexpr int advance = 600;
constexpr int ascent = 800;
constexpr int descent = -200;

// Each glyph's grid, its top row first ('#' is ink).
const std::map<char, std::array<std::string_view, 7>>& glyph_grids()
{
    static const std::map<char, std::array<std::string_view, 7>> grids{
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
        {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
        {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
        {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    };
    return grids;
}

// One simple glyph: a clockwise square contour for every inked cell.
std::vector<std::uint8_t> glyph_of(const std::array<std::string_view, 7>& grid)
{
    struct square {
        int x0, y0;
    };
    std::vector<square> squares;
    for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
            if (grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == '#') {
                // Grid rows run downwards but font y runs up from the baseline, so row 0 lands at
                // y 600 and row 6 at y 0.
                squares.push_back({column * cell, (6 - row) * cell});
            }
        }
    }
    // The box starts inside out so that the first square replaces every bound. A grid without ink
    // would keep a minimum of 500 above a maximum of 0, so blank glyphs must not come through
    // here.
    int x_min = 5 * cell;
    int y_min = 7 * cell;
    int x_max = 0;
    int y_max = 0;
    for (const auto& s : squares) {
        x_min = std::min(x_min, s.x0);
        y_min = std::min(y_min, s.y0);
        x_max = std::max(x_max, s.x0 + cell);
        y_max = std::max(y_max, s.y0 + cell);
    }
    be_bytes g;
    g.i16(static_cast<std::int32_t>(squares.size())).i16(x_min).i16(y_min).i16(x_max).i16(y_max);
    for (std::size_t i = 0; i < squares.size(); ++i) {
        // A contour is closed by the index of its last point, so with four points a square these
        // run 3, 7, 11 and so on.
        g.u16(static_cast<std::uint32_t>(i * 4 + 3));
    }
    g.u16(0); // no instructions
    for (std::size_t i = 0; i < squares.size() * 4; ++i) {
        g.u8(0x01); // on the curve, both coordinates as 16-bit deltas
    }
    // Clockwise (ink on the right): up the left side, along the top, down.
    std::vector<std::array<int, 2>> points;
    for (const auto& s : squares) {
        points.push_back({s.x0, s.y0});
        points.push_back({s.x0, s.y0 + cell});
        points.push_back({s.x0 + cell, s.y0 + cell});
        points.push_back({s.x0 + cell, s.y0});
    }
    // The format stores all x deltas before all y deltas, each relative to the previous point even
    // across contours; only a new axis starts again from 0. A first square at (0, 600) gives x 0,
    // 0, 100, 0 and y 600, 100, 0, -100.
    for (int axis = 0; axis < 2; ++axis) {
        int previous = 0;
        for (const auto& p : points) {
            g.i16(p[static_cast<std::size_t>(axis)] - previous);
            previous = p[static_cast<std::size_t>(axis)];
        }
    }
    g.pad4();
    return g.bytes();
}

// Sums the table as big-endian 32-bit words, wrapping on overflow. Missing bytes of the last word
// count as zero, so the sum equals that of the padded table: 01 02 03 04 05 gives 01020304 +
// 05000000 = 06020304.
std::uint32_t checksum(const std::vector<std::uint8_t>& table)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            word = (word << 8) | (i + j < table.size() ? table[i + j] : 0u);
        }
        sum += word;
    }
    return sum;
}

} // namespace

std::vector<std::uint8_t> block_font()
{
    // Glyph 0 is the empty .notdef, glyph 1 the space, then the letters.
    std::vector<char> characters{' '};
    // The map iterates in ascending order and the space precedes the letters, which keeps the
    // character map's groups sorted as format 12 requires.
    for (const auto& [c, grid] : glyph_grids()) {
        characters.push_back(c);
    }
    const auto glyph_count = static_cast<std::uint32_t>(characters.size() + 1);

    be_bytes glyf;
    // A glyph's length is the next offset minus its own, so the table needs one entry more than
    // there are glyphs. These three zeros make .notdef and the space empty and start the first
    // letter at 0; seven letters then bring it to 10 entries for 9 glyphs.
    std::vector<std::uint32_t> offsets{0, 0, 0};
    for (std::size_t i = 1; i < characters.size(); ++i) {
        glyf.append(glyph_of(glyph_grids().at(characters[i])));
        offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
    }
    be_bytes loca;
    for (const auto offset : offsets) {
        loca.u32(offset);
    }

    be_bytes head;
    head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0x000B).u16(1000);
    head.u32(0).u32(0).u32(0).u32(0); // created, modified
    head.i16(0).i16(0).i16(5 * cell).i16(7 * cell);
    head.u16(0).u16(8).i16(2).i16(1).i16(0); // style, smallest size, direction, long offsets, format

    be_bytes hhea;
    hhea.u32(0x00010000).i16(ascent).i16(descent).i16(0).u16(advance).i16(0).i16(advance - 5 * cell).i16(5 * cell);
    hhea.i16(1).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).u16(glyph_count);

    be_bytes maxp;
    maxp.u32(0x00005000).u16(glyph_count);

    be_bytes hmtx;
    for (std::uint32_t g = 0; g < glyph_count; ++g) {
        // A left bearing of 0 holds because each letter has ink in its first column; a glyph
        // starting further right would need its own value.
        hmtx.u16(advance).i16(0);
    }

    // One Unicode (platform 3, encoding 10) subtable of format 12: a group of
    // one code point for every mapped character.
    be_bytes cmap;
    const auto groups = static_cast<std::uint32_t>(characters.size());
    cmap.u16(0).u16(1).u16(3).u16(10).u32(12);
    // The length covers the 16-byte subtable header and 12 bytes a group: 112 for the eight
    // characters.
    cmap.u16(12).u16(0).u32(16 + 12 * groups).u32(0).u32(groups);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto code = static_cast<std::uint32_t>(static_cast<unsigned char>(characters[i]));
        // Index 0, the space, is glyph 1, since .notdef takes glyph 0.
        cmap.u32(code).u32(code).u32(static_cast<std::uint32_t>(i + 1));
    }

    // The directory must be sorted by tag, so a new table has to go in at its alphabetical place.
    const std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> tables{
        {"cmap", cmap.bytes()}, {"glyf", glyf.bytes()}, {"head", head.bytes()}, {"hhea", hhea.bytes()},
        {"hmtx", hmtx.bytes()}, {"loca", loca.bytes()}, {"maxp", maxp.bytes()}};
    const auto count = static_cast<std::uint32_t>(tables.size());
    be_bytes font;
    // The search fields 64 and 2 stand for four entries, the largest power of two within seven
    // tables, which leaves 7 * 16 - 64 = 48. They hold for four to seven tables; an eighth would
    // need 128 and 3.
    font.u32(0x00010000).u16(count).u16(64).u16(2).u16(count * 16 - 64);
    std::uint32_t offset = 12 + 16 * count;
    for (const auto& [tag, bytes] : tables) {
        font.tag(tag).u32(checksum(bytes)).u32(offset).u32(static_cast<std::uint32_t>(bytes.size()));
        // The directory records the unpadded length, but the offset moves on by the padded one,
        // matching the pad4 calls below. Both loops must visit the tables in the same order.
        offset += static_cast<std::uint32_t>((bytes.size() + 3) / 4 * 4);
    }
    for (const auto& [tag, bytes] : tables) {
        font.append(bytes);
        font.pad4();
    }
    return font.bytes();
}

std::vector<std::uint8_t> skinned_strip()
{
    zyk::ksm2_mesh mesh;
    mesh.bone_count = 2;
    // Rows from the bottom: (weight of root, weight of tip).
    constexpr std::array<std::array<std::uint8_t, 2>, 3> weights{{{255, 0}, {128, 127}, {0, 255}}};
    for (std::size_t row = 0; row < 3; ++row) {
        for (const float x : {-0.3f, 0.3f}) {
            std::array<std::uint8_t, 32> vertex{};
            const float position[3] = {x, -0.6f + 0.6f * static_cast<float>(row), 0.f};
            std::memcpy(vertex.data(), position, sizeof(position));
            // Multiplying before the division keeps the middle row at 32767 instead of losing the
            // fraction; the rows give 0, 32767 and 65535.
            const std::uint16_t uv[2] = {static_cast<std::uint16_t>(x < 0 ? 0 : 65535),
                static_cast<std::uint16_t>(row * 65535 / 2)};
            std::memcpy(vertex.data() + 20, uv, sizeof(uv));
            vertex[24] = 0;
            vertex[25] = 1;
            // These weights belong to the bone indices in bytes 24 and 25, and each row's pair
            // adds up to 255.
            vertex[28] = weights[row][0];
            vertex[29] = weights[row][1];
            mesh.vertices.push_back(vertex);
        }
    }
    // Each row adds its left vertex, then its right, so even indices lie on the left. All four
    // triangles wind counter-clockwise seen from +z.
    mesh.indices = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
    mesh.draw_ranges = {{0, 12, 0}};
    mesh.sub_geometries = {"strip"};
    zyk::skinned_animation sway{"sway", 1000000000, 250000000, {}};
    // Matrices are stored frame by frame, one for each bone in index order, as three rows of four
    // with the shift in the last column. Bone 0 stays at identity.
    for (int frame = 0; frame < 4; ++frame) {
        sway.matrices.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
        sway.matrices.push_back({1, 0, 0, 0.1f * static_cast<float>(frame), 0, 1, 0, 0, 0, 0, 1, 0});
    }
    mesh.animations.push_back(sway);
    return fixtures::write_ksm2(mesh);
}

std::vector<std::uint8_t> face_badge()
{
    zyk::ksm2_mesh mesh;
    // Only the first corner names std::pair; the braced ones take their type from it. The corners
    // run counter-clockwise from the lower left, which the index list relies on.
    for (const auto& [x, y] : {std::pair{-60.f, -60.f}, {60.f, -60.f}, {60.f, 60.f}, {-60.f, 60.f}}) {
        std::array<std::uint8_t, 32> vertex{};
        const float position[3] = {x, y, 0.f};
        std::memcpy(vertex.data(), position, sizeof(position));
        const std::uint16_t uv[2] = {static_cast<std::uint16_t>(x < 0 ? 0 : 65535),
            static_cast<std::uint16_t>(y < 0 ? 0 : 65535)};
        std::memcpy(vertex.data() + 20, uv, sizeof(uv));
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.draw_ranges = {{0, 6, 0}};
    mesh.sub_geometries = {"badge"};
    return fixtures::write_ksm2(mesh);
}

std::vector<generated_file> all_files()
{
    // The four badges are the same bytes under different folders, so a change to face_badge alters
    // every one of them.
    return {{"text/fonts/blocks.ttf", block_font()}, {"skinned/strip.ksm2", skinned_strip()},
        {"face_attached/badge.ksm2", face_badge()}, {"scripted/badge.ksm2", face_badge()},
        {"script_touch/badge.ksm2", face_badge()}, {"legacy_commands/badge.ksm2", face_badge()}};
}

} // namespace zyk::fixture_assets
