// The WebGPU library layer: our declarations of the library's interface are
// checked against running calls, field by field where the library reports
// them back, and through a rendering that uses every structure the back end
// passes.

#include "wgpu_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace rak_wgpu {
namespace {

using namespace native;
using testing::test_gpu;
using ::testing::HasSubstr;

TEST(WgpuLibrary, GivesADeviceOnDawnsOpenGLBackEnd)
{
    EXPECT_TRUE(std::filesystem::exists(library_path()));
    auto& gpu = test_gpu::get();
    ASSERT_TRUE(gpu.device);
    ASSERT_TRUE(gpu.queue);
    const auto adapter = wgpu_adapter_describe(gpu.adapter.get());
    EXPECT_TRUE(adapter.backend == backend_type::opengl || adapter.backend == backend_type::opengles)
        << static_cast<int>(adapter.backend);
    EXPECT_THAT(adapter.description, HasSubstr("OpenGL"));
}

TEST(WgpuLibrary, RefusesClearlyWhenNoAdapterCanBeHad)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A display that does not exist leaves EGL without a platform.
            ::setenv("DISPLAY", ":99.7", 1);
            try {
                (void)wgpu_request_adapter(nullptr);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "libs/rak/private/zyk/rak/wgpu/library:[0-9]+. No WebGPU adapter is available");
}

TEST(WgpuLibrary, TextureDescriptorsReachTheLibraryFieldForField)
{
    struct row {
        texture_dimension dimension;
        extent_3d size;
        texture_format format;
        std::uint32_t mips;
        std::uint32_t samples;
        std::uint64_t usage;
    };
    const row rows[] = {
        {texture_dimension::d2, {17, 9, 3}, texture_format::rgba16float, 2, 1,
         texture_usage::copy_src | texture_usage::texture_binding},
        {texture_dimension::d2, {8, 4, 1}, texture_format::rgba8unorm, 1, 4, texture_usage::render_attachment},
        {texture_dimension::d2, {8, 4, 1}, texture_format::bgra8unorm, 1, 1,
         texture_usage::render_attachment | texture_usage::copy_src},
        {texture_dimension::d3, {4, 4, 5}, texture_format::r8unorm, 3, 1,
         texture_usage::copy_dst | texture_usage::texture_binding},
        {texture_dimension::d1, {33, 1, 1}, texture_format::rg32float, 1, 1, texture_usage::copy_dst},
        {texture_dimension::d2, {5, 6, 1}, texture_format::depth32float, 1, 1, texture_usage::render_attachment},
    };
    auto& gpu = test_gpu::get();
    for (const auto& r : rows) {
        texture_descriptor descriptor;
        descriptor.label = "checked";
        descriptor.dimension = r.dimension;
        descriptor.size = r.size;
        descriptor.format = r.format;
        descriptor.mip_level_count = r.mips;
        descriptor.sample_count = r.samples;
        descriptor.usage = r.usage;
        const auto texture = wgpu_device_create_texture(gpu.dev(), descriptor);
        ASSERT_TRUE(texture);
        const auto& f = api();
        EXPECT_EQ(f.wgpuTextureGetDimension(texture.get()), r.dimension);
        EXPECT_EQ(f.wgpuTextureGetWidth(texture.get()), r.size.width);
        EXPECT_EQ(f.wgpuTextureGetHeight(texture.get()), r.size.height);
        EXPECT_EQ(f.wgpuTextureGetDepthOrArrayLayers(texture.get()), r.size.depth_or_array_layers);
        EXPECT_EQ(f.wgpuTextureGetFormat(texture.get()), r.format);
        EXPECT_EQ(f.wgpuTextureGetMipLevelCount(texture.get()), r.mips);
        EXPECT_EQ(f.wgpuTextureGetSampleCount(texture.get()), r.samples);
        EXPECT_EQ(f.wgpuTextureGetUsage(texture.get()), r.usage);
    }
    buffer_descriptor descriptor;
    descriptor.usage = buffer_usage::uniform | buffer_usage::copy_dst;
    descriptor.size = 768;
    const auto buffer = wgpu_device_create_buffer(gpu.dev(), descriptor);
    EXPECT_EQ(api().wgpuBufferGetSize(buffer.get()), 768u);
    EXPECT_EQ(api().wgpuBufferGetUsage(buffer.get()), descriptor.usage);
    EXPECT_THAT(testing::take_library_messages(), ::testing::IsEmpty());
}

// Two triangles, each drawn with its own draw-id bind group over one buffer
// (offsets 0 and 256), a vertex buffer of two interleaved attributes, a
// sampled texture, a depth attachment and a clear colour; every structure the
// back end passes is in use, and the picture shows each value arriving.
TEST(WgpuLibrary, RendersThroughEveryDeclaredStructure)
{
    auto& gpu = test_gpu::get();
    const auto dev = gpu.dev();
    constexpr std::uint32_t w = 8;
    constexpr std::uint32_t h = 8;

    texture_descriptor td;
    td.usage = texture_usage::copy_src | texture_usage::render_attachment;
    td.size = {w, h, 1};
    td.format = texture_format::bgra8unorm;
    const auto target = wgpu_device_create_texture(dev, td);
    texture_view_descriptor vd;
    vd.format = td.format;
    vd.dimension = texture_view_dimension::d2;
    vd.mip_level_count = 1;
    vd.array_layer_count = 1;
    const auto target_view = wgpu_texture_create_view(target.get(), vd);
    td.format = texture_format::depth24plus;
    td.usage = texture_usage::render_attachment;
    const auto depth = wgpu_device_create_texture(dev, td);
    vd.format = td.format;
    vd.aspect = texture_aspect::depth_only;
    const auto depth_view = wgpu_texture_create_view(depth.get(), vd);

    td.size = {1, 1, 1};
    td.format = texture_format::rgba8unorm;
    td.usage = texture_usage::texture_binding | texture_usage::copy_dst;
    const auto sampled = wgpu_device_create_texture(dev, td);
    vd.format = td.format;
    vd.aspect = texture_aspect::all;
    const auto sampled_view = wgpu_texture_create_view(sampled.get(), vd);
    const std::uint8_t texel[4] = {0, 0, 64, 0};
    texel_copy_texture_info texel_destination;
    texel_destination.texture = sampled.get();
    wgpu_queue_write_texture(gpu.q(), texel_destination, texel, 4, {0, 4, 1}, {1, 1, 1});
    sampler_descriptor sd;
    sd.lod_max_clamp = 100.f;
    const auto sampler = wgpu_device_create_sampler(dev, sd);

    buffer_descriptor bd;
    bd.usage = buffer_usage::uniform | buffer_usage::copy_dst;
    bd.size = 16;
    const auto global = wgpu_device_create_buffer(dev, bd);
    const float tint[4] = {1.f, 1.f, 1.f, 1.f};
    wgpu_queue_write_buffer(gpu.q(), global.get(), 0, tint, sizeof tint);
    bd.size = 512;
    bd.mapped_at_creation = 1;
    const auto draw_ids = wgpu_device_create_buffer(dev, bd);
    auto* ids = static_cast<std::uint32_t*>(wgpu_buffer_get_mapped_range(draw_ids.get(), 0, 512));
    ids[0] = 10;
    ids[64] = 20;
    wgpu_buffer_unmap(draw_ids.get());

    bind_group_layout_entry global_entries[2];
    for (std::uint32_t i = 0; i < 2; ++i) {
        global_entries[i].binding = i;
        global_entries[i].visibility = shader_stage::vertex | shader_stage::fragment;
        global_entries[i].buffer.type = buffer_binding_type::uniform;
    }
    bind_group_layout_descriptor lay;
    lay.entry_count = 2;
    lay.entries = global_entries;
    const auto global_layout = wgpu_device_create_bind_group_layout(dev, lay);
    bind_group_layout_entry texture_entries[2];
    texture_entries[0].binding = 0;
    texture_entries[0].visibility = shader_stage::vertex | shader_stage::fragment;
    texture_entries[0].texture.sample_type = texture_sample_type::float_;
    texture_entries[0].texture.view_dimension = texture_view_dimension::d2;
    texture_entries[1].binding = 1;
    texture_entries[1].visibility = shader_stage::vertex | shader_stage::fragment;
    texture_entries[1].sampler.type = sampler_binding_type::filtering;
    lay.entries = texture_entries;
    const auto texture_layout = wgpu_device_create_bind_group_layout(dev, lay);

    bind_group_handle global_groups[2];
    for (std::uint32_t k = 0; k < 2; ++k) {
        bind_group_entry entries[2];
        entries[0].binding = 0;
        entries[0].buffer = global.get();
        entries[0].size = 16;
        entries[1].binding = 1;
        entries[1].buffer = draw_ids.get();
        entries[1].offset = 256 * k;
        entries[1].size = 4;
        bind_group_descriptor group;
        group.layout = global_layout.get();
        group.entry_count = 2;
        group.entries = entries;
        global_groups[k] = wgpu_device_create_bind_group(dev, group);
    }
    bind_group_entry entries[2];
    entries[0].binding = 0;
    entries[0].texture_view = sampled_view.get();
    entries[1].binding = 1;
    entries[1].sampler = sampler.get();
    bind_group_descriptor group;
    group.layout = texture_layout.get();
    group.entry_count = 2;
    group.entries = entries;
    const auto texture_group = wgpu_device_create_bind_group(dev, group);

    const bind_group_layout_t layouts[2] = {global_layout.get(), texture_layout.get()};
    pipeline_layout_descriptor pld;
    pld.bind_group_layout_count = 2;
    pld.bind_group_layouts = layouts;
    const auto pipeline_layout = wgpu_device_create_pipeline_layout(dev, pld);
    const auto vs_words = testing::spirv_words("layer_check.vert");
    const auto fs_words = testing::spirv_words("layer_check.frag");
    const auto vs = wgpu_device_create_shader_module(dev, vs_words);
    const auto fs = wgpu_device_create_shader_module(dev, fs_words);

    vertex_attribute attributes[2];
    attributes[0].format = vertex_format::float32x2;
    attributes[0].shader_location = 0;
    attributes[1].format = vertex_format::unorm8x4;
    attributes[1].offset = 8;
    attributes[1].shader_location = 1;
    vertex_buffer_layout vertex_layout;
    vertex_layout.array_stride = 12;
    vertex_layout.attribute_count = 2;
    vertex_layout.attributes = attributes;
    depth_stencil_state depth_state;
    depth_state.format = texture_format::depth24plus;
    depth_state.depth_write_enabled = optional_bool::true_;
    depth_state.depth_compare = compare_function::less_equal;
    const blend_state blend;
    color_target_state color_target;
    color_target.format = texture_format::bgra8unorm;
    color_target.blend = &blend;
    fragment_state fragment;
    fragment.module = fs.get();
    fragment.entry_point = "main";
    fragment.target_count = 1;
    fragment.targets = &color_target;
    render_pipeline_descriptor rp;
    rp.label = "layer check";
    rp.layout = pipeline_layout.get();
    rp.vertex.module = vs.get();
    rp.vertex.entry_point = "main";
    rp.vertex.buffer_count = 1;
    rp.vertex.buffers = &vertex_layout;
    rp.depth_stencil = &depth_state;
    rp.fragment = &fragment;
    const auto pipeline = wgpuDeviceCreateRenderPipeline(dev, rp);
    ASSERT_TRUE(pipeline);

    struct vertex {
        float x, y;
        std::uint8_t color[4];
    };
    const vertex vertices[6] = {
        {-1, -1, {255, 0, 0, 255}}, {0, -1, {255, 0, 0, 255}}, {0, 1, {255, 0, 0, 255}},
        {0, -1, {0, 255, 0, 255}},  {1, -1, {0, 255, 0, 255}}, {1, 1, {0, 255, 0, 255}},
    };
    bd = {};
    bd.usage = buffer_usage::vertex | buffer_usage::copy_dst;
    bd.size = sizeof vertices;
    bd.mapped_at_creation = 1;
    const auto vertex_buffer = wgpu_device_create_buffer(dev, bd);
    std::memcpy(wgpu_buffer_get_mapped_range(vertex_buffer.get(), 0, sizeof vertices), vertices, sizeof vertices);
    wgpu_buffer_unmap(vertex_buffer.get());

    const auto encoder = wgpu_device_create_command_encoder(dev, "layer check");
    render_pass_color_attachment color;
    color.view = target_view.get();
    color.clear_value = {0., 0., 1., 1.};
    render_pass_depth_stencil_attachment depth_attachment;
    depth_attachment.view = depth_view.get();
    depth_attachment.depth_store_op = store_op::discard;
    render_pass_descriptor rpd;
    rpd.color_attachment_count = 1;
    rpd.color_attachments = &color;
    rpd.depth_stencil_attachment = &depth_attachment;
    auto pass = wgpu_command_encoder_begin_render_pass(encoder.get(), rpd);
    wgpu_render_pass_set_pipeline(pass.get(), pipeline.get());
    wgpu_render_pass_set_bind_group(pass.get(), 1, texture_group.get());
    wgpu_render_pass_set_vertex_buffer(pass.get(), 0, vertex_buffer.get(), 0, sizeof vertices);
    for (std::uint32_t k = 0; k < 2; ++k) {
        wgpu_render_pass_set_bind_group(pass.get(), 0, global_groups[k].get());
        wgpu_render_pass_draw(pass.get(), 3, 1, 3 * k, 0);
    }
    wgpu_render_pass_end_pass(pass);
    const auto commands = wgpu_command_encoder_finish(encoder.get());
    wgpu_queue_submit(gpu.q(), commands.get());

    const auto pixels = testing::read_texture(target.get(), w, h, 4);
    const auto bgra = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = &pixels[(y * w + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Clear colour (blue) top left; red triangle at the bottom left with the
    // texel's blue and draw id 10 added to red (saturated); green triangle at
    // the bottom right with draw id 20 in red.
    EXPECT_EQ(bgra(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(bgra(0, 7), (std::vector<int>{64, 0, 255, 255}));
    EXPECT_EQ(bgra(7, 7), (std::vector<int>{64, 255, 20, 255}));
    EXPECT_THAT(testing::take_library_messages(), ::testing::IsEmpty());
}

TEST(WgpuLibrary, ForwardsLibraryErrorsAboveTheLevelOnly)
{
    auto& gpu = test_gpu::get();
    const auto invalid = [&] {
        buffer_descriptor bd;
        bd.usage = buffer_usage::map_read | buffer_usage::uniform; // not a valid combination
        bd.size = 16;
        (void)wgpu_device_create_buffer(gpu.dev(), bd);
        wgpu_device_poll(gpu.dev(), true);
    };
    invalid();
    const auto messages = testing::take_library_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr("MapRead"));

    wgpu_set_log_level(static_cast<std::uint32_t>(log_level::off));
    invalid();
    EXPECT_THAT(testing::take_library_messages(), ::testing::IsEmpty());
    wgpu_set_log_level(static_cast<std::uint32_t>(log_level::warning));
}

TEST(WgpuLibrary, ReportsAFailedReadMappingThroughItsCallback)
{
    auto& gpu = test_gpu::get();
    buffer_descriptor bd;
    bd.usage = buffer_usage::copy_dst; // cannot be mapped for reading
    bd.size = 256;
    const auto buffer = wgpu_device_create_buffer(gpu.dev(), bd);
    int calls = 0;
    map_async_status status = map_async_status::success;
    struct context {
        int* calls;
        map_async_status* status;
    } ctx{&calls, &status};
    wgpu_buffer_map_read_async(
        buffer.get(), 0, 256,
        [](map_async_status s, void* c) {
            auto* x = static_cast<context*>(c);
            ++*x->calls;
            *x->status = s;
        },
        &ctx);
    wgpu_device_poll(gpu.dev(), true);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(status, map_async_status::success);
    (void)testing::take_library_messages();
}

} // namespace
} // namespace rak_wgpu
