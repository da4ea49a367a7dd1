// The WebGPU reader of KTX files, seen through the resources that sample
// them: every layer and level lands where the shader looks for it, in the
// view dimension the file's kind asks for.

#include "wgpu_scene.hpp"

#include "../etc_blocks.hpp"
#include "../ktx_writer.hpp"

#include <zyk/rak/internal/etc_decoder.hpp>
#include <zyk/rak/wgpu/ktx.hpp>
#include <zyk/rak/wgpu/commands.hpp>
#include <zyk/rak/wgpu/resources.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace rak_wgpu {
namespace {

using namespace testing;
using ::testing::IsEmpty;
using rak_test::bytes;
using rak_test::ktx_description;
using rak_test::write_ktx;

// Flattens the colours into consecutive four-byte RGBA texels with no padding. Rows made this way
// are a multiple of four bytes long whatever their width, so they need none of the row padding
// that the R8 test below has to spell out.
bytes texels(std::initializer_list<std::array<std::uint8_t, 4>> colors)
{
    bytes out;
    for (const auto& c : colors) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Texture 0 is the file; texture 1 a 2 x 2 target the fragment shader
// samples it into.
struct ktx_scene {
    std::unique_ptr<gpu_resources> resources;

    // All the work happens in the constructor: the file is read while gpu_resources is built, so a
    // file that is refused throws from here and no scene exists. The target takes the size given,
    // and a test that compares texel by texel passes the file's own width and height.
    ktx_scene(const bytes& file, const std::string& fragment, std::uint32_t width = 2, std::uint32_t height = 2)
        : m_width(width)
        , m_height(height)
    {
        rak::fx_resources description;
        description.textures_.resize(2);
        description.textures_[0].data_ = file;
        description.passes_ = {pass(width, height, 1.f, {color_attachment(rak::attachment_format::rgba8, 1)})};
        description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
        description.drawables_ = {drawable(0, 6)};
        description.shaders_ = {shader("ktx", "position.vert", fragment, {sampler({0})})};
        auto& gpu = test_gpu::get();
        resources = std::make_unique<gpu_resources>(gpu.dev(), gpu.q(), 64, 64, description);
    }

    // The draw id is how a test picks what is sampled: the tests pass a mip level, a cube face or
    // an array layer through it. The target is read back as tightly packed rows of four bytes a
    // texel, so texel (x, y) starts at byte (y * width + x) * 4.
    std::vector<std::uint8_t> drawn(std::uint32_t draw_id)
    {
        auto& gpu = test_gpu::get();
        execute_commands(*resources, gpu.dev(), gpu.q(), nullptr, {begin(0), draw(0, 0, draw_id)}, 1);
        return read_texture(resources->texture_slots[1].texture.get(), m_width, m_height, 4);
    }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
};

TEST(WgpuKtx, EveryMipLevelOfA2dFileIsSampled)
{
    ktx_description d;
    d.width = 2;
    d.height = 2;
    d.mip_levels = 2;
    // Level 1 of a 2 x 2 image is 1 x 1, hence four texels and then one. Red against green shows
    // which level was read.
    d.levels = {{{texels({{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}})}, {}},
                {{texels({{0, 255, 0, 255}})}, {}}};
    ktx_scene scene(write_ktx(d), "sample_level.frag");
    EXPECT_EQ(scene.resources->view_dimensions[0], native::texture_view_dimension::d2);
    EXPECT_EQ(scene.resources->texture_slots[0].format, native::texture_format::rgba8unorm);
    EXPECT_EQ(native::api().wgpuTextureGetMipLevelCount(scene.resources->texture_slots[0].texture.get()), 2u);
    EXPECT_EQ(texel(scene.drawn(0), 2, 1, 1), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(texel(scene.drawn(1), 2, 1, 1), (std::vector<int>{0, 255, 0, 255}));
    // A picture can come out right although the library reported an error, so its messages are
    // checked as well.
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuKtx, CubeMapFacesAreSampledAsACube)
{
    ktx_description d;
    d.faces = 6;
    d.levels.resize(1);
    // Each face is one texel with a red of its own, 0 to 200 in steps of 40, so a swapped pair of
    // faces shows and the largest value still fits a byte.
    for (std::uint8_t f = 0; f < 6; ++f) {
        d.levels[0].faces.push_back(texels({{static_cast<std::uint8_t>(40 * f), 0, 0, 255}}));
    }
    ktx_scene scene(write_ktx(d), "sample_cube.frag");
    EXPECT_EQ(scene.resources->view_dimensions[0], native::texture_view_dimension::cube);
    for (std::uint32_t face = 0; face < 6; ++face) {
        EXPECT_EQ(texel(scene.drawn(face), 2, 0, 0)[0], static_cast<int>(40 * face)) << "face " << face;
    }
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuKtx, ArrayLayersAreSampledAsAnArray)
{
    ktx_description d;
    d.array_elements = 3;
    // The layers lie one after another in the data of a single face, one texel each: layer 2 is
    // the third texel, with red 10 * (2 + 1) = 30.
    d.levels = {{{texels({{10, 0, 0, 255}, {20, 0, 0, 255}, {30, 0, 0, 255}})}, {}}};
    ktx_scene scene(write_ktx(d), "sample_array.frag");
    EXPECT_EQ(scene.resources->view_dimensions[0], native::texture_view_dimension::d2_array);
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        EXPECT_EQ(texel(scene.drawn(layer), 2, 0, 0)[0], static_cast<int>(10 * (layer + 1))) << "layer " << layer;
    }
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuKtx, PaddedRowsOfNarrowTexelsAreSampledInPlace)
{
    // R8 rows of 3 texels are padded to 4 bytes in the file, as OpenGL
    // unpacks them.
    ktx_description d;
    d.gl_format = 0x1903;
    d.gl_internal_format = 0x8229;
    d.width = 3;
    d.height = 2;
    // The 0xEE bytes are padding and must never be drawn. A reader stepping 3 bytes a row instead
    // of 4 would put 0xEE at (0, 1), where 10 * (3 * 1 + 0 + 1) = 40 is expected.
    d.levels = {{{bytes{10, 20, 30, 0xEE, 40, 50, 60, 0xEE}}, {}}};
    ktx_scene scene(write_ktx(d), "sample_level.frag", 3, 2);
    const auto drawn = scene.drawn(0);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(texel(drawn, 3, x, y), (std::vector<int>{static_cast<int>(10 * (3 * y + x + 1)), 0, 0, 255}))
                << x << "," << y;
        }
    }
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuKtx, Etc2FilesAreDecodedIntoRgba8)
{
    // A 5 x 3 image takes two 4 x 4 blocks side by side, 16 bytes in all. Only the first column of
    // the right block is visible and the fourth row of both is cut off, so cropping is covered
    // too.
    const auto left = rak_test::differential_block(4, 1, 20, -2, 9, 0).all_indices(1).bytes();
    const auto right = rak_test::differential_block(31, 1, 2, 0, 7, 0).all_indices(3).bytes();
    bytes blocks(left.begin(), left.end());
    blocks.insert(blocks.end(), right.begin(), right.end());
    ktx_scene scene(rak_test::write_ktx_2d(0, 0x9274, 5, 3, blocks), "sample_level.frag", 5, 3);
    EXPECT_EQ(scene.resources->texture_slots[0].format, native::texture_format::rgba8unorm);
    bytes expected(5 * 3 * 4);
    // The expected picture comes from the block decoder itself, so this test covers the block
    // order, cropping and upload but not the decoder's arithmetic.
    decode_blocks(rak::decode_etc2_rgb8_block, 8, 5, 3, 4, blocks.data(), expected.data());
    EXPECT_EQ(scene.drawn(0), expected);
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuKtx, FileErrorsLeaveTheResourcesUnbuilt)
{
    // A zero format marks compressed data in a KTX file, so the second row ends in the compressed
    // error and the third, with a format set, in the uncompressed one.
    const std::pair<bytes, const char*> rows[] = {
        {bytes(12, 0xAB), "Bad KTX file"},
        {rak_test::write_ktx_2d(0, 0x9271, 4, 4, bytes(8)), "Unsupported compressed KTX format"},
        {rak_test::write_ktx_2d(0x1907, 0x8051, 1, 1, bytes(4)), "Unsupported texture format in KTX file"},
    };
    for (const auto& [file, message] : rows) {
        try {
            ktx_scene scene(file, "sample_level.frag");
            // Reached only when nothing was thrown; without it a file wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "built despite: " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

} // namespace
} // namespace rak_wgpu
