#pragma once

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/scene/internal/io/texture_file.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk::assets {

// A colour lookup table of N x N x N texels, read from a picture of N tiles
// of N x N texels (one per blue slice) and blended with the identity ramp by
// a weight: 1 keeps the picture, 0 gives the ramp. It becomes a volume
// texture for colour grading.
class weighted_lut
    : public image
    , public interfaces::weighted_lut
    , public std::enable_shared_from_this<weighted_lut> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::weighted_lut; }
    [[nodiscard]] std::shared_ptr<interfaces::weighted_lut> as_weighted_lut() override { return shared_from_this(); }
    // A volume of side N over the table; the GPU keeps the table of this call.
    void build() override;
    // The name and path, the picture read, its tiles arranged, and the
    // table three times over (here, in the render description and on the
    // GPU).
    [[nodiscard]] std::size_t held_bytes() const override;

    // Weights outside 0 to 1 are refused and change nothing.
    void set_weight(float weight) override;
    [[nodiscard]] float get_weight() override { return m_weight; }
    // Reads a four-channel LUT picture unless the path is the one loaded
    // last. A picture of another channel count, of a size that is no table
    // (8, 64, ..., 262144 texels) or whose sides are not multiples of N is
    // refused and the LUT stays as it was. LUTs of one file, under any
    // name, read it once and share its picture (read_once.hpp); what a LUT
    // takes so is asked of the load budget as a read of its own would be,
    // and counted as if it held it alone. The weight stays each LUT's.
    void load(const std::string& path) override;
    // The path of the file loaded last, as it was given.
    [[nodiscard]] const std::string& get_file_path() const noexcept { return m_file_path; }

    // Rebuilds the table from the arranged picture and the weight.
    void apply_weight();

    [[nodiscard]] std::uint32_t get_size() const noexcept { return m_size; }
    [[nodiscard]] const std::vector<std::uint8_t>& get_table() const noexcept { return m_table; }
    [[nodiscard]] pixel_format_code get_pixel_format() const noexcept { return m_pixel_format; }

    // What a LUT takes from its file: the picture, and its tiles arranged
    // as the table's blue slices.
    struct file_contents {
        io::texture_data picture;
        std::vector<std::uint8_t> arranged;
        std::uint32_t size = 0;
    };

private:
    // The table's slices of a decoded LUT picture, or why it is none.
    [[nodiscard]] static std::shared_ptr<file_contents> arranged_picture(
        io::texture_data picture, const std::string& path);

    // Null before a load.
    std::shared_ptr<const file_contents> m_file;
    // Red fastest, then green, then blue; four bytes per texel.
    std::vector<std::uint8_t> m_table{
        0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 255, 255, 0, 255,
        0, 0, 255, 255, 255, 0, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255};
    float m_weight = 1.0f;
    std::string m_file_path;
    std::uint32_t m_size = 2;
    pixel_format_code m_pixel_format = pixel_format_code::rgba8;
};

} // namespace zyk::assets
