/*
 * Tests fx_gpu::create and the null device through the public interface. The first test feeds the
 * factory values it must refuse; the others drive a null device and check both what read_pixels
 * writes and where it stops, using guard bytes behind the frame.
 */
#include <zyk/rak/zyk_fx_gpu.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using zyk::rak::fx_gpu;

TEST(fx_gpu, refuses_unknown_gapi_types)
{
    const rak::fx_resources resources;
    // Stored values that name no device type.
    for (const std::int32_t gapi : {1, 3, 5, -1, 100}) {
        try {
            (void)fx_gpu::create(static_cast<zyk::rak::gapi_type>(gapi), 4, 4, resources);
            // ADD_FAILURE records the failure without leaving the test, so the remaining values
            // are still tried.
            ADD_FAILURE() << "gapi type " << gapi << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("At libs/rak/zyk/rak/zyk_fx_gpu:"));
            EXPECT_THAT(e.what(), testing::EndsWith(". Unsupported gapi type"));
        }
    }
}

TEST(fx_gpu, null_device_accepts_everything_and_reads_zeros)
{
    rak::fx_resources resources;
    resources.passes_.emplace_back();
    auto device = fx_gpu::create(zyk::rak::gapi_type::null, 3, 2, resources);
    ASSERT_NE(device, nullptr);

    const std::vector<std::uint8_t> pixels(64, 0xAB);
    device->set_native_texture(0, 7);
    device->update_texture(0, rak::attachment_format::rgba8, 2, 2, pixels.data());
    device->update_vertex_buffer(0, pixels.data());
    device->update_parameters(0, pixels.data());
    device->set_shader_texture(0, 0, 1);
    const std::vector<rak::render_command> commands = {{~0ull, rak::command_type::begin_pass, 0, 0, rak::no_index}};
    device->draw(commands, ~0ull, true);
    device->present_to_framebuffer(0, 3, 2);

    // The frame takes 3 * 2 * 4 = 24 bytes and 4 guard bytes follow. The 0x55 fill exposes both a
    // frame byte left unwritten and a write past the end.
    std::vector<std::uint8_t> out(3 * 2 * 4 + 4, 0x55);
    device->read_pixels(out.data());
    EXPECT_THAT(std::vector(out.begin(), out.end() - 4), testing::Each(0));
    EXPECT_THAT(std::vector(out.end() - 4, out.end()), testing::Each(0x55)) << "wrote past the frame";

    device->resize(5, 4);
    // 5 * 4 * 4 = 80 bytes: a device still using the old size would clear just the first 24.
    std::vector<std::uint8_t> larger(5 * 4 * 4 + 4, 0x55);
    device->draw_and_read_pixels(commands, ~0ull, larger.data());
    EXPECT_THAT(std::vector(larger.begin(), larger.end() - 4), testing::Each(0));
    EXPECT_THAT(std::vector(larger.end() - 4, larger.end()), testing::Each(0x55));

    device->resize(1, 1);
    // A 1 x 1 frame is 4 bytes, so the second half must keep its fill.
    std::vector<std::uint8_t> smaller(8, 0x55);
    device->read_pixels(smaller.data());
    EXPECT_THAT(smaller, testing::ElementsAre(0, 0, 0, 0, 0x55, 0x55, 0x55, 0x55));
}

TEST(fx_gpu, null_device_of_empty_size_writes_nothing)
{
    auto device = fx_gpu::create(zyk::rak::gapi_type::null, 0, 7, rak::fx_resources{});
    // 0 x 7 pixels are 0 bytes, so even the first byte must survive.
    std::uint8_t guard = 0x55;
    device->read_pixels(&guard);
    EXPECT_EQ(guard, 0x55);
}

} // namespace
