// KTX files without a GPU: the checks of both readers, the texture the WebGPU
// reader makes and the data of its writes, the conversions and the refusal
// of files whose data runs past their end.

#include "etc_blocks.hpp"
#include "ktx_writer.hpp"

#include <zyk/rak/internal/etc_decoder.hpp>
#include <zyk/rak/gl/ktx.hpp>
#include <zyk/rak/internal/ktx.hpp>
#include <zyk/rak/ktx_info.hpp>
#include <zyk/rak/wgpu/ktx.hpp>

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

using rak_test::bytes;
using rak_test::ktx_description;
using rak_test::write_ktx;

// Returns the message the OpenGL reader refuses a file with, or an empty string if it takes it.
// Only the layout is built, which makes no GL calls and so needs no context; the unpack state
// OpenGL would have is passed in instead.
std::string gl_refusal(const bytes& file, const rak_gl::ktx_unpack_state& unpack = {})
{
    try {
        rak_gl::ktx_gl_layout layout(file.data(), file.size(), unpack);
        return {};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The same for the WebGPU reader, whose constructor alone has to find the fault: no layer is read
// here. An exception other than a runtime_error passes through and fails the test.
std::string wgpu_refusal(const bytes& file)
{
    try {
        rak_wgpu::ktx_texture_reader reader(file.data(), file.size());
        return {};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Collects the writes the WebGPU reader would make, in order. The `data` pointers in the result
// must not be followed, since the reader, and often the file, is gone by then; pass `contents` to
// get the bytes.
std::vector<rak_wgpu::ktx_layer_data> wgpu_writes(const bytes& file, std::vector<bytes>* contents = nullptr)
{
    rak_wgpu::ktx_texture_reader reader(file.data(), file.size());
    std::vector<rak_wgpu::ktx_layer_data> writes;
    reader.for_each_layer([&](const rak_wgpu::ktx_layer_data& w) {
        writes.push_back(w);
        if (contents != nullptr) {
            // Copied during the callback, while the data is still there. Entries are appended, so
            // callers clear a vector they use again.
            contents->emplace_back(w.data, w.data + w.size);
        }
    });
    return writes;
}

// Bytes counting up from `first` and wrapping at 256, so a sample shows its offset: byte 44 of
// filled(48, 7) is 51.
bytes filled(std::size_t n, std::uint8_t first = 0)
{
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// A valid file of the given kind: RGBA8, with enough data for every layer.
ktx_description rgba8(std::uint32_t width, std::uint32_t height, std::uint32_t depth = 0,
                      std::uint32_t array_elements = 0, std::uint32_t faces = 1)
{
    ktx_description d;
    d.width = width;
    d.height = height;
    d.depth = depth;
    d.array_elements = array_elements;
    d.faces = faces;
    // A height or depth of 0 marks a missing dimension and counts as 1. Starting with size_t keeps
    // the product from being computed in 32 bits.
    const std::size_t layer = std::size_t{width} * std::max(height, 1u) * std::max(depth, 1u) * 4;
    const std::size_t layers = std::max(array_elements, 1u);
    // A plain cube map stores six separate faces in a level. Other kinds, cube-map arrays
    // included, store one run of data: 2x2 with 2 elements and 6 faces is 16 x 2 x 6 = 192 bytes.
    if (faces == 6 && array_elements == 0) {
        d.levels = {{std::vector<bytes>(6, filled(layer)), {}}};
    } else {
        d.levels = {{{filled(layer * layers * faces)}, {}}};
    }
    return d;
}

// Works on its own copy, so one good file can be cut to several lengths.
bytes with_size(bytes file, std::size_t size)
{
    file.resize(size);
    return file;
}

// A file and the message expected from either reader, where an empty string means that the reader
// accepts it.
struct refusal_case {
    const char* name;
    bytes file;
    const char* gl;
    const char* wgpu;
};

TEST(ktx_readers, refuse_files_with_their_own_messages)
{
    const bytes good = write_ktx(rgba8(2, 2));
    bytes big_endian = good;
    // The endianness field follows the 12-byte identifier. A little-endian file holds 01 02 03 04
    // there; this is the reverse.
    std::memcpy(big_endian.data() + 12, "\x04\x03\x02\x01", 4);
    bytes other_endian = good;
    // Matches neither byte order, and both readers are expected to report it like a big-endian
    // file.
    other_endian[12] = 0x02;
    bytes wrong_identifier = good;
    wrong_identifier[5] = '2';

    auto kv_to_end = rgba8(2, 2);
    kv_to_end.key_value = bytes(4 + 16, 0); // as long as everything after the header
    kv_to_end.levels.clear();
    auto kv_leaves_3 = rgba8(2, 2);
    kv_leaves_3.levels.clear();
    kv_leaves_3.key_value = bytes(8, 0);
    bytes kv_leaves_3_file = write_ktx(kv_leaves_3);
    // Three bytes are one too few for the 4-byte imageSize that should come next.
    kv_leaves_3_file.resize(kv_leaves_3_file.size() + 3);

    auto width_0 = rgba8(2, 2);
    width_0.width = 0;
    auto two_faces = rgba8(2, 2);
    two_faces.faces = 2;
    // Has several faults at once to pin down the order of the checks: the OpenGL reader names the
    // width first, while the WebGPU reader meets the key/value data that fills the file before it
    // looks at the dimensions.
    auto width_0_two_faces_short_kv = width_0;
    width_0_two_faces_short_kv.faces = 2;
    width_0_two_faces_short_kv.key_value = bytes(20, 0);
    width_0_two_faces_short_kv.levels.clear();
    auto three_d_height_0 = rgba8(2, 2, 2);
    three_d_height_0.height = 0;

    auto rgb8 = rgba8(2, 2);
    // OpenGL takes three-channel texels, WebGPU has no such format. The 16 bytes are still enough,
    // as two 6-byte rows padded to 8 need 14.
    rgb8.gl_format = 0x1907;
    rgb8.gl_internal_format = 0x8051;
    auto signed_r11 = rgba8(4, 4);
    signed_r11.gl_format = 0;
    signed_r11.gl_internal_format = 0x9271;
    auto etc1 = signed_r11;
    etc1.gl_internal_format = 0x8D64;

    auto short_level = rgba8(2, 2);
    short_level.levels[0].image_size = 20; // padded 20 > the 16 bytes present
    auto missing_level = rgba8(2, 2);
    // Declares two levels while the file holds one.
    missing_level.mip_levels = 2;

    // The messages differ where the readers check in another order or support other kinds: the
    // WebGPU reader takes 1D textures and cube-map arrays, the OpenGL reader takes RGB8, signed
    // R11 and ETC1. The big-endian file cut to 13 and 15 bytes shows that an incomplete endianness
    // field is reported as a bad file.
    const refusal_case cases[] = {
        {"identifier only", with_size(good, 12), "Bad KTX file", "Bad KTX file"},
        {"13 bytes", with_size(big_endian, 13), "Bad KTX file", "Bad KTX file"},
        {"15 bytes", with_size(big_endian, 15), "Bad KTX file", "Bad KTX file"},
        {"wrong identifier", wrong_identifier, "Bad KTX file", "Bad KTX file"},
        {"big endian", big_endian, "Big endian KTX file not supported", "Big endian KTX file not supported"},
        {"other endianness", other_endian, "Big endian KTX file not supported", "Big endian KTX file not supported"},
        {"header cut at 63 bytes", with_size(good, 63), "Bad KTX file", "Bad KTX file"},
        {"key/value data to the end", write_ktx(kv_to_end), "Bad KTX file", "Bad KTX file"},
        {"3 bytes after key/value data", kv_leaves_3_file, "Bad KTX file", "Bad KTX file"},
        {"pixelWidth 0", write_ktx(width_0), "Bad pixelWidth in KTX file", "Bad image dimension params in KTX file"},
        {"2 faces", write_ktx(two_faces), "Bad numberOfFaces in KTX file", "Bad image dimension params in KTX file"},
        {"pixelWidth before key/value data", write_ktx(width_0_two_faces_short_kv), "Bad pixelWidth in KTX file",
         "Bad KTX file"},
        {"1D", write_ktx(rgba8(8, 0)), "1D KTX unsupported", ""},
        {"1D array", write_ktx(rgba8(8, 0, 0, 2)), "1D array KTX unsupported", "Bad image dimension params in KTX file"},
        {"cube-map array", write_ktx(rgba8(2, 2, 0, 2, 6)), "Cubemap array KTX unsupported", ""},
        {"3D array", write_ktx(rgba8(2, 2, 2, 2)), "3D array KTX unsupported", "Bad image dimension params in KTX file"},
        {"3D with pixelHeight 0", write_ktx(three_d_height_0), "Bad pixelHeight in 3D KTX file",
         "Bad image dimension params in KTX file"},
        {"RGB8", write_ktx(rgb8), "", "Unsupported texture format in KTX file"},
        {"signed R11 EAC", write_ktx(signed_r11), "", "Unsupported compressed KTX format"},
        {"ETC1", write_ktx(etc1), "", "Unsupported compressed KTX format"},
        {"level shorter than its padded size", write_ktx(short_level), "Bad KTX file", "Bad KTX file"},
        {"level missing", write_ktx(missing_level), "Bad KTX file", "Bad KTX file"},
        {"valid 2D", good, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gl_refusal(c.file), c.gl);
        EXPECT_EQ(wgpu_refusal(c.file), c.wgpu);
    }
}

TEST(ktx_readers, refuse_data_that_runs_past_the_end_of_the_file)
{
    // Each file passes the level check (imageSize fits) but an upload would
    // read beyond the bytes present.
    auto big_2d = rgba8(64, 64);
    // 64x64 RGBA8 needs 16384 bytes and the level has 16. Its imageSize is 16 too, so only a check
    // against the dimensions finds the fault.
    big_2d.levels = {{{filled(16)}, {}}};
    auto array_of_4 = rgba8(4, 4, 0, 4);
    // Holds one of the four 64-byte layers, so checking a single layer would not be enough.
    array_of_4.levels = {{{filled(64)}, {}}};
    auto three_d = rgba8(4, 4, 8);
    // One slice of eight: 64 bytes where 512 are needed.
    three_d.levels = {{{filled(64)}, {}}};
    auto cube = rgba8(8, 8, 0, 0, 6);
    // A face needs 8 x 8 x 4 = 256 bytes and has 4.
    cube.levels = {{std::vector<bytes>(6, filled(4)), {}}};
    auto second_level = rgba8(4, 4);
    second_level.mip_levels = 2;
    second_level.levels.push_back({{filled(4)}, 16}); // the file ends after 4 of them

    for (const auto& [name, description] : {std::pair{"2D", big_2d}, std::pair{"2D array", array_of_4},
                                            std::pair{"3D", three_d}, std::pair{"cube map", cube}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gl_refusal(write_ktx(description)), "Bad KTX file");
    }
    for (const auto& [name, description] : {std::pair{"2D", big_2d}, std::pair{"2D array", array_of_4},
                                            std::pair{"3D", three_d}, std::pair{"cube map", cube}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(wgpu_refusal(write_ktx(description)), "Bad KTX file");
    }
    EXPECT_EQ(gl_refusal(write_ktx(second_level)), "Bad KTX file");

    // Compressed: both readers take whole blocks, so 8x8 ETC2 needs four
    // (the shared table below has more).
    const bytes one_block = rak_test::write_ktx_2d(0, 0x9274, 8, 8, filled(8));
    EXPECT_EQ(wgpu_refusal(one_block), "Bad KTX file");
    EXPECT_EQ(gl_refusal(one_block), "Bad KTX file");
    // 5x3 covers 2 x 1 blocks, so 8 bytes are refused and the 16 on the next line accepted,
    // although the image is smaller than two whole blocks.
    EXPECT_EQ(wgpu_refusal(rak_test::write_ktx_2d(0, 0x9274, 5, 3, filled(8))), "Bad KTX file");
    EXPECT_EQ(wgpu_refusal(rak_test::write_ktx_2d(0, 0x9274, 5, 3, filled(16))), "");

    // Headers whose sizes overflow 32 and 64 bits.
    ktx_description huge;
    // At four bytes a texel this comes to about 2^98 bytes. A reader that multiplied without
    // checking would compare a wrapped product with the file's size.
    huge.width = huge.height = huge.depth = 0xFFFFFFFFu;
    huge.levels = {{{filled(16)}, {}}};
    EXPECT_EQ(gl_refusal(write_ktx(huge)), "Bad KTX file");
    EXPECT_EQ(wgpu_refusal(write_ktx(huge)), "Bad KTX file");
    ktx_description many_layers;
    // Six faces times this count does not fit in 32 bits. Only the WebGPU reader is asked, as the
    // OpenGL reader refuses cube-map arrays with a message of its own.
    many_layers.array_elements = 0xFFFFFFFFu;
    many_layers.faces = 6;
    many_layers.levels = {{{filled(16)}, {}}};
    EXPECT_EQ(wgpu_refusal(write_ktx(many_layers)), "Bad KTX file");
}

// A compressed file: `blocks` blocks of `block_bytes` in each level entry
// (one entry per face of a cube map), imageSize as given or the entry's size.
ktx_description compressed(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::size_t block_bytes,
                           std::size_t blocks, std::optional<std::uint32_t> image_size = {})
{
    // The type and format are 0 and the type size 1, as KTX has them for compressed data. The
    // number of blocks is not derived from the width and height, so that callers can make files
    // that are too short or too long.
    ktx_description d;
    d.gl_type = 0;
    d.gl_type_size = 1;
    d.gl_format = 0;
    d.gl_internal_format = format;
    d.width = width;
    d.height = height;
    d.levels = {{{filled(block_bytes * blocks)}, image_size}};
    return d;
}

TEST(ktx_readers, take_the_same_decision_on_the_size_of_every_level)
{
    constexpr std::uint32_t etc2 = 0x9274; // 8-byte blocks
    constexpr std::uint32_t rg11 = 0x9272; // 16-byte blocks

    auto big_with_one_block = compressed(etc2, 4096, 4096, 8, 1);
    // imageSize says one block; the bytes of the other three follow it.
    auto short_size_long_file = compressed(etc2, 8, 8, 8, 4, 8);
    // Five blocks where 8x8 needs four: surplus data is accepted, and the end of this test checks
    // that it is not passed on.
    auto larger_size = compressed(etc2, 8, 8, 8, 5);
    auto mips = compressed(etc2, 8, 8, 8, 4);
    mips.mip_levels = 2;
    // The second level is 4x4, a single block.
    mips.levels.push_back({{filled(8)}, {}});
    auto short_second_level = mips;
    // All eight bytes are in the file but imageSize admits only four, so the declared size has to
    // be checked as well as the file's end.
    short_second_level.levels[1].image_size = 4;
    auto array = compressed(etc2, 4, 4, 8, 3);
    // The three layers share one imageSize of 24 bytes.
    array.array_elements = 3;
    auto short_array = compressed(etc2, 4, 4, 8, 2);
    short_array.array_elements = 3;
    auto cube = compressed(etc2, 4, 4, 8, 1);
    cube.faces = 6;
    // The helper makes one entry; a cube map needs six, and imageSize is then that of one face.
    cube.levels[0].faces = std::vector<bytes>(6, filled(8));
    auto short_cube = cube;
    short_cube.levels[0].image_size = 4;
    auto three_d = compressed(etc2, 4, 4, 8, 2);
    // The blocks of a compressed 3D texture cover one slice, so two 4x4 slices take two blocks.
    three_d.depth = 2;
    auto short_three_d = compressed(etc2, 4, 4, 8, 1);
    short_three_d.depth = 2;
    auto rgba = rgba8(8, 8);
    auto short_rgba = rgba8(8, 8);
    // Seven of the eight 32-byte rows: 224 bytes instead of 256.
    short_rgba.levels[0].faces[0].resize(8 * 7 * 4);

    // Both readers must agree on these files and on the refused ones below, so a file cannot load
    // on one back end and fail on the other for its level sizes.
    const std::pair<const char*, ktx_description> accepted[] = {
        {"8x8 ETC2 in four blocks", compressed(etc2, 8, 8, 8, 4)},
        {"5x3 ETC2 in two blocks", compressed(etc2, 5, 3, 8, 2)},
        {"4x4 RG11 in one 16-byte block", compressed(rg11, 4, 4, 16, 1)},
        {"imageSize larger than its blocks", larger_size},
        {"two mip levels", mips},
        {"2D array of three layers", array},
        {"cube map with a block per face", cube},
        {"3D texture of two slices", three_d},
        {"uncompressed", rgba},
    };
    const std::pair<const char*, ktx_description> refused[] = {
        {"4096x4096 ETC2 in one block", big_with_one_block},
        {"8x8 ETC2 in one block", compressed(etc2, 8, 8, 8, 1)},
        {"5x3 ETC2 in one block", compressed(etc2, 5, 3, 8, 1)},
        {"4x4 RG11 in half a block", compressed(rg11, 4, 4, 8, 1)},
        {"imageSize short of blocks that follow it", short_size_long_file},
        {"second mip level short", short_second_level},
        {"2D array short of a layer", short_array},
        {"cube map faces short", short_cube},
        {"3D texture short of a slice", short_three_d},
        {"uncompressed short of a row", short_rgba},
    };
    for (const auto& [name, description] : accepted) {
        SCOPED_TRACE(name);
        const bytes file = write_ktx(description);
        EXPECT_EQ(gl_refusal(file), "");
        EXPECT_EQ(wgpu_refusal(file), "");
    }
    for (const auto& [name, description] : refused) {
        SCOPED_TRACE(name);
        const bytes file = write_ktx(description);
        EXPECT_EQ(gl_refusal(file), "Bad KTX file");
        EXPECT_EQ(wgpu_refusal(file), "Bad KTX file");
    }

    // OpenGL is handed the blocks the level needs, not a larger imageSize.
    const bytes file = write_ktx(larger_size);
    rak_gl::ktx_gl_layout layout(file.data(), file.size(), {});
    std::vector<std::uint32_t> sizes;
    layout.for_each_upload([&](const rak_gl::ktx_upload& u) { sizes.push_back(u.image_size); });
    // 4 x 8 = 32 bytes of the 40 in the file. OpenGL raises an error when the size given for a
    // compressed image is not exactly what its dimensions require.
    EXPECT_THAT(sizes, ::testing::ElementsAre(32u));
}

TEST(ktx_readers, opengl_checks_uploads_under_the_current_unpack_state)
{
    // 3x2 RGB8 rows are 9 bytes; with 4-byte alignment the second row starts
    // at 12, so OpenGL reads 21 bytes.
    auto rgb8 = rgba8(3, 2);
    rgb8.gl_format = 0x1907;
    rgb8.gl_internal_format = 0x8051;
    // One byte short of the 21.
    rgb8.levels = {{{filled(20)}, {}}};
    EXPECT_EQ(gl_refusal(write_ktx(rgb8)), "Bad KTX file");
    rak_gl::ktx_unpack_state packed;
    // With alignment 1 the rows follow each other directly and need 2 x 9 = 18 bytes, so the same
    // file passes.
    packed.alignment = 1;
    EXPECT_EQ(gl_refusal(write_ktx(rgb8), packed), "");

    rak_gl::ktx_unpack_state long_rows;
    // Rows 1024 x 4 = 4096 bytes apart make a 4x4 upload reach 3 x 4096 + 16 = 12304 bytes, far
    // past the 64 present.
    long_rows.row_length = 1024;
    EXPECT_EQ(gl_refusal(write_ktx(rgba8(4, 4)), long_rows), "Bad KTX file");
    rak_gl::ktx_unpack_state skipping;
    // Skipping a row moves the start by 16 bytes, so the last row would end at 80 of 64.
    skipping.skip_rows = 1;
    EXPECT_EQ(gl_refusal(write_ktx(rgba8(4, 4)), skipping), "Bad KTX file");

    // A pixel type OpenGL does not know is not handed to it at all.
    auto unknown_type = rgba8(64, 64);
    // The 16 bytes are far too few for 64x64 texels, but without a known type no size can be
    // worked out. The layout is built without an error and simply offers no upload.
    unknown_type.gl_type = 0x1234;
    unknown_type.levels = {{{filled(16)}, {}}};
    const bytes file = write_ktx(unknown_type);
    rak_gl::ktx_gl_layout layout(file.data(), file.size(), {});
    int uploads = 0;
    layout.for_each_upload([&](const rak_gl::ktx_upload&) { ++uploads; });
    EXPECT_EQ(uploads, 0);
}

TEST(ktx_wgpu_reader, makes_the_texture_of_each_kind)
{
    using ktx_texture_dimension = rak_wgpu::native::texture_dimension;
    using rak_wgpu::ktx_view_dimension;
    // What the reader should make of a file. `depth_or_layers` is the extent the texture is
    // created with, `layers` the array layers alone; they differ for a 3D texture, which has 5
    // slices and 1 layer.
    struct kind_case {
        const char* name;
        ktx_description file;
        ktx_texture_dimension dimension;
        ktx_view_dimension view;
        std::uint32_t height, depth_or_layers, layers;
    };
    // A 1D file has height 0 but its texture has height 1. Cube maps are 2D textures whose faces
    // are layers, so an array of two has 2 x 6 = 12; only the view dimension tells it from a 2D
    // array.
    const kind_case cases[] = {
        {"1D", rgba8(8, 0), ktx_texture_dimension::d1, ktx_view_dimension::d1, 1, 1, 1},
        {"2D", rgba8(8, 4), ktx_texture_dimension::d2, ktx_view_dimension::d2, 4, 1, 1},
        {"2D array", rgba8(8, 4, 0, 3), ktx_texture_dimension::d2, ktx_view_dimension::d2_array, 4, 3, 3},
        {"cube map", rgba8(4, 4, 0, 0, 6), ktx_texture_dimension::d2, ktx_view_dimension::cube, 4, 6, 6},
        {"cube-map array", rgba8(4, 4, 0, 2, 6), ktx_texture_dimension::d2, ktx_view_dimension::cube_array, 4, 12, 12},
        {"3D", rgba8(4, 4, 5), ktx_texture_dimension::d3, ktx_view_dimension::d3, 4, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes file = write_ktx(c.file);
        rak_wgpu::ktx_texture_reader reader(file.data(), file.size());
        const auto& desc = reader.desc();
        EXPECT_EQ(desc.dimension, c.dimension);
        EXPECT_EQ(desc.view_dimension, c.view);
        EXPECT_EQ(desc.width, c.file.width);
        EXPECT_EQ(desc.height, c.height);
        EXPECT_EQ(desc.depth_or_array_layers, c.depth_or_layers);
        EXPECT_EQ(desc.array_layer_count, c.layers);
        EXPECT_EQ(desc.format, rak_wgpu::native::texture_format::rgba8unorm);
        EXPECT_EQ(desc.bytes_per_texel, 4u);
    }

    // numberOfMipmapLevels 0 is one level.
    auto no_levels = rgba8(2, 2);
    no_levels.mip_levels = 0;
    const bytes file = write_ktx(no_levels);
    EXPECT_EQ(rak_wgpu::ktx_texture_reader(file.data(), file.size()).desc().mip_level_count, 1u);
}

TEST(ktx_wgpu_reader, writes_every_layer_of_every_level)
{
    // A cube map of 16x16 RGBA8: level 0 takes 4 + 6 x 1024 bytes; six
    // writes of 1024 bytes at z 0 to 5.
    auto cube = rgba8(16, 16, 0, 0, 6);
    cube.mip_levels = 2;
    cube.levels = {{{}, {}}, {{}, {}}};
    for (int f = 0; f < 6; ++f) {
        cube.levels[0].faces.push_back(filled(1024, static_cast<std::uint8_t>(f)));
        // Level 1 is 8 x 8 x 4 = 256 bytes. The first bytes, 0 to 5 and 100 to 105, identify level
        // and face.
        cube.levels[1].faces.push_back(filled(256, static_cast<std::uint8_t>(100 + f)));
    }
    std::vector<bytes> contents;
    auto writes = wgpu_writes(write_ktx(cube), &contents);
    // An ASSERT, because the loop below indexes twelve entries.
    ASSERT_EQ(writes.size(), 12u);
    // The writes run through the faces of a level before going on to the next level: write 7 is
    // level 1, face 1, 8 texels wide, with data starting at 101.
    for (std::uint32_t i = 0; i < 12; ++i) {
        const std::uint32_t level = i / 6;
        const std::uint32_t face = i % 6;
        EXPECT_EQ(writes[i].level, level);
        EXPECT_EQ(writes[i].layer, face);
        EXPECT_EQ(writes[i].width, 16u >> level);
        EXPECT_EQ(writes[i].depth, 1u);
        EXPECT_EQ(writes[i].bytes_per_row, (16u >> level) * 4);
        EXPECT_EQ(writes[i].rows_per_image, 16u >> level);
        EXPECT_EQ(contents[i], filled(level == 0 ? 1024 : 256, static_cast<std::uint8_t>(level * 100 + face)));
    }

    // A cube-map array's level is imageSize padded once, not six times.
    auto cube_array = rgba8(2, 2, 0, 2, 6);
    cube_array.mip_levels = 2;
    // The 12 layers of a level are one run of data, 192 and then 48 bytes.
    cube_array.levels = {{{filled(2 * 2 * 4 * 12)}, {}}, {{filled(1 * 1 * 4 * 12, 7)}, {}}};
    contents.clear();
    writes = wgpu_writes(write_ktx(cube_array), &contents);
    ASSERT_EQ(writes.size(), 24u);
    // Two levels of 12 layers make 24 writes, so the last one is layer 11 of level 1.
    EXPECT_EQ(writes[23].layer, 11u);
    EXPECT_EQ(contents[12], filled(4, 7));
    // Layer 11 starts 11 x 4 = 44 bytes into the level, whose first byte is 7.
    EXPECT_EQ(contents[23], filled(4, 7 + 44));

    // A 3D texture: one write per level covering every slice, halving depth.
    auto volume = rgba8(4, 2, 3);
    volume.mip_levels = 2;
    // Level 1 is 2x1x1, because half of depth 3 rounds down to 1.
    volume.levels.push_back({{filled(2 * 1 * 1 * 4)}, {}});
    writes = wgpu_writes(write_ktx(volume));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].depth, 3u);
    // Width 4, height 2, 3 slices and 4 bytes a texel: 96 bytes in a single write.
    EXPECT_EQ(writes[0].size, 4u * 2 * 3 * 4);
    EXPECT_EQ(writes[1].depth, 1u);
    EXPECT_EQ(writes[1].width, 2u);
    EXPECT_EQ(writes[1].height, 1u);
}

// Rows of `width` numbered texels of `texel_bytes` bytes, each row padded to
// 4 bytes with 0xEE as a KTX file lays them out, or tightly packed.
bytes numbered_rows(std::uint32_t width, std::uint32_t rows, std::size_t texel_bytes, std::uint8_t first,
                    bool padded)
{
    bytes out;
    std::uint8_t next = first;
    for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::size_t i = 0; i < width * texel_bytes; ++i) {
            out.push_back(next++);
        }
        // Padding uses up no numbers: width 3 with one-byte texels from 0 gives 00 01 02 EE 03 04
        // 05 EE. A padded and a tight call with the same `first` therefore hold the same texels.
        while (padded && out.size() % 4 != 0) {
            out.push_back(0xEE);
        }
    }
    return out;
}

// The texels one write puts into the texture, tightly packed.
bytes written_texels(const rak_wgpu::ktx_layer_data& write, const bytes& content, std::size_t texel_bytes)
{
    // Walks the rows as a device would, by bytes_per_row, and keeps just the texels. The slices of
    // a 3D write are taken as following each other without a gap.
    bytes image;
    for (std::uint32_t row = 0; row < write.height * write.depth; ++row) {
        const auto begin = content.begin() + static_cast<std::ptrdiff_t>(row * write.bytes_per_row);
        image.insert(image.end(), begin, begin + static_cast<std::ptrdiff_t>(write.width * texel_bytes));
    }
    return image;
}

TEST(ktx_wgpu_reader, keeps_the_row_and_face_padding_of_uncompressed_files)
{
    constexpr std::uint32_t gl_red = 0x1903;
    constexpr std::uint32_t gl_rg = 0x8227;
    struct padding_case {
        const char* name;
        std::uint32_t gl_format, gl_internal_format, texel_bytes;
        std::uint32_t width, height, depth, array_elements, faces, mip_levels;
    };
    // The widths are chosen so that rows need padding: 5 bytes become 8, 3 become 4 and a 6-byte
    // row of RG8 or R16F becomes 8. A reader that takes rows as tight would put 0xEE into the
    // texels or shift later rows.
    const padding_case cases[] = {
        {"R8 3x3 cube map", gl_red, 0x8229, 1, 3, 3, 0, 0, 6, 1},
        {"R8 5x3 with its mip levels", gl_red, 0x8229, 1, 5, 3, 0, 0, 1, 3},
        {"RG8 3x2 array of 2", gl_rg, 0x822B, 2, 3, 2, 0, 2, 1, 1},
        {"R8 3x2x2 volume", gl_red, 0x8229, 1, 3, 2, 2, 0, 1, 2},
        {"R16F 3x1 1D", gl_red, 0x822D, 2, 3, 0, 0, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ktx_description d;
        d.gl_format = c.gl_format;
        d.gl_internal_format = c.gl_internal_format;
        d.width = c.width;
        d.height = c.height;
        d.depth = c.depth;
        d.array_elements = c.array_elements;
        d.faces = c.faces;
        d.mip_levels = c.mip_levels;
        // Expected texels of every write, in order.
        std::vector<bytes> expected;
        std::uint32_t w = c.width;
        std::uint32_t h = std::max(c.height, 1u);
        std::uint32_t z = std::max(c.depth, 1u);
        std::uint8_t first = 0;
        // Builds the file and the expected texels together. The order of level, face and layer has
        // to be that of the reader's writes, because the two lists are compared by index.
        for (std::uint32_t l = 0; l < c.mip_levels; ++l) {
            const std::uint32_t layers = std::max(c.array_elements, 1u);
            rak_test::ktx_level_bytes level;
            for (std::uint32_t f = 0; f < c.faces; ++f) {
                bytes data;
                for (std::uint32_t j = 0; j < layers; ++j) {
                    // The slices of a volume form one run of h x z rows, matching the single write
                    // for each 3D level.
                    const bytes rows = numbered_rows(w, h * z, c.texel_bytes, first, true);
                    data.insert(data.end(), rows.begin(), rows.end());
                    expected.push_back(numbered_rows(w, h * z, c.texel_bytes, first, false));
                    // A new start for each layer tells layers apart; the value wraps at 256.
                    first = static_cast<std::uint8_t>(first + 37);
                }
                level.faces.push_back(data);
            }
            d.levels.push_back(level);
            // Sides halve and stop at 1, so 5x3 becomes 2x1 and then 1x1.
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
            z = std::max(z / 2, 1u);
        }
        std::vector<bytes> contents;
        const auto writes = wgpu_writes(write_ktx(d), &contents);
        // Checked before the loop, which uses the index in both vectors.
        ASSERT_EQ(writes.size(), expected.size());
        for (std::size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(written_texels(writes[i], contents[i], c.texel_bytes), expected[i]) << "write " << i;
        }
    }
}

TEST(ktx_wgpu_reader, decodes_compressed_levels_in_software)
{
    // 5x3 ETC2 RGB8: 2 x 1 blocks decoded into a 5x3 RGBA8 image.
    const auto left = rak_test::differential_block(4, 1, 20, -2, 9, 0).all_indices(1).bytes();
    // Red 31 + 1 leaves the 5-bit range, making this a T block, while the left one is
    // differential. Only the first column of the right block lies inside the 5-texel width.
    const auto right = rak_test::differential_block(31, 1, 2, 0, 7, 0).all_indices(3).bytes();
    bytes blocks(left.begin(), left.end());
    blocks.insert(blocks.end(), right.begin(), right.end());

    std::vector<bytes> contents;
    const auto writes = wgpu_writes(rak_test::write_ktx_2d(0, 0x9274, 5, 3, blocks), &contents);
    ASSERT_EQ(writes.size(), 1u);
    // 5 texels x 4 bytes: the decoded rows are tight, not rounded up to whole blocks.
    EXPECT_EQ(writes[0].bytes_per_row, 20u);
    bytes expected(5 * 3 * 4);
    // Uses the same block walker as the expected result, so this checks what the reader passes to
    // it; the decoders themselves are compared with the driver in the OpenGL tests.
    rak_wgpu::decode_blocks(rak::decode_etc2_rgb8_block, 8, 5, 3, 4, blocks.data(), expected.data());
    EXPECT_EQ(contents[0], expected);

    struct format_case {
        std::uint32_t gl_internal_format;
        rak_wgpu::native::texture_format format;
        std::uint32_t bytes_per_texel;
    };
    using fmt = rak_wgpu::native::texture_format;
    // The EAC formats are stored with 8 bits a channel, so R11 takes one byte a texel and RG11
    // two. The ETC2 colour formats become RGBA8, and the sRGB ones keep an sRGB format.
    for (const auto c : {format_case{0x9270, fmt::r8unorm, 1}, format_case{0x9272, fmt::rg8unorm, 2},
                         format_case{0x9274, fmt::rgba8unorm, 4}, format_case{0x9275, fmt::rgba8unorm_srgb, 4},
                         format_case{0x9276, fmt::rgba8unorm, 4}, format_case{0x9277, fmt::rgba8unorm_srgb, 4},
                         format_case{0x9278, fmt::rgba8unorm, 4}, format_case{0x9279, fmt::rgba8unorm_srgb, 4}}) {
        SCOPED_TRACE(c.gl_internal_format);
        // 16 bytes serve all the formats: those with 8-byte blocks accept the surplus.
        const bytes file = rak_test::write_ktx_2d(0, c.gl_internal_format, 4, 4, filled(16));
        rak_wgpu::ktx_texture_reader reader(file.data(), file.size());
        EXPECT_EQ(reader.desc().format, c.format);
        EXPECT_EQ(reader.desc().bytes_per_texel, c.bytes_per_texel);
    }

    // Every slice of a compressed 3D level is decoded.
    auto volume = rak_test::ktx_description{};
    volume.gl_format = 0;
    volume.gl_internal_format = 0x9274;
    volume.width = 4;
    volume.height = 4;
    volume.depth = 2;
    // The two blocks from above now mean two 4x4 slices instead of two neighbours in a row.
    volume.levels = {{{blocks}, {}}};
    contents.clear();
    wgpu_writes(write_ktx(volume), &contents);
    ASSERT_EQ(contents.size(), 1u);
    bytes second_slice(64);
    rak::decode_etc2_rgb8_block(right.data(), rak::etc_mode::all, 0, second_slice.data());
    // A decoded slice is 4 x 4 x 4 = 64 bytes, so the second one starts at byte 64 and must equal
    // the right block decoded alone.
    EXPECT_EQ(bytes(contents[0].begin() + 64, contents[0].end()), second_slice);
}

TEST(ktx_wgpu_reader, widens_rgb9e5_to_half_floats)
{
    // Exponent 15 scales by 2^-9: red 256 is 0.5, green 511 is 511/512.
    const std::uint32_t word = 15u << 27 | 0u << 18 | 511u << 9 | 256u;
    // Exponent 31 scales by 2^7: red 511 is 65408.
    const std::uint32_t large = 31u << 27 | 511u;
    bytes data;
    rak_test::put_le32(data, word);
    rak_test::put_le32(data, large);
    ktx_description d;
    d.gl_format = 0x1907;
    d.gl_type = 0x8C3E;
    d.gl_internal_format = 0x8C3D;
    d.width = 2;
    d.height = 1;
    d.levels = {{{data}, {}}};
    std::vector<bytes> contents;
    const bytes file = write_ktx(d);
    EXPECT_EQ(rak_wgpu::ktx_texture_reader(file.data(), file.size()).desc().format,
              rak_wgpu::native::texture_format::rgba16float);
    wgpu_writes(file, &contents);
    ASSERT_EQ(contents.size(), 1u);
    std::uint16_t halves[8];
    // Guards the copy below: two texels of four half floats are 16 bytes.
    ASSERT_EQ(contents[0].size(), sizeof halves);
    std::memcpy(halves, contents[0].data(), sizeof halves);
    // 0.5 is 0x3800 and 511/512 is 0x3BFC; 65408 is 0x7BFC, still below the largest half float,
    // 65504. The file has no alpha, so the fourth value is 1.0, 0x3C00.
    EXPECT_THAT(halves, ::testing::ElementsAre(0x3800, 0x3BFC, 0x0000, 0x3C00, 0x7BFC, 0x0000, 0x0000, 0x3C00));
}

TEST(ktx_wgpu_reader, maps_uncompressed_formats_and_refuses_the_rest)
{
    using fmt = rak_wgpu::native::texture_format;
    EXPECT_EQ(rak_wgpu::ktx_format_info(0x8229).format, fmt::r8unorm);
    EXPECT_EQ(rak_wgpu::ktx_format_info(0x822D).bytes_per_texel, 2u);
    EXPECT_EQ(rak_wgpu::ktx_format_info(0x8C3A).format, fmt::rg11b10ufloat);
    EXPECT_EQ(rak_wgpu::ktx_format_info(0x881A).bytes_per_texel, 8u);
    EXPECT_EQ(rak_wgpu::ktx_format_info(0x8814).bytes_per_texel, 16u);
    // The second of these is the shared-exponent format that the test above loads: the lookup
    // refuses it, so the reader has to deal with it separately.
    for (std::uint32_t unsupported : {0x8051u, 0x8C3Du, 0u}) {
        EXPECT_THAT([&] { rak_wgpu::ktx_format_info(unsupported); },
                    ::testing::ThrowsMessage<std::runtime_error>("Unsupported texture format in KTX file"));
    }
}

TEST(float_to_half, rounds_to_nearest_even_with_denormals_infinity_and_nan)
{
    struct half_case {
        float value;
        std::uint16_t half;
    };
    // 65520 lies halfway between 65504 and the next step, 65536, and goes to infinity, while 65519
    // still rounds down. At the small end, 2^-25 is half the smallest denormal and becomes 0, and
    // 3 x 2^-25 lies between one and two units and becomes 2, the even one.
    const half_case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.5f, 0xC100},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {65536.0f, 0x7C00},
        {-1.0e10f, 0xFC00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},         // tie, to even
        {std::ldexp(3.0f, -25), 0x0002},         // tie, to even
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // tie, to even
        {1.0f + std::ldexp(3.0f, -11), 0x3C02},  // tie, to even
        {1.0f + std::ldexp(1.0f, -10), 0x3C01},
    };
    for (const auto& c : cases) {
        // Compares bit patterns, since as floats -0 would equal 0 and NaN would not equal itself.
        EXPECT_EQ(rak::float_to_half(c.value), c.half) << c.value;
    }
}

} // namespace

namespace {

// What a file's header says of the texture a device makes of it, read
// without its data: compressed faces count as the 8-bit RGBA texels they
// decode to (every level, face and layer), plain ones as the file holds
// them, RGB9_E5 as the half floats it becomes; bytes that are no KTX file
// are refused as the readers refuse them.
TEST(ktx_info, the_header_gives_the_size_and_the_bytes_on_the_device)
{
    ktx_description etc2_cube;
    etc2_cube.gl_type = 0;
    etc2_cube.gl_type_size = 1;
    etc2_cube.gl_format = 0;
    // Compressed, so the device size comes from the dimensions and not from the length of the
    // file.
    etc2_cube.gl_internal_format = 0x9274; // ETC2 RGB8: 8 bytes a block of 4 x 4
    etc2_cube.gl_base_internal_format = 0x1907;
    etc2_cube.width = 64;
    etc2_cube.height = 64;
    etc2_cube.faces = 6;
    etc2_cube.mip_levels = 3;
    // Only the header is read: the levels need not be there.
    const bytes cube = write_ktx(etc2_cube);
    const auto cube_info = rak::read_ktx_info(cube.data(), cube.size());
    EXPECT_EQ(cube_info.width, 64u);
    EXPECT_EQ(cube_info.height, 64u);
    EXPECT_EQ(cube_info.faces, 6u);
    // Eight times the 2048 bytes of a 64 x 64 face's blocks, for each face
    // and level.
    EXPECT_EQ(cube_info.device_bytes, 6u * 4 * (64 * 64 + 32 * 32 + 16 * 16));

    const bytes plain = rak_test::write_ktx_2d(0x1908, 0x8058, 4, 2, filled(32));
    const auto plain_info = rak::read_ktx_info(plain.data(), plain.size());
    EXPECT_EQ(plain_info.width, 4u);
    EXPECT_EQ(plain_info.height, 2u);
    EXPECT_EQ(plain_info.faces, 1u);
    // For plain formats the result is the size of the whole file, header and size field included,
    // so it is slightly more than the 32 bytes of texels.
    EXPECT_EQ(plain_info.device_bytes, plain.size());

    const bytes shared_exponent = rak_test::write_ktx_2d(0x1907, 0x8C3D, 2, 2, filled(16));
    // Four bytes a texel become eight as half floats, and the doubling applies to the whole file's
    // size.
    EXPECT_EQ(rak::read_ktx_info(shared_exponent.data(), shared_exponent.size()).device_bytes,
        2 * shared_exponent.size());

    // A huge count of levels adds a texel a layer for each past the 33rd.
    ktx_description levels = etc2_cube;
    levels.width = 1;
    levels.height = 1;
    // Far more levels than a 1x1 texture can have. The sides stay at 1, so each level counts one
    // 4-byte texel for each of the 6 faces, 24000 bytes in all.
    levels.mip_levels = 1000;
    const bytes many = write_ktx(levels);
    EXPECT_EQ(rak::read_ktx_info(many.data(), many.size()).device_bytes, 1000u * 6 * 4);

    bytes big_endian = plain;
    // Together with the next line this reverses the four bytes of the endianness field.
    std::swap(big_endian[12], big_endian[15]);
    std::swap(big_endian[13], big_endian[14]);
    // Three bytes are shorter than the identifier, and 40 bytes end inside the 64-byte header.
    for (const auto& [file, refusal] : {std::pair{bytes{'K', 'T', 'X'}, "Bad KTX file"},
             std::pair{bytes(cube.begin(), cube.begin() + 40), "Bad KTX file"},
             std::pair{big_endian, "Big endian KTX file not supported"}}) {
        try {
            (void)rak::read_ktx_info(file.data(), file.size());
            // Reached only when nothing was thrown; without it, a file that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "read " << file.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), refusal);
        }
    }
}

} // namespace
