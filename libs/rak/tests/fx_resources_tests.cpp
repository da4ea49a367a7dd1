/*
 * Checks the arithmetic that turns an effect description into render-target sizes, attribute
 * offsets, a parameter block and a decision to run or skip a command. It is plain computation on
 * values, so no graphics context is needed and the tests depend on no order. Pass sizes go through
 * one table and one loop; the other tests build a small description in place and compare it with
 * literal numbers.
 */
#include <zyk/rak/fx_resources.hpp>

#include <gtest/gtest.h>

namespace {

using rak::attrib_type;
using rak::parameter_type;

// A zero side is derived. With one side fixed the other follows the frame's aspect ratio, so 640
// by 0 in a 1280 by 720 frame gives 640 * 720 / 1280 = 360.
struct pass_case {
    std::uint32_t width;
    std::uint32_t height;
    float scale;
    std::uint32_t frame_width;
    std::uint32_t frame_height;
    rak::extent expected;
};

TEST(fx_resources, pass_extent_follows_the_frame_unless_fixed)
{
    const pass_case cases[] = {
        {0, 0, 0.5f, 1280, 720, {640, 360}},
        {0, 256, 1.f, 1280, 720, {455, 256}},   // 1280 / 720 * 256 = 455.1
        {640, 0, 1.f, 1280, 720, {640, 360}},
        {0, 0, 0.0001f, 1280, 720, {1, 1}},     // rounds to 0, becomes 1
        {100, 50, 3.f, 1280, 720, {100, 50}},   // fixed size ignores scale and frame
        {0, 0, 1.f, 720, 1280, {720, 1280}},
        {0, 0, 0.25f, 6, 2, {2, 1}},            // 1.5 rounds away from zero, 0.5 too
        {0, 3, 1.f, 5, 2, {8, 3}},              // 7.5 rounds up
        // A frame with an empty side (a minimised window) still gives
        // passes of at least one pixel.
        {0, 256, 1.f, 0, 0, {1, 256}},          // 0 / 0 * 256
        {640, 0, 1.f, 0, 0, {640, 1}},
        {0, 256, 1.f, 1280, 0, {1, 256}},       // 1280 / 0 * 256
        {640, 0, 1.f, 0, 720, {640, 1}},        // 720 / 0 * 640
        {0, 0, 0.5f, 0, 0, {1, 1}},
        // Sizes past 32 bits saturate instead of converting out of range.
        {0, 0, 1e10f, 1280, 720, {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {0, 0, 4e6f, 1280, 720, {0xFFFFFFFFu, 2880000000u}},
        {0, 0xFFFFFFFFu, 1.f, 1280, 720, {0xFFFFFFFFu, 0xFFFFFFFFu}}, // 1280 / 720 * (2^32 - 1)
        {0xFFFFFFFFu, 0, 1.f, 720, 1280, {0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const auto& c : cases) {
        rak::pass_info pass;
        pass.width_ = c.width;
        pass.height_ = c.height;
        pass.scale_ = c.scale;
        EXPECT_EQ(rak::pass_extent(pass, c.frame_width, c.frame_height), c.expected)
            << c.width << "x" << c.height << " scale " << c.scale << " frame " << c.frame_width << "x"
            << c.frame_height;
    }
    // A pass is fixed only when both sides are non-zero; 4 by 0 still needs the frame for its
    // height.
    rak::pass_info fixed;
    fixed.width_ = 4;
    fixed.height_ = 4;
    EXPECT_TRUE(rak::is_fixed_size(fixed));
    fixed.height_ = 0;
    EXPECT_FALSE(rak::is_fixed_size(fixed));
}

TEST(fx_resources, a_target_takes_a_new_size_only_when_it_follows_the_frame_and_the_size_changes)
{
    // An empty result means the target is kept: half of 1280 by 720 is the 640 by 360 it already
    // has.
    rak::pass_info half;
    half.scale_ = 0.5f;
    EXPECT_EQ(rak::resized_extent(half, {640, 360}, 1280, 720), std::nullopt);
    EXPECT_EQ(rak::resized_extent(half, {640, 360}, 720, 1280), (rak::extent{360, 640}));
    EXPECT_EQ(rak::resized_extent(half, {0, 0}, 1280, 720), (rak::extent{640, 360}));

    rak::pass_info fixed;
    fixed.width_ = 100;
    fixed.height_ = 50;
    EXPECT_EQ(rak::resized_extent(fixed, {0, 0}, 1280, 720), std::nullopt);
}

TEST(fx_resources, attributes_interleave_without_padding)
{
    // Offsets are running sums of the sizes: 12 for float3, 12 + 8 = 20 after uint2, and 20 + 8 =
    // 28 as the stride.
    const auto layout = rak::layout_of(std::vector{attrib_type::float3, attrib_type::uint2, attrib_type::float2});
    EXPECT_EQ(layout.offsets, (std::vector<std::uint32_t>{0, 12, 20}));
    EXPECT_EQ(layout.stride, 28u);

    // Indexed by the enumerator's numeric value, so reordering attrib_type breaks this table.
    const std::uint32_t sizes[] = {4, 8, 12, 16, 4, 8, 12, 16, 4, 8, 4, 4, 4, 4, 4, 4};
    for (std::uint32_t v = 0; v < 16; ++v) {
        EXPECT_EQ(rak::attrib_size(static_cast<attrib_type>(v)), sizes[v]) << "attribute type " << v;
    }
    EXPECT_EQ(rak::attrib_size(static_cast<attrib_type>(16)), 0u);
    EXPECT_EQ(rak::layout_of(std::vector<attrib_type>{}).stride, 0u);
}

TEST(fx_resources, parameters_form_one_block_in_list_order)
{
    // Type 9 takes no bytes, so "g" shares offset 176 with "f" and the block ends at 176 + 16 =
    // 192.
    const std::vector<rak::parameter_info> params = {
        {"a", parameter_type::vec4},
        {"b", parameter_type::mat4},
        {"c", parameter_type::vec4},
        {"d", parameter_type::mat2x4},
        {"e", parameter_type::mat3x4},
        {"f", static_cast<parameter_type>(9)},
        {"g", parameter_type::vec4},
    };
    const auto layout = rak::layout_of(params);
    EXPECT_EQ(layout.offsets, (std::vector<std::uint32_t>{0, 16, 80, 96, 128, 176, 176}));
    EXPECT_EQ(layout.size, 192u);
}

TEST(render_command, runs_only_when_masks_share_a_bit)
{
    // A zero mask shares no bit with anything, so such a command is skipped even when every
    // condition is set.
    rak::render_command cmd;
    cmd.condition_mask = 0;
    EXPECT_FALSE(rak::runs_under(cmd, ~0ull));
    cmd.condition_mask = 0b0110;
    EXPECT_TRUE(rak::runs_under(cmd, ~0ull));
    EXPECT_TRUE(rak::runs_under(cmd, 0b0100));
    EXPECT_FALSE(rak::runs_under(cmd, 0b1001));
    EXPECT_EQ(cmd.draw_id, rak::no_index);
}

} // namespace
