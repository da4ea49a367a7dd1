/*
 * Checks the conversion of raw pixels into KTX files byte by byte, then the builder that turns
 * texture descriptions into entries of a shared resource list. The conversion tests read a file at
 * fixed offsets: 16 bytes of identifier and byte-order mark, twelve 4-byte header words up to
 * offset 64, then for each mip level a size word and its padded pixels. The builder tests reuse
 * that layout and take the position of an entry in the list as the texture's id, so the order of
 * builds within a test decides the expected ids.
 */
#include "ktx_test_support.hpp"

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/textures_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/ktx_conversion.hpp>

#include <zyk/rak/fx_resources.hpp>

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using zyk::ktx_meta;
using zyk::pixel_format_code;
using zyk::ktx_test::counting_bytes;
using zyk::ktx_test::word;
using bytes = std::vector<std::uint8_t>;

// Part of the expected failures: the located check takes a source path along with the type and
// message, which tells a refusal by the conversion from one by the enum cast.
const char* const ktx_path = "libs/scene/zyk/scene/internal/render/rak_renderer/misc/ktx_conversion";
const char* const cast_path = "libs/scene/zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast";

ktx_meta meta_of(pixel_format_code format, std::uint32_t width, std::uint32_t height)
{
    ktx_meta meta;
    meta.pixel_format = format;
    meta.width = width;
    meta.height = height;
    return meta;
}

bytes convert(const bytes& pixels, const ktx_meta& meta)
{
    return zyk::convert_to_ktx(pixels.data(), pixels.size(), meta);
}

TEST(ktx_conversion_test, a_2x2_rgba8_picture_becomes_header_size_and_pixels)
{
    const bytes pixels = counting_bytes(16);
    const bytes file = convert(pixels, meta_of(pixel_format_code::rgba8, 2, 2));

    ASSERT_EQ(file.size(), 84u);
    // Reserved to its final size up front.
    EXPECT_EQ(file.capacity(), file.size());
    // The last four bytes are the word 0x04030201 stored low byte first, which tells a reader the
    // byte order of the words that follow.
    EXPECT_THAT(bytes(file.begin(), file.begin() + 16),
        ElementsAre(0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4));
    std::vector<std::uint32_t> header;
    // Twelve words, from 16 up to but not including 64. Depth and array elements are written as 0
    // for a plain picture, though a meta with 0 array elements is refused.
    for (std::size_t offset = 16; offset < 64; offset += 4) {
        header.push_back(word(file, offset));
    }
    // type, type size, format, internal format, base format, width, height,
    // depth, array elements, faces, mip levels, key-value bytes.
    EXPECT_THAT(header, ElementsAre(0x1401, 1, 0x1908, 0x8058, 0x1908, 2, 2, 0, 0, 1, 1, 0));
    EXPECT_EQ(word(file, 64), 16u);
    EXPECT_THAT(bytes(file.begin() + 68, file.end()), ElementsAreArray(pixels));
}

TEST(ktx_conversion_test, every_format_writes_its_gl_words)
{
    struct row {
        pixel_format_code format;
        std::uint32_t type, type_size, format_word, internal, pixel_bytes;
    };
    const row rows[] = {
        {pixel_format_code::r8, 0x1401, 1, 0x1903, 0x8229, 1},
        {pixel_format_code::rg8, 0x1401, 1, 0x8227, 0x822B, 2},
        {pixel_format_code::rgba8, 0x1401, 1, 0x1908, 0x8058, 4},
        {pixel_format_code::rgba16f, 0x140B, 2, 0x1908, 0x881A, 8},
        {pixel_format_code::rgba32f, 0x1406, 4, 0x1908, 0x8814, 16},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.format));
        EXPECT_EQ(zyk::ktx_bytes_per_pixel(r.format), r.pixel_bytes);
        // Four pixels in one row make a multiple of four bytes even for r8, so no row is padded
        // and the size word at offset 64 equals the input size.
        const bytes file = convert(counting_bytes(4 * r.pixel_bytes), meta_of(r.format, 4, 1));
        EXPECT_EQ(word(file, 16), r.type);
        EXPECT_EQ(word(file, 20), r.type_size);
        EXPECT_EQ(word(file, 24), r.format_word);
        EXPECT_EQ(word(file, 28), r.internal);
        EXPECT_EQ(word(file, 32), r.format_word);
        EXPECT_EQ(word(file, 64), 4 * r.pixel_bytes);
    }
}

// KTX readers unpack rows at 4-byte alignment, so each row of the file is
// padded: a 3-pixel r8 row takes 4 bytes.
TEST(ktx_conversion_test, rows_are_padded_to_four_bytes)
{
    const bytes one_row = convert({7, 8, 9}, meta_of(pixel_format_code::r8, 3, 1));
    ASSERT_EQ(one_row.size(), 72u);
    EXPECT_EQ(word(one_row, 64), 4u);
    EXPECT_THAT(bytes(one_row.begin() + 68, one_row.end()), ElementsAre(7, 8, 9, 0));

    // A row of three rg8 pixels is 6 bytes and grows to 8, so 12 tightly packed input bytes become
    // 16 in the file.
    const bytes two_rows = convert(counting_bytes(12), meta_of(pixel_format_code::rg8, 3, 2));
    ASSERT_EQ(two_rows.size(), 64u + 4 + 16);
    EXPECT_EQ(two_rows.capacity(), two_rows.size());
    EXPECT_EQ(word(two_rows, 64), 16u);
    EXPECT_THAT(bytes(two_rows.begin() + 68, two_rows.end()),
        ElementsAre(1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0));
}

TEST(ktx_conversion_test, cube_faces_follow_each_other_and_imagesize_is_one_face)
{
    ktx_meta meta = meta_of(pixel_format_code::rgba8, 1, 1);
    meta.number_of_faces = 6;
    const bytes pixels = counting_bytes(24);
    const bytes file = convert(pixels, meta);

    ASSERT_EQ(file.size(), 64u + 4 + 24);
    EXPECT_EQ(word(file, 52), 6u);
    // Six 1x1 rgba8 faces are 24 bytes in all, yet the size word says 4; for arrays it covers all
    // the layers instead.
    EXPECT_EQ(word(file, 64), 4u);
    EXPECT_THAT(bytes(file.begin() + 68, file.end()), ElementsAreArray(pixels));
}

TEST(ktx_conversion_test, arrays_volumes_and_mip_levels)
{
    // Two 2x1 rgba8 layers: imageSize counts both.
    ktx_meta array = meta_of(pixel_format_code::rgba8, 2, 1);
    array.number_of_array_elements = 2;
    const bytes array_file = convert(counting_bytes(16), array);
    EXPECT_EQ(word(array_file, 48), 2u);
    EXPECT_EQ(word(array_file, 64), 16u);
    EXPECT_EQ(array_file.size(), 84u);

    // A 1x1x3 r8 volume: three padded slices.
    ktx_meta volume = meta_of(pixel_format_code::r8, 1, 1);
    volume.depth = 3;
    const bytes volume_file = convert({1, 2, 3}, volume);
    EXPECT_EQ(word(volume_file, 44), 3u);
    EXPECT_EQ(word(volume_file, 64), 12u);
    EXPECT_THAT(bytes(volume_file.begin() + 68, volume_file.end()), ElementsAre(1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0));

    // Three levels of a 4x2 r8 picture: 8 + 2 + 1 input bytes, each level
    // with its own imageSize.
    ktx_meta mips = meta_of(pixel_format_code::r8, 4, 2);
    // The levels are 4x2, 2x1 and 1x1: sides halve and stop at 1. With padding they take 8, 4 and
    // 4 bytes, which puts their size words at offsets 64, 76 and 84 and their pixels at 68, 80 and
    // 88.
    mips.number_of_mips_levels = 3;
    const bytes mips_file = convert(counting_bytes(11), mips);
    EXPECT_EQ(word(mips_file, 56), 3u);
    ASSERT_EQ(mips_file.size(), 64u + (4 + 8) + (4 + 4) + (4 + 4));
    EXPECT_EQ(word(mips_file, 64), 8u);
    EXPECT_EQ(word(mips_file, 76), 4u);
    EXPECT_THAT(bytes(mips_file.begin() + 80, mips_file.begin() + 84), ElementsAre(9, 10, 0, 0));
    EXPECT_EQ(word(mips_file, 84), 4u);
    EXPECT_THAT(bytes(mips_file.begin() + 88, mips_file.end()), ElementsAre(11, 0, 0, 0));
    // The old rule, width x height x levels, is not the pixels of the levels.
    EXPECT_THROW((void)convert(counting_bytes(24), mips), std::logic_error);
}

TEST(ktx_conversion_test, refusals)
{
    struct row {
        ktx_meta meta;
        std::size_t size;
        std::string message;
    };
    // Starts from a valid one-pixel meta, so that the changed fields, or a size that does not fit
    // them, are the reason for the refusal.
    const auto with = [](auto change) {
        ktx_meta meta = meta_of(pixel_format_code::rgba8, 1, 1);
        change(meta);
        return meta;
    };
    const row rows[] = {
        {with([](ktx_meta& m) { m.number_of_faces = 2; }), 4,
            "ktx_meta::number_of_faces must 1 or 6.: meta.number_of_faces == 1 || meta.number_of_faces == 6"},
        {with([](ktx_meta& m) { m.number_of_array_elements = 0; }), 4,
            "ktx_meta::number_of_array_elements must be > 0.: meta.number_of_array_elements > 0"},
        {with([](ktx_meta& m) { m.number_of_mips_levels = 0; }), 4,
            "ktx_meta::number_of_mips_levels must be > 0.: meta.number_of_mips_levels > 0"},
        {with([](ktx_meta& m) {
             // 4 bytes x 6 faces x 2 slices is 48, the size given, so the refusal is due to the
             // depth and not to the size.
             m.number_of_faces = 6;
             m.depth = 2;
         }),
            48, "ktx_meta::depth must be 1 for cubemaps.: meta.depth == 1"},
        {with([](ktx_meta& m) {
             m.number_of_faces = 6;
             m.number_of_array_elements = 2;
         }),
            48, "Array cubemaps unavailable.: meta.number_of_array_elements == 1"},
        {meta_of(pixel_format_code::rgba8, 4, 4), 60, "data_chunk_size == calculated_size"},
        {meta_of(pixel_format_code::rgba8, 4, 4), 68, "data_chunk_size == calculated_size"},
        // Sizes that would wrap 64 bits do not match a small buffer.
        {with([](ktx_meta& m) {
             // The product is 2^31 x 2^31 x 4 x 2^30 x 16 = 2^98, which is 0 modulo 2^64. Plain
             // 64-bit arithmetic would therefore accept the empty buffer of this row.
             m.width = m.height = 0x80000000u;
             m.number_of_array_elements = 0x40000000u;
             m.depth = 16;
         }),
            0, "data_chunk_size == calculated_size"},
    };
    // The two 4x4 rows need 64 bytes and give 60 and 68, so a buffer that is too short and one
    // that is too long both fail.
    for (const auto& r : rows) {
        const bytes data(r.size, 0);
        EXPECT_LOCATED_THROW((void)zyk::convert_to_ktx(data.data(), data.size(), r.meta), std::logic_error, ktx_path,
            r.message);
    }

    // Codes outside the five convertible formats fail with a runtime_error that prints the number,
    // while bad fields and sizes give a logic_error.
    for (const std::uint32_t code : {3u, 4u, 5u, 7u, 9u, 10u, 13u}) {
        const bytes data(16, 0);
        EXPECT_LOCATED_THROW(
            (void)convert(data, meta_of(static_cast<pixel_format_code>(code), 1, 1)), std::runtime_error, ktx_path,
            "unsupported image format: " + std::to_string(code));
    }
}

struct textures_builder_test : ::testing::Test {
    // Members are built in this order: the capture must exist before the builder to catch the
    // message it logs on construction, and so must the resources, which the builder fills.
    zyk::testing::log_capture logs;
    ::rak::fx_resources resources;
    zyk::textures_builder builder{resources};
};

zyk::texture_description raw(std::string name, std::uint32_t width, std::uint32_t height, const bytes& pixels)
{
    zyk::texture_description d;
    d.name = std::move(name);
    d.width = width;
    d.height = height;
    d.pixel_format = pixel_format_code::rgba8;
    // The description only refers to the caller's pixels, so the buffer has to live until build
    // has read it.
    d.data = zyk::data_t::create_non_owning(pixels.data(), pixels.size());
    return d;
}

TEST_F(textures_builder_test, raw_pixels_become_ktx_with_the_sampling_of_the_description)
{
    const bytes pixels = counting_bytes(16);
    auto description = raw("picture", 2, 2, pixels);
    description.filtering = zyk::interfaces::texture_filtering_mode::linear;
    description.tiling = true;
    description.mips = true;
    description.spare = true;

    EXPECT_EQ(builder.build(description), 0u);

    ASSERT_EQ(resources.textures_.size(), 1u);
    const auto& entry = resources.textures_[0];
    EXPECT_EQ(entry.min_filter_, ::rak::filter::linear);
    EXPECT_EQ(entry.mag_filter_, ::rak::filter::linear);
    // Linear filtering covers min and mag; the mip filter stays nearest even with mips on.
    EXPECT_EQ(entry.mip_filter_, ::rak::filter::nearest);
    EXPECT_EQ(entry.wrap_s_, 1u);
    EXPECT_EQ(entry.wrap_t_, 1u);
    EXPECT_EQ(entry.wrap_r_, 1u);
    EXPECT_TRUE(entry.mipmaps_);
    EXPECT_TRUE(entry.spare_);
    EXPECT_EQ(entry.data_, convert(pixels, meta_of(pixel_format_code::rgba8, 2, 2)));
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "texture "), ElementsAre("texture picture created. id: 0"));
    EXPECT_EQ(logs.at_least(zyk::severity_level::info, "textures_builder").size(), 2u); // construct + created
}

TEST_F(textures_builder_test, ktx_data_is_copied_unchanged_and_no_data_leaves_the_entry_empty)
{
    // Three bytes could not be an 8x8 picture, and r16f is a format the conversion refuses; the
    // build succeeds because the ktx flag passes the bytes on without converting them.
    const bytes not_really_ktx{1, 2, 3};
    auto ktx = raw("file", 8, 8, not_really_ktx);
    ktx.ktx = true;
    ktx.pixel_format = pixel_format_code::r16f;
    EXPECT_EQ(builder.build(ktx), 0u);
    EXPECT_EQ(resources.textures_[0].data_, not_really_ktx);

    // Empty data skips the conversion, which would otherwise fail for want of 64 x 64 x 4 = 16384
    // bytes. The entry still takes a place and its id is recorded.
    auto attachment = raw("target", 64, 64, {});
    EXPECT_EQ(builder.build(attachment), 1u);
    const auto& entry = resources.textures_[1];
    EXPECT_THAT(entry.data_, IsEmpty());
    EXPECT_EQ(entry.min_filter_, ::rak::filter::nearest);
    EXPECT_EQ(entry.wrap_s_, 0u);
    EXPECT_FALSE(entry.mipmaps_);
    EXPECT_THAT(builder.get_texture_ids(), ElementsAre(0u, 1u));
}

TEST_F(textures_builder_test, cube_and_layered_descriptions_give_faces_and_array_elements)
{
    const bytes faces = counting_bytes(24);
    auto cube = raw("sky", 1, 1, faces);
    cube.kind = zyk::texture_kind::cube;
    (void)builder.build(cube);
    EXPECT_EQ(word(resources.textures_[0].data_, 52), 6u);

    const bytes layers = counting_bytes(12);
    auto array = raw("layers", 1, 1, layers);
    array.layers = 3;
    (void)builder.build(array);
    EXPECT_EQ(word(resources.textures_[1].data_, 48), 3u);
}

TEST_F(textures_builder_test, failures_leave_an_entry_without_data_and_record_no_id)
{
    const bytes short_data(60, 1);
    EXPECT_LOCATED_THROW((void)builder.build(raw("short", 4, 4, short_data)), std::logic_error, ktx_path,
        "data_chunk_size == calculated_size");

    auto trilinear = raw("trilinear", 1, 1, bytes(4, 0));
    trilinear.filtering = zyk::interfaces::texture_filtering_mode::trilinear;
    EXPECT_LOCATED_THROW((void)builder.build(trilinear), std::runtime_error, cast_path, "unsupported filter mode.");

    auto half = raw("half", 1, 1, bytes(2, 0));
    half.pixel_format = pixel_format_code::r16f;
    EXPECT_LOCATED_THROW(
        (void)builder.build(half), std::runtime_error, ktx_path, "unsupported image format: 4");

    // Each failed build had already added its entry, so the list holds three although none was
    // completed.
    ASSERT_EQ(resources.textures_.size(), 3u);
    for (const auto& entry : resources.textures_) {
        EXPECT_THAT(entry.data_, IsEmpty());
    }
    EXPECT_THAT(builder.get_texture_ids(), IsEmpty());
    // The next texture still gets its place in the list as id.
    EXPECT_EQ(builder.build(raw("fine", 1, 1, bytes(4, 0))), 3u);
    // The failed entries keep their places but not their ids: the one recorded id is 3, so a
    // position in this list of ids is not itself an id.
    EXPECT_THAT(builder.get_texture_ids(), ElementsAre(3u));
}

} // namespace
