// The OpenGL KTX reader on a real context, and the software ETC2/EAC decoders
// against the driver's own decoding of the same blocks (uploaded compressed
// through the reader, read back decompressed).

#include "etc_blocks.hpp"
#include "ktx_writer.hpp"

#include <zyk/rak/internal/etc_decoder.hpp>
#include <zyk/rak/gl/ktx.hpp>
#include <zyk/rak/wgpu/ktx.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace zyk::gl;
using rak_test::bytes;
using rak_test::etc_block;
using rak_test::ktx_description;
using rak_test::write_ktx;

// Fixture for the tests that need a real context. It holds one texture at a time: load() replaces
// it, read() and parameter() query it through its binding, and TearDown() deletes it. TearDown()
// also reads the OpenGL error flag, so a test fails if one of its calls left an error behind, even
// when its own checks pass.
class ktx_gl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context has to be current before load_gl() and the first GL call below it.
        zyk::testing::gl_context::current();
        ASSERT_EQ(load_gl(), 1);
        // With OpenGL's default pack alignment of 4, read() would get padded rows. A 3x3 R8 face
        // would then span 4 + 4 + 3 = 11 bytes and overrun the 9-byte buffer the cube-map test
        // asks for.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }

    void TearDown() override
    {
        // Puts OpenGL's default back, so that the setting does not stay in the context after the
        // test.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glDeleteTextures(1, &m_texture.name);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Deletes the previous texture before loading, so one test can load several files in a row.
    // References returned earlier refer to the same member and show the new texture afterwards.
    const rak_gl::ktx_texture& load(const bytes& file, GLenum min_filter = GL_NEAREST, GLenum mag_filter = GL_NEAREST,
                                    GLenum wrap = GL_CLAMP_TO_EDGE)
    {
        glDeleteTextures(1, &m_texture.name);
        // Cleared before the load: if load_ktx throws, no deleted name stays behind for the next
        // load() or TearDown() to delete again.
        m_texture = {};
        // load_ktx takes the magnification filter before the minification filter, the reverse of
        // this method's order. Both are GLenum, so the compiler would not notice a swap.
        rak_gl::load_ktx(m_texture, file.data(), file.size(), mag_filter, min_filter, wrap, wrap, wrap);
        return m_texture;
    }

    // Reads one whole level of the texture bound to `target`, relying on load_ktx leaving its
    // texture bound. Compressed levels come back decompressed by the driver. glGetTexImage is not
    // told the buffer's size, so `size` must cover the whole level in the given format and type.
    bytes read(GLenum target, GLint level, GLenum format, GLenum type, std::size_t size)
    {
        // The 0xCD fill makes bytes that OpenGL did not write stand out in a comparison, as they
        // would not with zeros.
        bytes out(size, 0xCD);
        glGetTexImage(target, level, format, type, out.data());
        return out;
    }

    // Also depends on the texture still being bound to its target. If the query fails, the result
    // stays 0 and TearDown() reports the error.
    GLint parameter(GLenum name)
    {
        GLint value = 0;
        glGetTexParameteriv(m_texture.target, name, &value);
        return value;
    }

    rak_gl::ktx_texture m_texture;
};

// Test bytes in steps of 7, wrapping at 256: filled(32, 1) runs 1, 8, 15 and so on up to 218.
// Neighbouring bytes differ, so data uploaded at a wrong offset does not compare equal.
bytes filled(std::size_t n, std::uint8_t first)
{
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i * 7);
    }
    return out;
}

// --- ETC2 and EAC against the driver ---------------------------------------

// EAC decoders with their 16-bit output as bytes, for the block walker.
bool r11_as_bytes(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags, std::uint8_t* out)
{
    std::uint16_t values[16];
    const bool ok = rak::decode_eac_r11_block(block, modes, flags, values);
    // Copied in the host's byte order, which is also how glGetTexImage returns GL_UNSIGNED_SHORT,
    // so the two can be compared byte by byte. `out` needs 32 bytes.
    std::memcpy(out, values, sizeof values);
    return ok;
}

bool rg11_as_bytes(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags, std::uint8_t* out)
{
    // 16 texels of two channels, so `out` needs 64 bytes.
    std::uint16_t values[32];
    const bool ok = rak::decode_eac_rg11_block(block, modes, flags, values);
    std::memcpy(out, values, sizeof values);
    return ok;
}

// One row of the comparison: the format the file declares, the software decoder for it, and how to
// read the driver's result so that both sides have the same layout.
struct etc_format {
    const char* name;
    // Also seeds the generator in test_blocks, so a format gets the same blocks in each run.
    std::uint32_t gl_internal_format;
    std::size_t block_size;
    rak_wgpu::block_decoder decoder;
    GLenum read_format;
    GLenum read_type;
    // Has to match both the decoder's output and read_format with read_type: GL_RG of unsigned
    // shorts is 2 x 2 = 4 bytes.
    std::size_t texel_bytes;
};

// The coverage test below picks rows 0, 2 and 6 by index, so new rows belong at the end. The sRGB
// rows share the decoders of the linear ones because glGetTexImage returns the stored values
// without converting them to linear.
const etc_format etc_formats[] = {
    {"ETC2 RGB8", 0x9274, 8, rak::decode_etc2_rgb8_block, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"ETC2 sRGB8", 0x9275, 8, rak::decode_etc2_rgb8_block, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"ETC2 RGB8 punch-through", 0x9276, 8, rak::decode_etc2_punchthrough_block, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"ETC2 sRGB8 punch-through", 0x9277, 8, rak::decode_etc2_punchthrough_block, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"ETC2 RGBA8", 0x9278, 16, rak::decode_etc2_rgba8_block, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"ETC2 sRGB8 alpha8", 0x9279, 16, rak::decode_etc2_rgba8_block, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"EAC R11", 0x9270, 8, r11_as_bytes, GL_RED, GL_UNSIGNED_SHORT, 2},
    {"EAC RG11", 0x9272, 16, rg11_as_bytes, GL_RG, GL_UNSIGNED_SHORT, 4},
};

// Reads eight bytes with the first as the most significant, the order in which ETC block bits are
// numbered; used to print a failing block.
std::uint64_t word_of(const std::uint8_t* p)
{
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) {
        w = w << 8 | p[i];
    }
    return w;
}

// Writes exactly eight bytes, so a 16-byte block takes two calls, one for each half.
void put_word(std::uint8_t* p, const etc_block& block)
{
    const auto b = block.bytes();
    std::memcpy(p, b.data(), 8);
}

// Blocks that every mode and corner case shows up in: random blocks, the
// first of them replaced by crafted ones.
bytes test_blocks(const etc_format& format, std::size_t count)
{
    // The fixed seed makes failures repeatable. It also means that the coverage test, which asks
    // for the same format and count, examines the very blocks the driver comparison uses.
    std::mt19937_64 random(format.gl_internal_format);
    bytes blocks(count * format.block_size);
    for (std::size_t i = 0; i < blocks.size(); i += 8) {
        put_word(blocks.data() + i, etc_block{}.set(0, 64, random()));
    }
    const bool eac_only = format.gl_internal_format == 0x9270 || format.gl_internal_format == 0x9272;
    // An RGBA8 block holds its alpha in the first eight bytes and its colour in the last eight, so
    // crafted colour words go to offset 8 there. EAC RG11 also has 16 bytes, but no colour half.
    const std::size_t colour = format.block_size == 16 && !eac_only ? 8 : 0;
    const bool punchthrough = format.decoder == rak::decode_etc2_punchthrough_block;
    std::size_t next = 0;
    // Overwrites one half of block `next` and moves on a whole block, leaving the other half
    // random. Nothing checks `next` against `count`: the punch-through formats place 9 x 3 = 27
    // blocks, RGBA8 places 9 + 4 = 13.
    const auto put = [&](const etc_block& block, std::size_t offset) {
        put_word(blocks.data() + next * format.block_size + offset, block);
        ++next;
    };
    if (!eac_only) {
        // Outside individual mode, a base colour plus its delta that leaves 0 to 31 selects the
        // mode: red gives T (31 + 1 = 32), then green H (0 - 1 = -1), then blue planar (30 + 3 =
        // 33). The first differential block stays in range with 9, 22 and 8.
        const etc_block colour_blocks[] = {
            etc_block{}.set(0, 64, random()).set(33, 1, 0),                                       // individual
            rak_test::differential_block(12, -3, 20, 2, 7, 1).set(0, 32, random()),              // differential
            rak_test::differential_block(31, 1, 31, 2, 0, -4).set(0, 32, random()),              // T
            rak_test::differential_block(1, -2, 9, 0, 17, 0).set(0, 32, random()),               // T
            rak_test::differential_block(17, 0, 0, -1, 31, 3).set(0, 32, random()),              // H
            rak_test::differential_block(17, 0, 0, -1, 31, 3).set(59, 4, 0).set(43, 4, 15),      // H, base order
            // H with two equal base colours (8, 7, 4): the tie sets the
            // distance's low bit.
            etc_block{}.set(33, 1, 1).set(59, 4, 8).set(56, 3, 3).set(52, 4, 0b1111).set(47, 3, 0b100)
                .set(43, 4, 8).set(39, 4, 7).set(35, 4, 4).set(34, 1, 1).set(0, 32, random()),
            rak_test::differential_block(16, 0, 16, 0, 30, 3).set(0, 32, random()),              // planar
            rak_test::differential_block(5, 1, 30, 1, 1, -3).set(0, 32, ~std::uint64_t{0} >> 32), // planar
        };
        for (const auto& b : colour_blocks) {
            put(b, colour);
            if (punchthrough) {
                // In punch-through formats bit 33 is the opaque flag instead of the
                // individual/differential choice. With it cleared, index 2 means a transparent
                // texel except in planar blocks, so this variant yields fully transparent blocks.
                put(etc_block(b).set(33, 1, 0).all_indices(2), colour);
                put(etc_block(b).set(33, 1, 0), colour);
            }
        }
    }
    if (format.block_size == 16 || eac_only) {
        // Bits 56 to 63 are the base, 52 to 55 the multiplier, 48 to 51 the modifier table. The
        // first two blocks force the clamps: as 8-bit alpha, 255 + 15 x 14 = 465 goes down to 255
        // and 0 - 15 x 15 = -225 goes up to 0. The third has multiplier 0, which the 11-bit
        // formats treat specially.
        const etc_block eac_blocks[] = {
            etc_block{}.set(56, 8, 255).set(52, 4, 15).set(0, 48, random()).all_eac_indices(7),
            etc_block{}.set(56, 8, 0).set(52, 4, 15).all_eac_indices(3),
            etc_block{}.set(56, 8, 128).set(52, 4, 0).set(0, 52, random()),
            etc_block{}.set(56, 8, 250).set(52, 4, 9).set(0, 52, random()),
        };
        for (const auto& b : eac_blocks) {
            put(b, 0);
        }
    }
    return blocks;
}

class etc_against_driver : public ktx_gl {
protected:
    // Uploads the start of `blocks` as an image of the given size and compares the driver's texels
    // with the software decoder's. `blocks` must hold at least the blocks that size needs.
    void compare(const etc_format& format, std::uint32_t width, std::uint32_t height, const bytes& blocks)
    {
        SCOPED_TRACE(::testing::Message() << format.name << " " << width << "x" << height);
        // Partial blocks count as whole ones: 5x3 with 8-byte blocks takes 2 x 1 x 8 = 16 bytes.
        // The file gets just these, so small sizes use the crafted blocks at the front.
        const std::size_t needed = ((width + 3) / 4) * ((height + 3) / 4) * format.block_size;
        const bytes source(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(needed));
        load(rak_test::write_ktx_2d(0, format.gl_internal_format, width, height, source));
        const bytes driver = read(GL_TEXTURE_2D, 0, format.read_format, format.read_type,
                                  std::size_t{width} * height * format.texel_bytes);
        bytes ours(driver.size());
        // Writes tightly packed rows, which match the driver's only because of the pack alignment
        // of 1 set in SetUp().
        rak_wgpu::decode_blocks(format.decoder, format.block_size, width, height, format.texel_bytes, source.data(),
                                ours.data());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] != driver[i]) {
                // Traces a byte back to its block. In a 5x3 RGBA image, byte 18 is byte 2 of texel
                // 4, at x 4 and y 0, which lies in block 0 x 2 + 4 / 4 = 1.
                const std::size_t texel = i / format.texel_bytes;
                const std::size_t x = texel % width;
                const std::size_t y = texel / width;
                const std::size_t block = (y / 4) * ((width + 3) / 4) + x / 4;
                ADD_FAILURE() << "texel " << x << "," << y << " byte " << i % format.texel_bytes << ": ours "
                              << int(ours[i]) << ", driver " << int(driver[i]) << "; block " << std::hex
                              << word_of(source.data() + block * format.block_size) << " "
                              << (format.block_size == 16 ? word_of(source.data() + block * format.block_size + 8)
                                                          : 0);
                // Stops at the first difference, since one wrong block would otherwise report up
                // to 64 bytes.
                return;
            }
        }
    }
};

TEST_F(etc_against_driver, every_mode_decodes_like_the_driver)
{
    for (const auto& format : etc_formats) {
        // 32 x 32 blocks are exactly what the 128x128 image takes; the smaller sizes reuse the
        // first few.
        const bytes blocks = test_blocks(format, 32 * 32);
        compare(format, 128, 128, blocks);
        // Partial blocks: 2 x 1 blocks for 5x3, one whole block for 1x1.
        compare(format, 5, 3, blocks);
        compare(format, 1, 1, blocks);
        compare(format, 6, 7, blocks);
    }
}

TEST(etc_test_blocks, cover_every_mode_transparency_and_clamping)
{
    // The comparison above is only as good as its blocks: every colour mode
    // appears in them, punch-through blocks have transparent texels and EAC
    // values reach both clamps.
    namespace mode = rak::etc_mode;
    const auto& rgb8 = etc_formats[0];
    const bytes blocks = test_blocks(rgb8, 32 * 32);
    std::uint8_t out[64];
    for (const std::uint32_t m : {mode::individual, mode::differential, mode::t, mode::h, mode::planar}) {
        int count = 0;
        for (std::size_t i = 0; i < blocks.size(); i += 8) {
            // The count relies on the decoder returning true only for a block whose mode is in the
            // mask `m`.
            count += rak::decode_etc2_rgb8_block(blocks.data() + i, m, 0, out) ? 1 : 0;
        }
        // The crafted blocks give at most three of a mode, so the random ones must supply the
        // rest.
        EXPECT_GE(count, 10) << "mode " << m;
    }

    const bytes pt = test_blocks(etc_formats[2], 32 * 32);
    int transparent = 0;
    for (std::size_t i = 0; i < pt.size(); i += 8) {
        rak::decode_etc2_punchthrough_block(pt.data() + i, mode::all, 0, out);
        for (int t = 0; t < 16; ++t) {
            transparent += out[t * 4 + 3] == 0 ? 1 : 0;
        }
    }
    // 16 transparent texels equal one fully transparent block.
    EXPECT_GE(transparent, 16);

    const bytes r11 = test_blocks(etc_formats[6], 32 * 32);
    int low = 0;
    int high = 0;
    std::uint16_t values[16];
    for (std::size_t i = 0; i < r11.size(); i += 8) {
        rak::decode_eac_r11_block(r11.data() + i, mode::all, 0, values);
        for (const auto v : values) {
            low += v == 0 ? 1 : 0;
            high += v == 65535 ? 1 : 0;
        }
    }
    // The two crafted clamping blocks alone give 16 texels at each end of the range.
    EXPECT_GE(low, 16);
    EXPECT_GE(high, 16);
}

// --- The OpenGL reader -------------------------------------------------------

TEST_F(ktx_gl, uploads_every_level_of_a_2d_texture)
{
    ktx_description d;
    d.width = 4;
    d.height = 2;
    d.mip_levels = 3;
    // The levels are 4x2, 2x1 and 1x1 texels of four bytes: 32, 8 and 4 bytes.
    d.levels = {{{filled(32, 1)}, {}}, {{filled(8, 2)}, {}}, {{filled(4, 3)}, {}}};
    const auto& texture = load(write_ktx(d));
    EXPECT_EQ(texture.target, static_cast<std::uint32_t>(GL_TEXTURE_2D));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // load_ktx must leave its texture bound; the reads below and the fixture's queries depend on
    // it.
    EXPECT_EQ(static_cast<GLuint>(bound), texture.name);
    EXPECT_EQ(read(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, 32), filled(32, 1));
    EXPECT_EQ(read(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, 8), filled(8, 2));
    EXPECT_EQ(read(GL_TEXTURE_2D, 2, GL_RGBA, GL_UNSIGNED_BYTE, 4), filled(4, 3));
    EXPECT_EQ(parameter(GL_TEXTURE_IMMUTABLE_FORMAT), GL_TRUE);
    EXPECT_EQ(parameter(GL_TEXTURE_BASE_LEVEL), 0);
    // The last level is the count less one, 3 - 1 = 2.
    EXPECT_EQ(parameter(GL_TEXTURE_MAX_LEVEL), 2);
}

TEST_F(ktx_gl, uploads_cube_maps_3d_textures_and_2d_arrays)
{
    // Cube map of R8 3x3 faces, each padded to 12 bytes in the file.
    ktx_description cube;
    cube.gl_format = GL_RED;
    cube.gl_internal_format = GL_R8;
    cube.width = 3;
    cube.height = 3;
    cube.faces = 6;
    cube.levels = {{{}, {}}};
    for (int f = 0; f < 6; ++f) {
        cube.levels[0].faces.push_back(filled(12, static_cast<std::uint8_t>(40 * f)));
    }
    cube.levels[0].image_size = 12; // rows padded to 4, as OpenGL unpacks them
    load(write_ktx(cube));
    EXPECT_EQ(m_texture.target, static_cast<std::uint32_t>(GL_TEXTURE_CUBE_MAP));
    for (int f = 0; f < 6; ++f) {
        bytes expected;
        const bytes face = filled(12, static_cast<std::uint8_t>(40 * f));
        for (int row = 0; row < 3; ++row) {
            // Takes bytes 0 to 2, 4 to 6 and 8 to 10 of the face: the fourth byte of a row is file
            // padding and must not reach the texture.
            expected.insert(expected.end(), face.begin() + row * 4, face.begin() + row * 4 + 3);
        }
        EXPECT_EQ(read(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RED, GL_UNSIGNED_BYTE, 9),
                  expected)
            << "face " << f;
    }

    ktx_description volume;
    volume.width = 2;
    volume.height = 2;
    volume.depth = 3;
    volume.mip_levels = 2;
    // Depth halves with the other sides: 2x2x3 texels are 48 bytes, then 1x1x1 is 4.
    volume.levels = {{{filled(48, 5)}, {}}, {{filled(4, 9)}, {}}};
    load(write_ktx(volume));
    EXPECT_EQ(m_texture.target, static_cast<std::uint32_t>(GL_TEXTURE_3D));
    EXPECT_EQ(read(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, 48), filled(48, 5));
    EXPECT_EQ(read(GL_TEXTURE_3D, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4), filled(4, 9));

    ktx_description array;
    array.width = 2;
    array.height = 1;
    array.array_elements = 3;
    array.levels = {{{filled(24, 11)}, {}}};
    load(write_ktx(array));
    EXPECT_EQ(m_texture.target, static_cast<std::uint32_t>(GL_TEXTURE_2D_ARRAY));
    EXPECT_EQ(read(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, 24), filled(24, 11));
}

TEST_F(ktx_gl, reduces_filters_to_what_the_file_can_sample)
{
    // The filters asked for, and those the texture should have after loading.
    struct filter_case {
        const char* name;
        std::uint32_t width, height, faces, levels;
        GLenum min_asked, mag_asked;
        GLint min, mag;
    };
    const filter_case cases[] = {
        {"one level, linear", 2, 2, 1, 1, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_LINEAR, GL_LINEAR},
        {"one level, nearest", 2, 2, 1, 1, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, GL_NEAREST, GL_LINEAR},
        {"two levels keep mipmapping", 2, 2, 1, 2, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST,
         GL_LINEAR},
        {"1x1 samples nearest", 1, 1, 1, 1, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_NEAREST, GL_NEAREST},
        {"cube map blends levels", 2, 2, 6, 2, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR,
         GL_LINEAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ktx_description d;
        d.width = c.width;
        d.height = c.height;
        d.faces = c.faces;
        d.mip_levels = c.levels;
        std::uint32_t w = c.width;
        for (std::uint32_t l = 0; l < c.levels; ++l, w = std::max(w / 2, 1u)) {
            // Sizes a face as w x w, which holds because all cases are square.
            d.levels.push_back({std::vector<bytes>(c.faces, filled(w * w * 4, 0)), {}});
        }
        // Mirrored repeat differs from OpenGL's default of GL_REPEAT, so a wrap mode that was not
        // set shows up.
        load(write_ktx(d), c.min_asked, c.mag_asked, GL_MIRRORED_REPEAT);
        EXPECT_EQ(parameter(GL_TEXTURE_MIN_FILTER), c.min);
        EXPECT_EQ(parameter(GL_TEXTURE_MAG_FILTER), c.mag);
        EXPECT_EQ(parameter(GL_TEXTURE_WRAP_S), GL_MIRRORED_REPEAT);
        EXPECT_EQ(parameter(GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
        // The third coordinate is set only where it exists.
        EXPECT_EQ(parameter(GL_TEXTURE_WRAP_R), c.faces == 6 ? GL_MIRRORED_REPEAT : GL_REPEAT);
    }
}

TEST_F(ktx_gl, refusals_create_nothing)
{
    GLuint other = 0;
    glGenTextures(1, &other);
    // A texture bound beforehand reveals a refused load that changes the binding.
    glBindTexture(GL_TEXTURE_2D, other);

    ktx_description one_d;
    one_d.height = 0;
    one_d.width = 4;
    one_d.levels = {{{filled(16, 0)}, {}}};
    ktx_description cube_array;
    cube_array.faces = 6;
    cube_array.array_elements = 1;
    cube_array.levels = {{{filled(24, 0)}, {}}};
    ktx_description short_data;
    short_data.width = 64;
    short_data.height = 64;
    short_data.levels = {{{filled(64, 0)}, {}}};
    // Declares 4096x4096 ETC2 and holds one block.
    const bytes big_etc2 = rak_test::write_ktx_2d(0, GL_COMPRESSED_RGB8_ETC2, 4096, 4096, filled(8, 0));

    for (const auto& [file, message] : {std::pair{write_ktx(one_d), "1D KTX unsupported"},
                                        std::pair{write_ktx(cube_array), "Cubemap array KTX unsupported"},
                                        std::pair{write_ktx(short_data), "Bad KTX file"},
                                        std::pair{big_etc2, "Bad KTX file"}}) {
        SCOPED_TRACE(message);
        // Arbitrary marks, not real textures: a refused load must leave both fields as they were.
        // load_ktx is called directly because load() would reset its own texture first.
        rak_gl::ktx_texture out{7, 8};
        EXPECT_THAT([&] { rak_gl::load_ktx(out, file.data(), file.size(), GL_LINEAR, GL_LINEAR, GL_REPEAT,
                                           GL_REPEAT, GL_REPEAT); },
                    ::testing::ThrowsMessage<std::runtime_error>(message));
        EXPECT_EQ(out.target, 7u);
        EXPECT_EQ(out.name, 8u);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), other);
    }
    // The fixture deletes only m_texture, so this texture has to be deleted here.
    glDeleteTextures(1, &other);
}

TEST_F(ktx_gl, checks_uploads_under_the_context_unpack_state)
{
    ktx_description d;
    d.width = 4;
    d.height = 4;
    d.levels = {{{filled(64, 0)}, {}}};
    const bytes file = write_ktx(d);
    // Rows now start 64 x 4 = 256 bytes apart, so OpenGL would read 3 x 256 + 16 = 784 bytes for a
    // level that has 64.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 64);
    EXPECT_THAT([&] { load(file); }, ::testing::ThrowsMessage<std::runtime_error>("Bad KTX file"));
    // Needed for the second load to succeed and to keep the setting out of later tests. The check
    // above is an EXPECT, so this line runs even if it fails.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    EXPECT_NO_THROW(load(file));
}

} // namespace
