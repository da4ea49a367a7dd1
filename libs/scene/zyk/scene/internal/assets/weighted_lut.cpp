/*
 * Turns a picture of colour table tiles into a cube of RGBA texels for a volume texture. A load
 * decodes the picture, checks its shape and copies the tiles into slices, kept in a block that
 * LUTs of the same file share. Blending then writes each LUT's own table from those slices and its
 * weight, so a new weight needs no second read. A build describes whatever table stands at that
 * moment.
 */
#include <zyk/scene/internal/assets/weighted_lut.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zyk::assets {

namespace {

// Texels of a table picture (N^3) and the table's side N.
constexpr std::array<std::pair<std::uint64_t, std::uint32_t>, 6> table_sizes{{
    {8, 2},
    {64, 4},
    {512, 8},
    {4096, 16},
    {32768, 32},
    {262144, 64},
}};

std::uint32_t side_for(std::uint64_t texels)
{
    for (const auto& [count, side] : table_sizes) {
        if (count == texels) {
            return side;
        }
    }
    return 0;
}

} // namespace

void weighted_lut::load(const std::string& path)
{
    if (path == m_file_path) {
        return;
    }
    // The picture, its tiles rearranged, and the weighted table three times
    // (here, in the render description and on the GPU): five copies of its
    // pixels, asked for before it is decoded.
    const std::size_t kept = image::held_bytes() + path.size();
    const auto copies = [&](std::size_t bytes) {
        return kept + memory_bounds::lut_picture_copies * bytes;
    };
    // Stays false when read_once hands back contents without running the reader below; the budget
    // check given to the decoder has not run then either.
    bool read = false;
    const auto check = [&](std::uint32_t width, std::uint32_t height, std::uint32_t /*channels*/) {
        load_budget::check(copies(std::size_t{width} * height * memory_bounds::texture_bytes_per_pixel),
            ZYK_TEXT("Unable to load LUT: " << path << ": its " << width << "x" << height << " pixels"));
    };
    auto file = resource_manager::instance().read_once<file_contents>(
        path, "", [&](const std::vector<std::uint8_t>& bytes) {
            read = true;
            return arranged_picture(io::decode_texture_file(bytes, path, false, largest_side(), check), path);
        });
    if (!read) {
        // What another LUT's load made of the file is asked for as a read of
        // it would be.
        load_budget::check(copies(file->arranged.size()),
            ZYK_TEXT("Unable to load LUT: " << path << ": its " << file->picture.width << "x" << file->picture.height
                                            << " pixels"));
    }
    // Members change only after the read and the budget checks, since those can throw. The table
    // comes last because it is made from m_file and m_size.
    m_file_path = path;
    m_size = file->size;
    m_pixel_format = file->picture.format;
    m_file = std::move(file);
    apply_weight();
}

std::shared_ptr<weighted_lut::file_contents> weighted_lut::arranged_picture(
    io::texture_data picture, const std::string& path)
{
    if (picture.channels != 4) {
        ZYK_THROW(std::runtime_error, "A LUT picture needs three or four channels: " << path);
    }
    const auto width = picture.width;
    const auto height = picture.height;
    // Multiplied in 64 bits: in 32 bits, 65536 x 65540 would wrap to 262144 and pass for a side of
    // 64.
    const auto side = side_for(static_cast<std::uint64_t>(width) * height);
    // N^3 texels with both sides multiples of N make exactly N tiles. 512 x 512 gives N = 64 in 8
    // x 8 tiles; 2 x 32 has the 64 texels of N = 4 but is refused, as 2 is no multiple of 4.
    if (side == 0 || width % side != 0 || height % side != 0) {
        ZYK_THROW(std::runtime_error,
            "A LUT picture must hold N tiles of N x N texels for N of 2, 4, 8, 16, 32 or 64, not "
                << width << " x " << height << ": " << path);
    }

    // Tiles left to right, then top to bottom, are the blue slices; each is
    // copied row by row.
    constexpr std::size_t texel = 4;
    auto made = std::make_shared<file_contents>();
    made->arranged.resize(picture.pixels.size());
    const std::size_t tiles_per_row = width / side;
    const std::size_t row_bytes = side * texel;
    // At 512 x 512, tile 9 starts at left 64, top 64; its row 3 is picture row 67 and lands at
    // byte (9 * 64 + 3) * 256 = 148224.
    for (std::size_t tile = 0; tile < side; ++tile) {
        const std::size_t left = (tile % tiles_per_row) * side;
        const std::size_t top = (tile / tiles_per_row) * side;
        for (std::size_t row = 0; row < side; ++row) {
            const auto* source = picture.pixels.data() + ((top + row) * width + left) * texel;
            auto* target = made->arranged.data() + (tile * side + row) * row_bytes;
            std::memcpy(target, source, row_bytes);
        }
    }
    made->size = side;
    made->picture = std::move(picture);
    return made;
}

std::size_t weighted_lut::held_bytes() const
{
    const std::size_t file = m_file ? m_file->picture.pixels.size() + m_file->arranged.size() : 0;
    return image::held_bytes() + m_file_path.size() + file + 3 * m_table.size();
}

void weighted_lut::set_weight(float weight)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(weight >= 0.0f && weight <= 1.0f)) {
        ZYK_THROW(std::invalid_argument, "A LUT weight must lie between 0 and 1, not " << weight);
    }
    if (weight == m_weight) {
        return;
    }
    m_weight = weight;
    // Without a file this does nothing, but the weight is kept and the next load applies it.
    apply_weight();
}

void weighted_lut::apply_weight()
{
    if (!m_file) {
        return;
    }
    const auto& arranged = m_file->arranged;
    m_table.assign(arranged.size(), 0);
    const float w = m_weight;
    const auto n = m_size;
    // At weight 1 the step is 0 and each channel keeps its byte: 200 + half truncates to 200.
    // Adding half makes the casts below round instead of cutting off.
    const float d = (1.0f - w) * 255.0f / static_cast<float>(n);
    // The largest single-precision value below 0.5.
    constexpr float half = 0.49999997f;
    std::size_t at = 0;
    // The loops follow the arranged order: with n = 16, the texel k = 1, j = 2, i = 3 is number 3
    // * 256 + 2 * 16 + 1 = 801, at byte 3204.
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < n; ++j) {
            for (std::uint32_t k = 0; k < n; ++k, at += 4) {
                const auto* s = arranged.data() + at;
                const float wr = static_cast<float>(s[0]) * w + (static_cast<float>(k) * d + half);
                const float wg = static_cast<float>(s[1]) * w + (static_cast<float>(j) * d + half);
                const float wb = static_cast<float>(s[2]) * w + (static_cast<float>(i) * d + half);
                // With a weight from 0 to 1 the sum stays below 256; casting a larger float to a
                // byte would be undefined.
                ZYK_ASSERT(wr < 256.f);
                ZYK_ASSERT(wg < 256.f);
                ZYK_ASSERT(wb < 256.f);
                m_table[at] = static_cast<std::uint8_t>(wr);
                m_table[at + 1] = static_cast<std::uint8_t>(wg);
                m_table[at + 2] = static_cast<std::uint8_t>(wb);
                m_table[at + 3] = 255;
            }
        }
    }
}

void weighted_lut::build()
{
    auto description = basic_description();
    // Before a load m_size is 2 and the default table holds 2 * 2 * 2 * 4 = 32 bytes, so side and
    // data agree then too.
    description.width = m_size;
    description.height = m_size;
    description.depth = m_size;
    description.kind = texture_kind::volume;
    description.pixel_format = pixel_format_code::rgba8;
    description.filtering = interfaces::texture_filtering_mode::linear;
    description.mips = true;
    description.data = data_t::create_non_owning(m_table.data(), m_table.size());
    register_texture(description);
}

} // namespace zyk::assets
