// The KTX files the scene writes, read by the WebGPU back end's reader: the
// rows it hands to queue writes are the pixels converted, and the library
// takes the texture without complaint.

#include "../ktx_test_support.hpp"

#include <wgpu_test_support.hpp>

#include <zyk/rak/wgpu/ktx.hpp>

#include <gmock/gmock.h>

namespace {

using ::testing::IsEmpty;
using rak_wgpu::testing::take_library_messages;
using rak_wgpu::testing::test_gpu;

// The tightly packed pixels of every layer of level 0, in layer order.
std::vector<std::uint8_t> level_zero(rak_wgpu::ktx_texture_reader& reader)
{
    std::vector<std::uint8_t> pixels;
    const std::size_t texel = reader.desc().bytes_per_texel;
    reader.for_each_layer([&](const rak_wgpu::ktx_layer_data& layer) {
        if (layer.level != 0) {
            return;
        }
        for (std::uint32_t row = 0; row < layer.height * layer.depth; ++row) {
            const std::uint8_t* begin = layer.data + std::size_t{row} * layer.bytes_per_row;
            pixels.insert(pixels.end(), begin, begin + layer.width * texel);
        }
    });
    return pixels;
}

TEST(ktx_readers_wgpu, converted_files_give_back_their_pixels)
{
    for (const auto& c : zyk::ktx_test::reader_cases()) {
        SCOPED_TRACE(c.name);
        const auto file = zyk::convert_to_ktx(c.pixels.data(), c.pixels.size(), c.meta);
        rak_wgpu::ktx_texture_reader reader(file.data(), file.size());
        const auto& desc = reader.desc();
        EXPECT_EQ(desc.width, c.meta.width);
        EXPECT_EQ(desc.height, c.meta.height);
        EXPECT_EQ(desc.array_layer_count, c.meta.depth > 1 ? 1 : c.images());
        EXPECT_EQ(desc.bytes_per_texel, zyk::ktx_bytes_per_pixel(c.meta.pixel_format));
        EXPECT_EQ(level_zero(reader), c.pixels);
    }
}

TEST(ktx_readers_wgpu, the_library_takes_every_converted_file)
{
    auto& gpu = test_gpu::get();
    (void)take_library_messages();
    for (const auto& c : zyk::ktx_test::reader_cases()) {
        SCOPED_TRACE(c.name);
        const auto file = zyk::convert_to_ktx(c.pixels.data(), c.pixels.size(), c.meta);
        const auto result = rak_wgpu::load_ktx(gpu.dev(), gpu.q(), file.data(), file.size());
        EXPECT_TRUE(result.texture.get() != nullptr);
        EXPECT_TRUE(result.view.get() != nullptr);
        rak_wgpu::wgpu_device_poll(gpu.dev(), true);
        EXPECT_THAT(take_library_messages(), IsEmpty());
    }
}

} // namespace
