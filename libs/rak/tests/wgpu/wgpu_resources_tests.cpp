// WebGPU back end: the objects built from a resource description (texture
// slots, render targets, buffers), resizing and texture updates.

#include "wgpu_scene.hpp"

#include <zyk/rak/wgpu/commands.hpp>
#include <zyk/rak/wgpu/resources.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace rak_wgpu {
namespace {

using namespace testing;
using ::testing::IsEmpty;
using native::api;

struct size {
    std::uint32_t width;
    std::uint32_t height;
    friend bool operator==(const size&, const size&) = default;
};

// Asks the library for the size of the image itself, independent of the numbers the render target
// keeps.
size texture_size(native::texture_t texture)
{
    return {api().wgpuTextureGetWidth(texture), api().wgpuTextureGetHeight(texture)};
}

// The width and height are the frame's, which passes without a fixed size follow: in the default
// 64 x 64 frame, scale 0.5 gives 32 x 32. A refused description surfaces here as
// std::runtime_error.
std::unique_ptr<gpu_resources> build(const rak::fx_resources& description, std::uint32_t width = 64,
                                     std::uint32_t height = 64)
{
    auto& gpu = test_gpu::get();
    return std::make_unique<gpu_resources>(gpu.dev(), gpu.q(), width, height, description);
}

void run(gpu_resources& resources, const std::vector<rak::render_command>& commands)
{
    auto& gpu = test_gpu::get();
    execute_commands(resources, gpu.dev(), gpu.q(), nullptr, commands, 1);
}

// Checks the sizes a render target records against the image behind it: once after building, once
// after a resize that changes the aspect ratio, and once after a resize to the same size.
TEST(WgpuResources, PassSizesFollowTheFrameUnlessFixed)
{
    const auto own = color_attachment(rak::attachment_format::rgba8, rak::no_index);
    rak::fx_resources description;
    description.passes_ = {
        pass(0, 360, 1.f, {own}), // aspect kept from a height
        pass(0, 0, 0.5f, {own}),  // scaled
        pass(0, 0, 0.f, {own}),   // rounds to nothing: 1 x 1
        pass(0, 256, 1.f, {own}), // 1280 / 720 x 256 = 455.1
        pass(100, 50, 1.f, {own}),
    };
    auto resources = build(description, 1280, 720);
    // At 1280 x 720 a fixed height of 360 gives the width 360 x 1280 / 720 = 640, and 256 gives
    // 455.1, kept as 455. Scale 0 would leave an empty image, so both sides are raised to 1.
    const std::vector<size> at_start{{640, 360}, {640, 360}, {1, 1}, {455, 256}, {100, 50}};
    std::vector<native::texture_t> images;
    for (std::size_t i = 0; i < at_start.size(); ++i) {
        const auto& target = resources->render_targets[i];
        EXPECT_EQ((size{target.width, target.height}), at_start[i]) << "pass " << i;
        EXPECT_EQ(texture_size(target.own_textures[0].get()), at_start[i]) << "pass " << i;
        images.push_back(target.own_textures[0].get());
    }

    auto& gpu = test_gpu::get();
    resources->resize_targets(gpu.dev(), 1000, 500);
    // At 1000 x 500 the aspect ratio is 2, so heights of 360 and 256 give widths of 720 and 512.
    // Passes 2 and 4 come out as before, which is why the loop expects their images to survive.
    const std::vector<size> resized{{720, 360}, {500, 250}, {1, 1}, {512, 256}, {100, 50}};
    for (std::size_t i = 0; i < resized.size(); ++i) {
        const auto& target = resources->render_targets[i];
        EXPECT_EQ((size{target.width, target.height}), resized[i]) << "pass " << i;
        EXPECT_EQ(texture_size(target.own_textures[0].get()), resized[i]) << "pass " << i;
        // Unchanged sizes keep their images.
        EXPECT_EQ(target.own_textures[0].get() == images[i], i == 2 || i == 4) << "pass " << i;
        // Remembers the present image, so the repeated resize below is compared with the state
        // after the first resize, not before it.
        images[i] = target.own_textures[0].get();
    }

    resources->resize_targets(gpu.dev(), 1000, 500);
    for (std::size_t i = 0; i < resized.size(); ++i) {
        EXPECT_EQ(resources->render_targets[i].own_textures[0].get(), images[i]) << "pass " << i;
    }
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// Texture 0 is neither rendered to nor updated, so it gets a 1 x 1 RGBA8 image that can still be
// bound. Texture 1 takes size and format from the pass that renders into it.
TEST(WgpuResources, UnusedTexturesAreTransparentAndRenderedTexturesKeepTheirPass)
{
    rak::fx_resources description;
    description.textures_.resize(2);
    // The clear colour is opaque white, so the zeros expected at the end can only come from the
    // draw; a skipped draw would leave ones in the target.
    description.passes_ = {pass(16, 8, 1.f, {color_attachment(rak::attachment_format::rgba16f, 1, {1, 1, 1, 1})})};
    description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
    description.drawables_ = {drawable(0, 6)};
    description.shaders_ = {shader("sample unused", "position.vert", "sample.frag", {sampler({0})})};
    auto resources = build(description);

    const auto& unused = resources->texture_slots[0];
    EXPECT_EQ(unused.format, native::texture_format::rgba8unorm);
    EXPECT_EQ(texture_size(unused.texture.get()), (size{1, 1}));
    const auto& rendered = resources->texture_slots[1];
    EXPECT_EQ(rendered.format, native::texture_format::rgba16float);
    EXPECT_EQ(texture_size(rendered.texture.get()), (size{16, 8}));

    run(*resources, {begin(0), draw(0, 0, 0)});
    const auto pixels = read_texture(rendered.texture.get(), 16, 8, 8);
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(pixels.size(), 0)) << "sampling the unused texture gives 0, 0, 0, 0";
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// The first pass naming a texture decides its size: 16 x 16, although the second asks for 32 x 8.
// Both attachments must use the slot's one view, or the passes would write to separate images.
TEST(WgpuResources, TwoPassesIntoOneTextureShareTheImageOfTheFirst)
{
    rak::fx_resources description;
    description.textures_.resize(1);
    description.passes_ = {pass(16, 16, 1.f, {color_attachment(rak::attachment_format::rgba8, 0)}),
                           pass(32, 8, 1.f, {color_attachment(rak::attachment_format::rgba8, 0)})};
    auto resources = build(description);
    const auto& slot = resources->texture_slots[0];
    EXPECT_EQ(texture_size(slot.texture.get()), (size{16, 16}));
    EXPECT_EQ(resources->render_targets[0].color_attachments[0].view, slot.view.get());
    EXPECT_EQ(resources->render_targets[1].color_attachments[0].view, slot.view.get());
}

// A 16 x 16 pass of `samples` samples into texture 0 of `format`, cleared
// to blue, whose one draw paints the left half orange.
rak::fx_resources left_half_scene(rak::attachment_format format, std::uint32_t samples)
{
    // Two floats and four bytes make 12 bytes without padding. This has to match float2 followed
    // by ubyte4_norm in static_attributes_, because bytes_of() copies the struct as it lies in
    // memory.
    struct vertex {
        float x, y;
        std::uint8_t rgba[4];
    };
    std::vector<vertex> left_half;
    // Two triangles over x from -1 to 0. On a target 16 wide that edge falls between columns 7 and
    // 8, so no pixel is covered in part and multisampling does not change the expected colours.
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{{-1, -1}, {0, -1}, {0, 1}, {-1, -1}, {0, 1}, {-1, 1}}) {
        left_half.push_back({x, y, {255, 128, 0, 255}});
    }
    rak::vertex_source colored;
    colored.static_data_ = bytes_of(left_half);
    colored.static_attributes_ = {rak::attrib_type::float2, rak::attrib_type::ubyte4_norm};

    rak::fx_resources description;
    description.textures_.resize(1);
    description.passes_ = {pass(16, 16, 1.f, {color_attachment(format, 0, {0, 0, 1, 1})}, samples)};
    description.vertex_sources_ = {colored};
    description.drawables_ = {drawable(0, 6)};
    description.shaders_ = {shader("left half", "position_color.vert", "color.frag")};
    description.parameters_ = {{"u_tint", rak::parameter_type::vec4}};
    return description;
}

// With 4 samples the slot holds two images: the pass draws into the multisampled one, which is
// resolved into the single-sampled one that read_texture() reads. Without the resolve target the
// slot's texture would stay undrawn.
TEST(WgpuResources, MultisampledPassRendersIntoAPairAndResolvesIntoItsTexture)
{
    auto resources = build(left_half_scene(rak::attachment_format::rgba8, 4));

    const auto& slot = resources->texture_slots[0];
    EXPECT_EQ(api().wgpuTextureGetSampleCount(slot.texture.get()), 1u);
    ASSERT_TRUE(slot.msaa_texture);
    EXPECT_EQ(api().wgpuTextureGetSampleCount(slot.msaa_texture.get()), 4u);
    EXPECT_EQ(texture_size(slot.msaa_texture.get()), (size{16, 16}));
    const auto& attachment = resources->render_targets[0].color_attachments[0];
    EXPECT_EQ(attachment.view, slot.msaa_view.get());
    EXPECT_EQ(attachment.resolve_target, slot.view.get());

    const float tint[4] = {1.f, 1.f, 1.f, 1.f};
    resources->uniforms.update_parameters(0, reinterpret_cast<const std::uint8_t*>(tint));
    run(*resources, {begin(0), draw(0, 0, 0)});
    const auto pixels = read_texture(slot.texture.get(), 16, 16, 4);
    // The centre of column 3 lies at -1 + 3.5 / 8 = -0.56, in the orange half; column 12, at 0.56,
    // keeps the blue of the clear.
    EXPECT_EQ(texel(pixels, 16, 3, 8), (std::vector<int>{255, 128, 0, 255}));
    EXPECT_EQ(texel(pixels, 16, 12, 8), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// The half floats of one texel of an RGBA16F picture.
std::vector<std::uint16_t> half_texel(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x,
                                      std::uint32_t y)
{
    std::vector<std::uint16_t> out(4);
    // RGBA16F takes 8 bytes per texel: for x = 3, y = 8 in a picture 16 wide the offset is (8 x 16
    // + 3) x 8 = 1048. The caller keeps x and y in range.
    std::memcpy(out.data(), pixels.data() + (std::size_t{y} * width + x) * 8, 8);
    return out;
}

TEST(WgpuResources, AMultisampledPassOfAFormatTheAdapterCannotMultisampleIsDrawnSingleSampled)
{
    // At the compatibility level RGBA16F takes no multisampling: the pass
    // falls back to one sample instead of leaving every frame undrawn.
    auto resources = build(left_half_scene(rak::attachment_format::rgba16f, 4));
    // The test follows the sample count the target ended up with and does not demand 1, so it also
    // holds on an adapter that can multisample this format.
    const auto& target = resources->render_targets[0];
    // A pipeline must have the same sample count as the attachments it draws into, or WebGPU
    // rejects the draw. The count chosen for the target therefore has to reach the pass as well.
    EXPECT_EQ(resources->passes[0].samples_, target.samples) << "the pipelines follow the pass";
    const auto& slot = resources->texture_slots[0];
    EXPECT_EQ(static_cast<bool>(slot.msaa_texture), target.samples != 1);
    EXPECT_THAT(take_library_messages(), IsEmpty());

    const float tint[4] = {1.f, 1.f, 1.f, 1.f};
    resources->uniforms.update_parameters(0, reinterpret_cast<const std::uint8_t*>(tint));
    run(*resources, {begin(0), draw(0, 0, 0)});
    const auto pixels = read_texture(slot.texture.get(), 16, 16, 8);
    constexpr std::uint16_t one = 0x3C00;
    const auto left = half_texel(pixels, 16, 3, 8);
    EXPECT_EQ(left[0], one);
    // Green is 128 / 255, which no half float represents exactly, so index 1 is not compared.
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(left[3], one);
    EXPECT_EQ(half_texel(pixels, 16, 12, 8), (std::vector<std::uint16_t>{0, 0, one, one}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// Each row holds one pass that the constructor must refuse with exactly this text. An exception
// that is not a std::runtime_error is not caught here and fails the test.
TEST(WgpuResources, RefusesDescriptionsItCannotBuild)
{
    const auto rgba8 = color_attachment(rak::attachment_format::rgba8, rak::no_index);
    const auto swapchain = color_attachment(rak::attachment_format::swapchain, rak::no_index);
    auto swapchain_into_texture = swapchain;
    swapchain_into_texture.texture_idx_ = 0;
    rak::attachment_info depth_in_texture;
    depth_in_texture.format_ = rak::attachment_format::depth24;
    depth_in_texture.texture_idx_ = 0;
    rak::attachment_info color_as_depth = rgba8;

    auto msaa_linked_depth = pass(0, 0, 1.f, {rgba8}, 4);
    msaa_linked_depth.depth_attachment_ = depth_in_texture;
    auto bad_depth = pass(0, 0, 1.f, {rgba8});
    bad_depth.depth_attachment_ = color_as_depth;

    struct row {
        rak::pass_info pass;
        const char* message;
    };
    // The second row is refused although a height of 64 in the default 64 x 64 frame gives just
    // the frame's size: what counts is how the pass is described, not the size it happens to get.
    const row rows[] = {
        {pass(0, 0, 0.5f, {swapchain}), "swapchain attachment allowed only in framebuffer-sized render passes"},
        {pass(0, 64, 1.f, {swapchain}), "swapchain attachment allowed only in framebuffer-sized render passes"},
        {pass(0, 0, 1.f, {swapchain_into_texture}), "swapchain attachment allowed only in framebuffer-sized render passes"},
        {pass(0, 0, 1.f, {color_attachment(rak::attachment_format::rgb8, rak::no_index)}),
         "unknown/unsupported attachment color format"},
        {pass(0, 0, 1.f, {color_attachment(rak::attachment_format::reserved, rak::no_index)}),
         "unknown/unsupported attachment color format"},
        {pass(0, 0, 1.f, {color_attachment(rak::attachment_format::depth16, rak::no_index)}),
         "unknown/unsupported attachment color format"},
        {bad_depth, "unknown attachment depth format"},
        {msaa_linked_depth, "Can't use MSAA for depth attachments linked to textures"},
    };
    for (const auto& r : rows) {
        rak::fx_resources description;
        description.textures_.resize(1);
        description.passes_ = {r.pass};
        try {
            (void)build(description);
            ADD_FAILURE() << "built despite: " << r.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

// A dynamic texture sampled over the whole of a 4 x 4 pass.
struct dynamic_texture_scene {
    std::unique_ptr<gpu_resources> resources;

    explicit dynamic_texture_scene(rak::filter filter = rak::filter::nearest)
    {
        rak::fx_resources description;
        description.textures_.resize(2);
        description.textures_[0].min_filter_ = filter;
        description.textures_[0].mag_filter_ = filter;
        description.passes_ = {pass(4, 4, 1.f, {color_attachment(rak::attachment_format::rgba8, 1)})};
        description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
        description.drawables_ = {drawable(0, 6)};
        description.shaders_ = {shader("sample dynamic", "position.vert", "sample.frag", {sampler({0})})};
        resources = build(description);
    }

    // The pointer passed on carries no length, so pixels must hold width x height texels of the
    // given format, for example 2 x 3 x 4 = 24 bytes for RGBA8.
    void update(rak::attachment_format format, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint8_t>& pixels)
    {
        auto& gpu = test_gpu::get();
        resources->update_texture(gpu.dev(), gpu.q(), 0, format, width, height, pixels.data());
    }

    // The pass clears its target on each call, so nothing of an earlier picture remains. One inner
    // texel is enough because the tests fill the texture with a single colour.
    std::vector<int> drawn()
    {
        run(*resources, {begin(0), draw(0, 0, 0)});
        return texel(read_texture(resources->texture_slots[1].texture.get(), 4, 4, 4), 4, 1, 1);
    }
};

// Takes one slot through a first upload, an in-place write, a new size and a new format. The draw
// before the first upload builds the pipeline, whose bind group the updates then have to keep
// current.
TEST(WgpuResources, TextureUpdatesRecreateOnlyWhenFormatOrSizeChange)
{
    dynamic_texture_scene scene;
    const auto& slot = scene.resources->texture_slots[0];
    const auto& pipeline = scene.resources->pipeline_slots[0];
    EXPECT_EQ(scene.drawn(), (std::vector<int>{0, 0, 0, 0}));
    ASSERT_TRUE(pipeline.built);

    const std::vector<std::uint8_t> red(2 * 2 * 4, 0);
    auto red_pixels = red;
    for (std::size_t i = 0; i < red_pixels.size(); i += 4) {
        red_pixels[i] = 255;
        red_pixels[i + 3] = 255;
    }
    scene.update(rak::attachment_format::rgba8, 2, 2, red_pixels);
    // Both handles are read after the first upload, which replaced the 1 x 1 image by a 2 x 2 one,
    // so the comparisons further down show only what the in-place write does.
    const auto texture = slot.texture.get();
    const auto group = pipeline.texture_groups[0].get();
    EXPECT_EQ(scene.drawn(), (std::vector<int>{255, 0, 0, 255}));

    // Same format and size: written in place, nothing re-created.
    auto green_pixels = red_pixels;
    for (std::size_t i = 0; i < green_pixels.size(); i += 4) {
        std::swap(green_pixels[i], green_pixels[i + 1]);
    }
    scene.update(rak::attachment_format::rgba8, 2, 2, green_pixels);
    EXPECT_EQ(slot.texture.get(), texture);
    EXPECT_EQ(pipeline.texture_groups[0].get(), group);
    EXPECT_EQ(scene.drawn(), (std::vector<int>{0, 255, 0, 255}));

    // Only the height changes: a new "dyn_tex", and the bind groups follow
    // (a group left on the old view would draw it, or fail as destroyed).
    std::vector<std::uint8_t> blue_pixels(2 * 3 * 4, 0);
    for (std::size_t i = 0; i < blue_pixels.size(); i += 4) {
        blue_pixels[i + 2] = 255;
        blue_pixels[i + 3] = 255;
    }
    scene.update(rak::attachment_format::rgba8, 2, 3, blue_pixels);
    EXPECT_NE(slot.texture.get(), texture);
    EXPECT_EQ(texture_size(slot.texture.get()), (size{2, 3}));
    EXPECT_EQ(scene.drawn(), (std::vector<int>{0, 0, 255, 255}));

    // Blue, green, red, alpha order.
    scene.update(rak::attachment_format::bgra8, 2, 3, blue_pixels);
    EXPECT_EQ(slot.format, native::texture_format::bgra8unorm);
    // The size is still 2 x 3, so the format alone forces a new texture. The bytes 0, 0, 255, 255
    // now mean blue 0, green 0, red 255, alpha 255, which draws as red.
    EXPECT_EQ(scene.drawn(), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// The library filters no 32-bit float texture here: such textures are bound
// as unfilterable, with a nearest sampler, whatever filter was asked for.
TEST(WgpuResources, FloatTexturesAreSampledWithoutFiltering)
{
    // Linear is asked for here, so the draw works only if sampler and layout are both switched to
    // the unfiltered kind.
    dynamic_texture_scene scene(rak::filter::linear);
    const std::vector<float> texel{1.f, 0.5f, 0.f, 1.f};
    scene.update(rak::attachment_format::rgba32f, 1, 1, bytes_of(texel));
    EXPECT_EQ(scene.drawn(), (std::vector<int>{255, 128, 0, 255}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// A texture's sampler: wrap and filter settings of its description, seen in
// the reds of an 8 x 1 target sampling a red | green texture from u = -0.5
// to 1.5.
TEST(WgpuResources, TextureSamplersFollowTheWrapAndFilterSettings)
{
    // The centre of column x samples u = -0.375 + 0.25x, so the row runs from -0.375 to 1.375. The
    // red texel has its centre at u = 0.25, the green one at 0.75.
    struct row {
        std::uint32_t wrap;
        rak::filter filter;
        std::vector<int> reds;
    };
    // Wrap 0 holds the edge texel and wrap 1 tiles: at x = 0, u = -0.375 stays red with the first
    // and becomes 0.625, green, with the second. With linear filtering x = 3 has u = 0.375, a
    // quarter of the way from red to green, so red is 0.75 x 255 = 191.
    const row rows[] = {
        {0, rak::filter::nearest, {255, 255, 255, 255, 0, 0, 0, 0}},
        {1, rak::filter::nearest, {0, 0, 255, 255, 0, 0, 255, 255}},
        {0, rak::filter::linear, {255, 255, 255, 191, 64, 0, 0, 0}},
        {1, rak::filter::linear, {64, 64, 191, 191, 64, 64, 191, 191}},
    };
    for (const auto& r : rows) {
        rak::fx_resources description;
        description.textures_.resize(2);
        auto& info = description.textures_[0];
        info.wrap_s_ = info.wrap_t_ = info.wrap_r_ = r.wrap;
        info.mag_filter_ = info.min_filter_ = info.mip_filter_ = r.filter;
        description.passes_ = {pass(8, 1, 1.f, {color_attachment(rak::attachment_format::rgba8, 1)})};
        description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
        description.drawables_ = {drawable(0, 6)};
        description.shaders_ = {shader("wide", "position.vert", "sample_wide.frag", {sampler({0})})};
        auto resources = build(description);
        auto& gpu = test_gpu::get();
        const std::uint8_t red_green[8] = {255, 0, 0, 255, 0, 255, 0, 255};
        resources->update_texture(gpu.dev(), gpu.q(), 0, rak::attachment_format::rgba8, 2, 1, red_green);
        run(*resources, {begin(0), draw(0, 0, 0)});
        const auto pixels = read_texture(resources->texture_slots[1].texture.get(), 8, 1, 4);
        for (std::uint32_t x = 0; x < 8; ++x) {
            // Filtering precision differs between adapters, so blended values get a tolerance of
            // 2.
            EXPECT_NEAR(pixels[x * 4], r.reds[x], 2) << "wrap " << r.wrap << ", filter "
                                                     << static_cast<int>(r.filter) << ", x " << x;
        }
    }
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// A frame-relative pass renders into a texture another pass samples: a
// resize re-creates the texture and the sampling pass's groups follow it.
TEST(WgpuResources, ResizedTexturesAreSampledThroughRebuiltGroups)
{
    rak::fx_resources description;
    description.textures_.resize(2);
    description.passes_ = {pass(0, 0, 0.5f, {color_attachment(rak::attachment_format::rgba8, 0, {1, 0, 0, 1})}),
                           pass(4, 4, 1.f, {color_attachment(rak::attachment_format::rgba8, 1)})};
    description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
    description.drawables_ = {drawable(0, 6)};
    description.shaders_ = {shader("sample first pass", "position.vert", "sample.frag", {sampler({0})})};
    auto resources = build(description, 8, 8);
    // Pass 0 has no draw; beginning it clears texture 0 to red. Pass 1 comes second because it
    // samples that result, and its own clear is black, so red can only arrive by sampling.
    const std::vector<rak::render_command> frame{begin(0), begin(1), draw(0, 0, 0)};
    // This first run builds the groups around the old view. Without it they would be created only
    // after the resize, and the test could not notice a group left behind.
    run(*resources, frame);
    const auto texture = resources->texture_slots[0].texture.get();

    auto& gpu = test_gpu::get();
    resources->resize_targets(gpu.dev(), 16, 16);
    EXPECT_NE(resources->texture_slots[0].texture.get(), texture);
    EXPECT_EQ(texture_size(resources->texture_slots[0].texture.get()), (size{8, 8}));
    run(*resources, frame);
    EXPECT_EQ(texel(read_texture(resources->texture_slots[1].texture.get(), 4, 4, 4), 4, 1, 1),
              (std::vector<int>{255, 0, 0, 255}));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuResources, TextureUpdatesRefuseFormatsWithoutATexture)
{
    dynamic_texture_scene scene;
    // 64 bytes cover 2 x 2 texels of up to 16 bytes each.
    const std::vector<std::uint8_t> pixels(64, 0);
    const std::pair<rak::attachment_format, const char*> rows[] = {
        {rak::attachment_format::swapchain, "unknown/unsupported texture color format"},
        {rak::attachment_format::rgb8, "unknown/unsupported attachment color format"},
        {rak::attachment_format::depth32f, "unknown/unsupported attachment color format"},
    };
    for (const auto& [format, message] : rows) {
        try {
            scene.update(format, 2, 2, pixels);
            ADD_FAILURE() << "updated despite: " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

// Buffers are allocated in multiples of 4 bytes, as WebGPU demands for writes, while the recorded
// sizes stay those of the description: 22 bytes get a buffer of 24, 10 get 12 and the 6 index
// bytes get 8.
TEST(WgpuResources, StaticAndDynamicVertexBuffersKeepTheirExactSizes)
{
    rak::vertex_source both = positions({0, 0, 1, 1, 2, 2});
    both.static_data_.resize(both.static_data_.size() - 2); // not a multiple of 4
    both.dynamic_vb_size_ = 10;
    both.dynamic_attributes_ = {rak::attrib_type::float2};
    rak::index_source indices;
    indices.data_ = {0, 0, 1, 0, 2, 0};
    rak::fx_resources description;
    description.vertex_sources_ = {both};
    description.index_sources_ = {indices};
    auto resources = build(description);
    const auto& pair = resources->vertex_buffers[0];
    EXPECT_EQ(pair.static_size, 22u);
    EXPECT_EQ(api().wgpuBufferGetSize(pair.static_buffer.get()), 24u);
    EXPECT_EQ(pair.dynamic_size, 10u);
    EXPECT_EQ(api().wgpuBufferGetSize(pair.dynamic_buffer.get()), 12u);
    EXPECT_EQ(resources->index_buffers[0].size, 6u);
    EXPECT_FALSE(resources->index_buffers[0].uint32);
    EXPECT_EQ(api().wgpuBufferGetSize(resources->index_buffers[0].buffer.get()), 8u);
    EXPECT_EQ(api().wgpuBufferGetSize(resources->empty_index_buffer.get()), 16u);
}

TEST(WgpuResources, VertexUpdatesOfASourceWithoutADynamicPartWriteNothing)
{
    rak::fx_resources description;
    description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
    auto resources = build(description);
    ASSERT_FALSE(resources->vertex_buffers[0].dynamic_buffer);
    auto& gpu = test_gpu::get();
    const std::vector<std::uint8_t> data(48, 1);
    resources->update_vertex_buffer(gpu.q(), 0, data.data());
    // Waits for the device, so an error from a stray write would be reported before the messages
    // are taken.
    wgpu_device_poll(gpu.dev(), true);
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

} // namespace
} // namespace rak_wgpu
