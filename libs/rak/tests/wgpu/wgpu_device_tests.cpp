// The WebGPU device: construction over the shared adapter and device, the
// surface and its configuration, resizing, drawing, presenting and reading
// the frame back.

#include "../known_picture.hpp"
#include "wgpu_scene.hpp"
#include "wgpu_window.hpp"

#include <zyk/rak/wgpu/device.hpp>
#include <zyk/rak/zyk_fx_gpu.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/wait.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace rak_wgpu {
namespace {

using namespace testing;
using ::testing::IsEmpty;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

constexpr zyk::rak::gapi_type gapi_wgpu = zyk::rak::gapi_type::wgpu;

// One pass into the frame (the main draw texture) filled with the colour
// of the parameter.
rak::fx_resources solid_frame()
{
    rak::fx_resources description;
    description.passes_ = {pass(0, 0, 1.f, {color_attachment(rak::attachment_format::swapchain, rak::no_index)})};
    description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
    description.drawables_ = {drawable(0, 6)};
    description.shaders_ = {shader("solid", "position.vert", "uniform_color.frag")};
    description.parameters_ = {{"u_color", rak::parameter_type::vec4}};
    return description;
}

const std::vector<rak::render_command> solid_commands{begin(0), draw(0, 0, 0)};

void set_color(fx_gpu& device, std::array<float, 4> rgba)
{
    device.update_parameters(0, reinterpret_cast<const std::uint8_t*>(rgba.data()));
}

std::vector<std::uint8_t> read(fx_gpu& device)
{
    std::vector<std::uint8_t> pixels(std::size_t{device.width()} * device.height() * 4);
    device.read_pixels(pixels.data());
    return pixels;
}

bool all_texels_are(const std::vector<std::uint8_t>& pixels, std::vector<int> rgba)
{
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        if (std::vector<int>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]} != rgba) {
            return false;
        }
    }
    return true;
}

// What the window shows once `accept` takes it, or after a generous bound: a
// loaded X server may take a while to show a presented frame.
template<typename Accept>
std::vector<std::uint8_t> shown_once(const test_window& window, Accept accept)
{
    std::vector<std::uint8_t> shown;
    zyk::testing::wait_until([&] {
        shown = window.screenshot();
        return accept(shown);
    }, zyk::testing::condition_bound, std::chrono::milliseconds(20));
    return shown;
}

// The same description, drawn by the OpenGL back end and by this one, gives
// the same picture.
TEST(WgpuDevice, RendersTheKnownPictureAsTheOpenGLBackEndDoes)
{
    // The OpenGL picture is drawn on a thread of its own: the WebGPU library
    // leaves its EGL context current on a thread that made a device for a
    // window, and on such a thread the GL dispatch refuses to make a GLX
    // context current (BadAccess), as after an earlier test of the program.
    std::vector<std::uint8_t> gl_image(8 * 4 * 4);
    std::thread([&] {
        auto& context = zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
        auto gl_device = zyk::rak::fx_gpu::create(
            zyk::rak::gapi_type::opengl, 8, 4, rak_test::known_picture(rak_test::gl_known_picture_shaders()));
        rak_test::feed_known_picture(*gl_device);
        gl_device->draw_and_read_pixels(rak_test::known_picture_commands(), ~0ull, gl_image.data());
        gl_device.reset();
        context.release();
    }).join();

    test_window window(8, 4);
    const rak_test::known_picture_shaders spirv{spirv_bytes("known_mesh.vert"), spirv_bytes("known_mesh.frag"),
                                                spirv_bytes("known_compose.vert"), spirv_bytes("known_compose.frag")};
    auto device = zyk::rak::fx_gpu::create(
        gapi_wgpu, 8, 4, rak_test::known_picture(spirv, rak::attachment_format::swapchain), window.handle());
    rak_test::feed_known_picture(*device);
    std::vector<std::uint8_t> image(8 * 4 * 4);
    device->draw_and_read_pixels(rak_test::known_picture_commands(), ~0ull, image.data());

    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            const auto expected = rak_test::known_picture_texel(x, y);
            for (std::uint32_t c = 0; c < 4; ++c) {
                const std::size_t i = (std::size_t{y} * 8 + x) * 4 + c;
                EXPECT_NEAR(image[i], gl_image[i], 2) << "at " << x << "," << y << " channel " << c;
                EXPECT_NEAR(image[i], expected[c], 2) << "at " << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST(WgpuDevice, NeedsARenderSurfaceAndRefusesNativeTextures)
{
    const auto description = solid_frame();
    EXPECT_EQ(without_line(message_of<std::logic_error>(
                  [&] { (void)zyk::rak::fx_gpu::create(gapi_wgpu, 4, 4, description, nullptr); })),
              located("libs/rak/private/zyk/rak/wgpu/device",
                      "need to set render surface before using.: render_surface != nullptr"));

    test_window window(4, 4);
    auto device = zyk::rak::fx_gpu::create(gapi_wgpu, 4, 4, description, window.handle());
    EXPECT_EQ(without_line(message_of<std::logic_error>([&] { device->set_native_texture(0, 7); })),
              located("libs/rak/private/zyk/rak/wgpu/device",
                      "cannot use native handlers with webgpu backend: false"));
    device->present_to_framebuffer(0, 4, 4); // nothing to do here
}

// The library's desktop OpenGL back end renders off-screen but shows nothing
// in a window: a device for a window never falls back to it.
TEST(WgpuDevice, AWindowWithoutOpenGLESGetsAClearErrorRatherThanAnAdapterThatShowsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // OpenGL ES older than the library needs: only desktop OpenGL
            // remains.
            ::setenv("MESA_GLES_VERSION_OVERRIDE", "3.0", 1);
            try {
                if (wgpu_adapter_describe(wgpu_request_adapter(nullptr).get()).backend !=
                    native::backend_type::opengl) {
                    std::_Exit(4);
                }
                test_window window(4, 4);
                fx_gpu device(4, 4, solid_frame(), window.handle());
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3),
        "libs/rak/private/zyk/rak/wgpu/library:[0-9]+\\. No WebGPU adapter is available \\(OpenGL ES over EGL was "
        "tried for a window\\)");
}

TEST(WgpuDevice, DevicesShareTheAdapterAndDeviceAndEachWindowItsSurface)
{
    test_window first(4, 4);
    test_window second(4, 4);
    const auto description = solid_frame();
    fx_gpu a(4, 4, description, first.handle());
    fx_gpu b(4, 4, description, first.handle());
    fx_gpu c(4, 4, description, second.handle());
    EXPECT_EQ(a.surface(), b.surface());
    EXPECT_NE(a.surface(), c.surface());
    EXPECT_EQ(a.device(), b.device());
    EXPECT_EQ(a.device(), c.device());
    // Each draws its own frame.
    set_color(a, {1.f, 0.f, 0.f, 1.f});
    set_color(c, {0.f, 0.f, 1.f, 1.f});
    a.draw(solid_commands, 1, false);
    c.draw(solid_commands, 1, false);
    EXPECT_TRUE(all_texels_are(read(a), {255, 0, 0, 255}));
    EXPECT_TRUE(all_texels_are(read(c), {0, 0, 255, 255}));
}

TEST(WgpuDevice, ResizeKeepsTheSameSizeAndRenewsOnANewOne)
{
    test_window window(16, 16);
    fx_gpu device(16, 16, solid_frame(), window.handle());
    set_color(device, {0.f, 1.f, 0.f, 1.f});
    device.draw(solid_commands, 1, false);
    (void)read(device);
    const auto texture = device.main_draw_texture();
    const auto pipeline = device.present_pipeline();
    const auto buffer = device.read_back_buffer();
    ASSERT_TRUE(buffer);

    device.resize(16, 16);
    EXPECT_EQ(device.main_draw_texture(), texture);
    EXPECT_EQ(device.present_pipeline(), pipeline);
    EXPECT_EQ(device.read_back_buffer(), buffer);

    device.resize(0, 0);
    EXPECT_EQ(device.width(), 1u);
    EXPECT_EQ(device.height(), 1u);
    EXPECT_EQ(native::api().wgpuTextureGetWidth(device.main_draw_texture()), 1u);
    EXPECT_FALSE(device.read_back_buffer()) << "a new size drops the read-back buffer";

    device.resize(20, 10);
    EXPECT_EQ(native::api().wgpuTextureGetWidth(device.main_draw_texture()), 20u);
    EXPECT_EQ(native::api().wgpuTextureGetHeight(device.main_draw_texture()), 10u);
    EXPECT_EQ(device.resources().render_targets[0].width, 20u);
    device.draw(solid_commands, 1, false);
    const auto pixels = read(device);
    ASSERT_TRUE(device.read_back_buffer());
    EXPECT_EQ(native::api().wgpuBufferGetSize(device.read_back_buffer()), 256u * 10);
    EXPECT_TRUE(all_texels_are(pixels, {0, 255, 0, 255}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuDevice, ReadsBackWithA256AlignedPitchRedFirst)
{
    EXPECT_EQ(read_back_row_pitch(720), 3072u);
    EXPECT_EQ(read_back_row_pitch(64), 256u);
    EXPECT_EQ(read_back_row_pitch(65), 512u);

    test_window window(720, 3);
    fx_gpu device(720, 3, solid_frame(), window.handle());
    set_color(device, {1.f, 0.5f, 0.25f, 1.f});
    device.draw(solid_commands, 1, false);
    const auto pixels = read(device);
    EXPECT_EQ(pixels.size(), 720u * 3 * 4);
    EXPECT_EQ(native::api().wgpuBufferGetSize(device.read_back_buffer()), 3072u * 3);
    EXPECT_TRUE(all_texels_are(pixels, {255, 128, 64, 255}));
}

TEST(WgpuDevice, FailedReadBackMappingIsReportedAndLeavesTheDestination)
{
    test_window window(4, 4);
    fx_gpu device(4, 4, solid_frame(), window.handle());
    device.draw(solid_commands, 1, false);
    (void)read(device);

    // The read-back buffer is already mapped: the device's own mapping fails.
    native::map_async_status status{};
    wgpu_buffer_map_read_async(
        device.read_back_buffer(), 0, 256 * 4,
        [](native::map_async_status s, void* c) { *static_cast<native::map_async_status*>(c) = s; }, &status);
    wgpu_device_poll(device.device(), true);
    ASSERT_EQ(status, native::map_async_status::success);

    std::vector<std::uint8_t> destination(4 * 4 * 4, 7);
    EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { device.read_pixels(destination.data()); })),
              located("libs/rak/private/zyk/rak/wgpu/device",
                      "The frame could not be read back: its buffer could not be mapped"));
    EXPECT_EQ(destination, std::vector<std::uint8_t>(4 * 4 * 4, 7));
    wgpu_buffer_unmap(device.read_back_buffer());
}

TEST(WgpuDevice, AReadBackThatGivesUpWaitingNeverWritesItsDestinationLater)
{
    test_window window(64, 64);
    fx_gpu device(64, 64, solid_frame(), window.handle());
    set_color(device, {1.f, 0.f, 0.f, 1.f});
    device.draw(solid_commands, 1, false);
    {
        std::vector<std::uint8_t> destination(64 * 64 * 4, 7);
        wgpu_give_up_next_poll();
        EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { device.read_pixels(destination.data()); })),
                  located("libs/rak/private/zyk/rak/wgpu/library", "The WebGPU device did not finish its work in time"));
        EXPECT_FALSE(device.read_back_buffer()) << "the buffer goes, cancelling its mapping";
    }
    // The destination is gone; the abandoned mapping's callback runs now
    // (AddressSanitizer reports any write through it).
    for (int i = 0; i < 50; ++i) {
        wgpu_device_poll(device.device(), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    set_color(device, {0.f, 1.f, 0.f, 1.f});
    device.draw(solid_commands, 1, false);
    EXPECT_TRUE(all_texels_are(read(device), {0, 255, 0, 255}));
}

TEST(WgpuDevice, ASurfaceThatCannotBeConfiguredRaises)
{
    test_window window(4, 4);
    fx_gpu device(4, 4, solid_frame(), window.handle());
    EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { device.resize(100000, 4); })),
              located("libs/rak/private/zyk/rak/wgpu/device", "can't create swapchain"));
    (void)take_library_messages();

    // Nothing to draw into or read back until a size is accepted.
    device.draw(solid_commands, 1, false);
    std::vector<std::uint8_t> destination(16, 7);
    device.read_pixels(destination.data());
    EXPECT_EQ(destination, std::vector<std::uint8_t>(16, 7));

    device.resize(2, 2);
    set_color(device, {0.f, 0.f, 1.f, 1.f});
    device.draw(solid_commands, 1, false);
    EXPECT_TRUE(all_texels_are(read(device), {0, 0, 255, 255}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuDevice, PresentsTheFrameIntoTheWindowInTheSurfacesFormat)
{
    test_window window(32, 16, true);
    fx_gpu device(32, 16, solid_frame(), window.handle());
    // The OpenGL back end's surfaces offer RGBA, the draw texture is BGRA.
    EXPECT_EQ(device.surface_format(), native::texture_format::rgba8unorm);
    set_color(device, {1.f, 0.5f, 0.f, 1.f});
    // The first draw of an effect does not present.
    device.draw(solid_commands, 1, false);
    EXPECT_FALSE(all_texels_are(window.screenshot(), {255, 128, 0, 255}));

    device.draw(solid_commands, 1, true);
    const auto shown =
        shown_once(window, [](const std::vector<std::uint8_t>& s) { return all_texels_are(s, {255, 128, 0, 255}); });
    EXPECT_TRUE(all_texels_are(shown, {255, 128, 0, 255})) << "top left: " << int(shown[0]) << "," << int(shown[1])
                                                           << "," << int(shown[2]);

    // Commands outside the mask and blits leave the frame as it was; it is
    // presented all the same.
    set_color(device, {0.f, 0.f, 1.f, 1.f});
    device.draw({begin(0, 2), draw(0, 0, 0, 2), {1, rak::command_type::blit, 0, 0, rak::no_index}}, 1, true);
    EXPECT_TRUE(all_texels_are(read(device), {255, 128, 0, 255}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// The present copies the frame texel for texel, its top row at the top of
// the window: the known picture (red | green over white | cyan) shows the
// right way up and round.
TEST(WgpuDevice, PresentShowsTheFrameTopRowFirst)
{
    test_window window(8, 4, true);
    const rak_test::known_picture_shaders spirv{spirv_bytes("known_mesh.vert"), spirv_bytes("known_mesh.frag"),
                                                spirv_bytes("known_compose.vert"), spirv_bytes("known_compose.frag")};
    auto device = zyk::rak::fx_gpu::create(
        gapi_wgpu, 8, 4, rak_test::known_picture(spirv, rak::attachment_format::swapchain), window.handle());
    rak_test::feed_known_picture(*device);
    device->draw(rak_test::known_picture_commands(), ~0ull, false);
    device->draw(rak_test::known_picture_commands(), ~0ull, true);

    const auto shows_the_picture = [](const std::vector<std::uint8_t>& shown) {
        for (std::uint32_t y = 0; y < 4; ++y) {
            for (std::uint32_t x = 0; x < 8; ++x) {
                const auto expected = rak_test::known_picture_texel(x, y);
                for (std::uint32_t c = 0; c < 3; ++c) {
                    if (std::abs(int{shown[(std::size_t{y} * 8 + x) * 4 + c]} - int{expected[c]}) > 2) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    const auto shown = shown_once(window, shows_the_picture);
    EXPECT_TRUE(shows_the_picture(shown)) << "top left: " << int(shown[0]) << "," << int(shown[1]) << ","
                                          << int(shown[2]) << "; bottom left: " << int(shown[3 * 8 * 4]) << ","
                                          << int(shown[3 * 8 * 4 + 1]) << "," << int(shown[3 * 8 * 4 + 2]);
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuDevice, PresentingWithoutASurfaceTextureRaisesBeforeDrawing)
{
    test_window window(4, 4);
    fx_gpu device(4, 4, solid_frame(), window.handle());
    set_color(device, {1.f, 0.f, 0.f, 1.f});
    device.draw(solid_commands, 1, false);
    wgpu_surface_unconfigure(device.surface());
    set_color(device, {0.f, 1.f, 0.f, 1.f});
    EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { device.draw(solid_commands, 1, true); })),
              located("libs/rak/private/zyk/rak/wgpu/device", "wgpu_swap_chain_get_next_texture failed"));
    EXPECT_TRUE(all_texels_are(read(device), {255, 0, 0, 255})) << "nothing was drawn";
    (void)take_library_messages();
}

TEST(WgpuDevice, AFrameTheDeviceRefusesFailsTheDrawAndLeavesTheDestination)
{
    // The second shader's stages do not fit together (a vec2 output read as
    // a vec4): the device refuses its pipeline and with it the frame.
    auto description = solid_frame();
    description.shaders_.push_back(shader("mismatched stages", "position.vert", "color.frag"));
    test_window window(4, 4);
    fx_gpu device(4, 4, description, window.handle());
    set_color(device, {1.f, 0.f, 0.f, 1.f});

    std::vector<std::uint8_t> pixels(4 * 4 * 4, 7);
    const std::vector<rak::render_command> refused{begin(0), draw(1, 0, 0)};
    const auto message = without_line(
        message_of<std::runtime_error>([&] { device.draw_and_read_pixels(refused, 1, pixels.data()); }));
    EXPECT_THAT(message, ::testing::StartsWith(located("libs/rak/private/zyk/rak/wgpu/device", "The frame was not drawn: ")));
    EXPECT_GT(message.size(), located("libs/rak/private/zyk/rak/wgpu/device", "The frame was not drawn: ").size())
        << "the device's reason follows";
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(pixels.size(), 7));
    EXPECT_THAT(message_of<std::runtime_error>([&] { device.draw(refused, 1, false); }),
                ::testing::HasSubstr("The frame was not drawn: "));

    // The device stays usable for frames it accepts.
    device.draw_and_read_pixels(solid_commands, 1, pixels.data());
    EXPECT_TRUE(all_texels_are(pixels, {255, 0, 0, 255}));
    (void)take_library_messages();
}

TEST(WgpuDevice, LibraryErrorsAreLoggedOnTheWgpuChannel)
{
    (void)take_wgpu_log_records(); // what earlier tests of this process left
    log_callback(2, "a warning");
    log_callback(3, "some information");
    EXPECT_THAT(take_wgpu_log_records(), IsEmpty());
    log_callback(1, "an error");
    EXPECT_THAT(take_wgpu_log_records(),
                ::testing::ElementsAre(log_record{zyk::severity_level::error, "wgpu", "an error"}));

    // A device installs the hook: the library's own errors arrive the same way.
    test_window window(4, 4);
    fx_gpu device(4, 4, solid_frame(), window.handle());
    native::buffer_descriptor invalid;
    invalid.usage = native::buffer_usage::map_read | native::buffer_usage::uniform;
    invalid.size = 16;
    (void)wgpu_device_create_buffer(device.device(), invalid);
    wgpu_device_poll(device.device(), true);
    const auto records = take_wgpu_log_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, zyk::severity_level::error);
    EXPECT_THAT(records[0].message, ::testing::HasSubstr("MapRead"));
    (void)take_library_messages();
}


// One shader draws into passes of other attachment formats and with other
// vertex layouts: each pass and geometry gets a pipeline of its own.
TEST(WgpuDevice, AShaderDrawsIntoPassesOfOtherFormatsAndWithOtherGeometry)
{
    auto description = solid_frame();
    description.textures_.resize(1);
    description.passes_.push_back(pass(4, 4, 1.f, {color_attachment(rak::attachment_format::r8, 0)}));
    auto wide = positions(rectangle(-1, -1, 1, 1));
    wide.static_attributes_ = {rak::attrib_type::float4};
    wide.static_data_.resize(wide.static_data_.size() * 2);
    description.vertex_sources_.push_back(wide);
    description.drawables_.push_back(drawable(1, 3));
    test_window window(4, 4);
    fx_gpu device(4, 4, description, window.handle());
    set_color(device, {1.f, 0.f, 0.f, 1.f});
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    device.draw_and_read_pixels({begin(1), draw(0, 0, 0), draw(0, 1, 0), begin(0), draw(0, 0, 0)}, 1, pixels.data());
    EXPECT_TRUE(all_texels_are(pixels, {255, 0, 0, 255}));
    EXPECT_EQ(device.resources().pipeline_slots[0].pipelines.size(), 3u);
    (void)take_library_messages();
}

// Made from part of its description, the device takes the rest later and
// draws the whole picture; a texture made later is drawn once a sampler has
// it among its candidates. A file texture that cannot be read is left
// transparent, with its error raised once the rest is made.
TEST(WgpuDevice, TakesWhatItsDescriptionGainsAndDrawsIt)
{
    test_window window(8, 4);
    const rak_test::known_picture_shaders spirv{spirv_bytes("known_mesh.vert"), spirv_bytes("known_mesh.frag"),
                                                spirv_bytes("known_compose.vert"), spirv_bytes("known_compose.frag")};
    const auto whole = rak_test::known_picture(spirv, rak::attachment_format::swapchain);
    fx_gpu device(8, 4, rak_test::known_picture_start(whole), window.handle());
    device.add_resources(whole);
    rak_test::feed_known_picture(device);
    std::vector<std::uint8_t> image(8 * 4 * 4);
    const auto expect_picture = [&](bool late_texture) {
        device.draw_and_read_pixels(rak_test::known_picture_commands(), ~0ull, image.data());
        for (std::uint32_t y = 0; y < 4; ++y) {
            for (std::uint32_t x = 0; x < 8; ++x) {
                const auto expected = rak_test::known_picture_texel(x, y, late_texture);
                for (std::uint32_t c = 0; c < 4; ++c) {
                    EXPECT_NEAR(image[(std::size_t{y} * 8 + x) * 4 + c], expected[c], 2)
                        << "at " << x << "," << y << " channel " << c;
                }
            }
        }
    };
    expect_picture(false);

    auto later = rak_test::known_picture_with_late_texture(whole);
    device.add_resources(later);
    rak_test::feed_late_texture(device);
    expect_picture(true);

    later.textures_.emplace_back();
    later.textures_.back().data_ = {1, 2, 3};
    EXPECT_THAT(message_of<std::runtime_error>([&] { device.add_resources(later); }), ::testing::HasSubstr("KTX"));
    ASSERT_EQ(device.resources().texture_slots.size(), 4u);
    EXPECT_EQ(device.resources().texture_slots[3].width, 1u) << "left 1 x 1 transparent";
    expect_picture(true);
    EXPECT_THAT(message_of<std::logic_error>([&] { device.add_resources(whole); }),
                ::testing::HasSubstr("The resource description lists less than the device holds"));
    (void)take_library_messages();
}

// An index that names none of the device's resources is refused, in the
// update operations and in the commands of a frame.
TEST(WgpuDevice, RefusesIndicesOutsideItsResources)
{
    test_window window(4, 4);
    fx_gpu device(4, 4, solid_frame(), window.handle());
    const std::uint8_t bytes[64] = {};
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"texture 4294967295", [&] { device.update_texture(rak::no_index, rak::attachment_format::r8, 1, 1, bytes); }},
        {"vertex source 1", [&] { device.update_vertex_buffer(1, bytes); }},
        {"parameter 1", [&] { device.update_parameters(1, bytes); }},
        {"shader 1", [&] { device.set_shader_texture(1, 0, 0); }},
        {"pass 1", [&] { device.draw({begin(1)}, ~0ull, false); }},
        {"shader 2", [&] { device.draw({begin(0), draw(2, 0, 0)}, ~0ull, false); }},
        {"drawable 1", [&] { device.draw({begin(0), draw(0, 1, 0)}, ~0ull, false); }},
    };
    for (const auto& [what, call] : calls) {
        EXPECT_THAT(message_of<std::out_of_range>(call), ::testing::HasSubstr(std::string(what) + " is not one of the device's "));
    }
    // Sizes past what the device holds: a pass is left empty and draws
    // nothing, pixels are refused.
    auto larger = solid_frame();
    larger.textures_.resize(1);
    larger.passes_.push_back(pass(5000, 8, 1.f, {color_attachment(rak::attachment_format::rgba8, rak::no_index)}));
    EXPECT_THAT(message_of<std::runtime_error>([&] { device.add_resources(larger); }),
                ::testing::HasSubstr("A render target of 5000 x 8 is larger than the device holds: at most 4096"));
    EXPECT_THAT(message_of<std::runtime_error>(
                    [&] { device.update_texture(0, rak::attachment_format::r8, 5000, 1, bytes); }),
                ::testing::HasSubstr("A texture of 5000 x 1 is larger than the device holds: at most 4096"));
    device.draw({begin(1), draw(0, 0, 0)}, ~0ull, false);

    // The device stays usable.
    set_color(device, {1.f, 0.f, 0.f, 1.f});
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    device.draw_and_read_pixels(solid_commands, 1, pixels.data());
    EXPECT_TRUE(all_texels_are(pixels, {255, 0, 0, 255}));
    (void)take_library_messages();
}

} // namespace
} // namespace rak_wgpu
