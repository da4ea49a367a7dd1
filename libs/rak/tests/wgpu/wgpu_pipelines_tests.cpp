// WebGPU back end: pipelines from SPIR-V, the global uniform block, draw ids
// and the texture bind groups with their per-draw variants.

#include "wgpu_scene.hpp"

#include <zyk/rak/wgpu/commands.hpp>
#include <zyk/rak/wgpu/resources.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace rak_wgpu {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using native::api;

std::unique_ptr<gpu_resources> build(const rak::fx_resources& description)
{
    auto& gpu = test_gpu::get();
    return std::make_unique<gpu_resources>(gpu.dev(), gpu.q(), 64, 64, description);
}

void run(gpu_resources& resources, const std::vector<rak::render_command>& commands, std::uint64_t mask = 1)
{
    auto& gpu = test_gpu::get();
    execute_commands(resources, gpu.dev(), gpu.q(), nullptr, commands, mask);
}

std::vector<std::uint8_t> read_slot(const gpu_resources& resources, std::uint32_t slot, std::uint32_t width,
                                    std::uint32_t height)
{
    return read_texture(resources.texture_slots[slot].texture.get(), width, height, 4);
}

void set_vec4(gpu_resources& resources, std::uint32_t index, std::array<float, 4> value)
{
    resources.uniforms.update_parameters(index, reinterpret_cast<const std::uint8_t*>(value.data()));
}

// Colours as the 8-bit target stores them.
int to_byte(float value)
{
    return static_cast<int>(std::lround(value * 255.f));
}

TEST(WgpuPipelines, ParameterBlocksPackInOrderWithoutGaps)
{
    rak::fx_resources description;
    description.parameters_ = {{"a", rak::parameter_type::vec4},
                               {"b", rak::parameter_type::mat4},
                               {"c", rak::parameter_type::vec4},
                               {"d", rak::parameter_type::mat2x4},
                               {"e", rak::parameter_type::mat3x4},
                               {"f", static_cast<rak::parameter_type>(9)}};
    auto resources = build(description);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    for (const auto& b : resources->uniforms.blocks()) {
        blocks.emplace_back(b.offset, b.size);
    }
    EXPECT_THAT(blocks, ElementsAre(std::pair{0u, 16u}, std::pair{16u, 64u}, std::pair{80u, 16u},
                                    std::pair{96u, 32u}, std::pair{128u, 48u}, std::pair{176u, 0u}));
    EXPECT_EQ(resources->uniforms.staging().size(), 176u);

    std::vector<std::uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i + 1);
    }
    resources->uniforms.update_parameters(2, data.data());
    resources->uniforms.update_parameters(5, data.data()); // size 0: takes nothing
    const auto& staging = resources->uniforms.staging();
    EXPECT_EQ(staging[79], 0);
    EXPECT_EQ(staging[80], 1);
    EXPECT_EQ(staging[95], 16);
    EXPECT_EQ(staging[96], 0);
}

// A known picture: an indexed quad (16-bit indices) tinted by the global
// block, and an indexed quad (32-bit indices) added on top with blending,
// over a blue clear colour.
TEST(WgpuPipelines, PipelineFromSpirvRendersAKnownPicture)
{
    struct vertex {
        float x, y;
        std::uint8_t rgba[4];
    };
    const std::vector<vertex> quads{
        {-1, -1, {255, 255, 255, 255}}, {0, -1, {255, 255, 255, 255}}, {0, 1, {255, 255, 255, 255}},
        {-1, 1, {255, 255, 255, 255}},  {0, 0, {0, 255, 0, 255}},      {1, 0, {0, 255, 0, 255}},
        {1, 1, {0, 255, 0, 255}},       {0, 1, {0, 255, 0, 255}},
    };
    rak::vertex_source colored;
    colored.static_data_ = bytes_of(quads);
    colored.static_attributes_ = {rak::attrib_type::float2, rak::attrib_type::ubyte4_norm};
    rak::index_source short_indices;
    short_indices.data_ = bytes_of(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3});
    rak::index_source long_indices;
    long_indices.data_ = bytes_of(std::vector<std::uint32_t>{4, 5, 6, 4, 6, 7});
    long_indices.uint32_ = true;

    rak::fx_resources description;
    description.textures_.resize(1);
    description.passes_ = {pass(32, 32, 1.f, {color_attachment(rak::attachment_format::rgba8, 0, {0, 0, 1, 1})})};
    description.vertex_sources_ = {colored};
    description.index_sources_ = {short_indices, long_indices};
    description.drawables_ = {drawable(0, 6, 0, 0), drawable(0, 6, 0, 1)};
    auto added = shader("added", "position_color.vert", "color.frag");
    added.blend_ = rak::blend_mode::add;
    description.shaders_ = {shader("tinted", "position_color.vert", "color.frag"), added};
    description.parameters_ = {{"u_tint", rak::parameter_type::vec4}};
    auto resources = build(description);
    set_vec4(*resources, 0, {1.f, 0.5f, 0.25f, 1.f});

    run(*resources, {begin(0), draw(0, 0, 0), draw(1, 1, 0)});
    const auto pixels = read_slot(*resources, 0, 32, 32);
    const std::vector<int> tinted{255, to_byte(0.5f), to_byte(0.25f), 255};
    EXPECT_EQ(texel(pixels, 32, 4, 4), tinted);                                    // left half
    EXPECT_EQ(texel(pixels, 32, 4, 28), tinted);
    EXPECT_EQ(texel(pixels, 32, 28, 28), (std::vector<int>{0, 0, 255, 255}));     // clear colour
    EXPECT_EQ(texel(pixels, 32, 28, 4), (std::vector<int>{0, 128, 255, 255}));    // green * tint added
    // A shader without samplers binds no texture group.
    EXPECT_FALSE(resources->pipeline_slots[0].texture_layout);
    EXPECT_THAT(resources->pipeline_slots[0].texture_groups, IsEmpty());
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// Three strips, one draw each, drawn with the draw-id shader: each strip's
// red is its draw's id.
struct strips_scene {
    std::unique_ptr<gpu_resources> resources;

    explicit strips_scene(std::uint32_t passes = 1)
    {
        rak::fx_resources description;
        std::vector<float> xy;
        for (int k = 0; k < 3; ++k) {
            const float y0 = 1.f - 2.f * static_cast<float>(k + 1) / 3.f;
            const auto r = rectangle(-1.f, y0, 1.f, y0 + 2.f / 3.f);
            xy.insert(xy.end(), r.begin(), r.end());
        }
        description.vertex_sources_ = {positions(xy)};
        description.drawables_ = {drawable(0, 6, 0), drawable(0, 6, 6), drawable(0, 6, 12)};
        description.shaders_ = {shader("draw id", "position.vert", "draw_id.frag")};
        description.textures_.resize(passes);
        for (std::uint32_t p = 0; p < passes; ++p) {
            description.passes_.push_back(pass(3, 3, 1.f, {color_attachment(rak::attachment_format::rgba8, p)}));
        }
        resources = build(description);
    }

    // The red of each strip of a pass's texture, top first.
    std::vector<int> reds(std::uint32_t slot = 0) const
    {
        const auto pixels = read_slot(*resources, slot, 3, 3);
        return {pixels[0], pixels[3 * 4], pixels[6 * 4]};
    }
};

TEST(WgpuPipelines, DrawIdsFollowTheDrawsOfEachFrame)
{
    strips_scene scene;
    auto& uniforms = scene.resources->uniforms;

    run(*scene.resources, {begin(0), draw(0, 0, 4), draw(0, 1, 7)});
    EXPECT_THAT(uniforms.draw_ids(), ElementsAre(4u, 7u));
    EXPECT_EQ(uniforms.draw_group_count(), 2u);
    EXPECT_EQ(api().wgpuBufferGetSize(uniforms.draw_id_buffer()), 512u);
    EXPECT_THAT(scene.reds(), ElementsAre(4, 7, 0));

    // One more draw: nothing cut, 9 appended; a 768-byte buffer, three groups.
    run(*scene.resources, {begin(0), draw(0, 0, 4), draw(0, 1, 7), draw(0, 2, 9)});
    EXPECT_THAT(uniforms.draw_ids(), ElementsAre(4u, 7u, 9u));
    EXPECT_EQ(uniforms.draw_group_count(), 3u);
    EXPECT_EQ(api().wgpuBufferGetSize(uniforms.draw_id_buffer()), 768u);
    EXPECT_THAT(scene.reds(), ElementsAre(4, 7, 9));

    // Same number of draws, one id changed: rewritten through the queue.
    const auto buffer = uniforms.draw_id_buffer();
    const auto first_group = uniforms.draw_group(0);
    run(*scene.resources, {begin(0), draw(0, 0, 4), draw(0, 1, 8), draw(0, 2, 9)});
    EXPECT_THAT(uniforms.draw_ids(), ElementsAre(4u, 8u, 9u));
    EXPECT_EQ(uniforms.draw_id_buffer(), buffer);
    EXPECT_EQ(uniforms.draw_group(0), first_group);
    EXPECT_THAT(scene.reds(), ElementsAre(4, 8, 9));

    // Fewer draws agreeing with the start of the list leave it untouched; a
    // draw whose mask misses is not counted.
    run(*scene.resources, {begin(0), draw(0, 1, 5, 2), draw(0, 0, 4)});
    EXPECT_THAT(uniforms.draw_ids(), ElementsAre(4u, 8u, 9u));
    EXPECT_EQ(uniforms.draw_id_buffer(), buffer);
    EXPECT_THAT(scene.reds(), ElementsAre(4, 0, 0));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuPipelines, DrawsOfAllPassesNumberTheirDrawIdGroupsInCommandOrder)
{
    strips_scene scene(2);
    run(*scene.resources,
        {begin(0), draw(0, 0, 10), draw(0, 1, 20), begin(1), draw(0, 0, 30), draw(0, 1, 40)});
    EXPECT_EQ(scene.resources->uniforms.draw_group_count(), 4u);
    EXPECT_THAT(scene.reds(0), ElementsAre(10, 20, 0));
    EXPECT_THAT(scene.reds(1), ElementsAre(30, 40, 0));
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// One shader drawn into many passes of the same formats, with many meshes of
// the same attributes (what a script that keeps making render targets and
// meshes for one material does), keeps one pipeline, and draws right in
// each; a pass of another format, another sample count or a mesh with
// other attributes takes one more each.
TEST(WgpuPipelines, DrawsOfTheSameKindOfPassAndMeshShareOnePipeline)
{
    rak::fx_resources description;
    const auto strip = rectangle(-1.f, -1.f, 1.f, 1.f);
    for (int m = 0; m < 4; ++m) {
        description.vertex_sources_.push_back(positions(strip));
        description.drawables_.push_back(drawable(static_cast<std::uint32_t>(m), 6));
    }
    auto other_layout = positions(strip);
    other_layout.static_attributes_ = {rak::attrib_type::float2, rak::attrib_type::float2};
    other_layout.static_data_.resize(other_layout.static_data_.size() * 2);
    description.vertex_sources_.push_back(other_layout);
    description.drawables_.push_back(drawable(4, 6));
    description.shaders_ = {shader("draw id", "position.vert", "draw_id.frag")};
    description.textures_.resize(7);
    for (std::uint32_t p = 0; p < 5; ++p) {
        description.passes_.push_back(pass(3, 3, 1.f, {color_attachment(rak::attachment_format::rgba8, p)}));
    }
    description.passes_.push_back(pass(3, 3, 1.f, {color_attachment(rak::attachment_format::r8, 5)}));
    description.passes_.push_back(pass(3, 3, 1.f, {color_attachment(rak::attachment_format::rgba8, 6)}, 4));
    auto resources = build(description);

    std::vector<rak::render_command> commands;
    for (std::uint32_t p = 0; p < 5; ++p) {
        commands.push_back(begin(p));
        commands.push_back(draw(0, p % 4, 10 + p));
    }
    run(*resources, commands);
    EXPECT_EQ(resources->pipeline_slots[0].pipelines.size(), 1u);
    for (std::uint32_t p = 0; p < 5; ++p) {
        EXPECT_EQ(read_slot(*resources, p, 3, 3)[0], static_cast<int>(10 + p)) << "pass " << p;
    }

    run(*resources, {begin(5), draw(0, 0, 1), begin(6), draw(0, 1, 1), begin(0), draw(0, 4, 1)});
    EXPECT_EQ(resources->pipeline_slots[0].pipelines.size(), 4u);
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// Textures 0 to 7 are 1 x 1 dynamic textures whose red is 10 times their
// index; texture 8 is the target.
struct sampled_scene {
    std::unique_ptr<gpu_resources> resources;

    explicit sampled_scene(std::vector<rak::sampler_info> samplers, const std::string& fragment = "sample.frag")
    {
        rak::fx_resources description;
        description.textures_.resize(9);
        description.passes_ = {pass(2, 2, 1.f, {color_attachment(rak::attachment_format::rgba8, 8)})};
        description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
        description.drawables_ = {drawable(0, 6)};
        description.shaders_ = {shader("sampling", "position.vert", fragment, std::move(samplers))};
        resources = build(description);
        auto& gpu = test_gpu::get();
        for (std::uint32_t t = 0; t < 8; ++t) {
            const std::uint8_t texel[4] = {static_cast<std::uint8_t>(10 * t), 0, 0, 255};
            resources->update_texture(gpu.dev(), gpu.q(), t, rak::attachment_format::rgba8, 1, 1, texel);
        }
    }

    int red_of_draw(std::uint32_t draw_id)
    {
        run(*resources, {begin(0), draw(0, 0, draw_id)});
        return read_slot(*resources, 8, 2, 2)[0];
    }
};

TEST(WgpuPipelines, PerDrawSamplersKeepAGroupPerCandidate)
{
    sampled_scene scene({sampler({3, 5, 7}, 0, true)});
    EXPECT_EQ(scene.red_of_draw(1), 50);
    EXPECT_EQ(scene.resources->pipeline_slots[0].texture_groups.size(), 3u);
    EXPECT_EQ(scene.red_of_draw(2), 70);
    EXPECT_EQ(scene.red_of_draw(9), 30) << "an id without a variant samples variant 0";
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuPipelines, ShaderTextureChoicesApplyOnceThePipelineIsBuilt)
{
    sampled_scene scene({sampler({2, 4, 6}, 1)});
    auto& slot = scene.resources->pipeline_slots[0];
    slot.set_texture(0, 2); // before the first draw: not kept
    EXPECT_EQ(scene.red_of_draw(0), 40);

    slot.set_texture(0, 3); // the candidate count: nothing
    EXPECT_EQ(scene.red_of_draw(0), 40);
    slot.set_texture(1, 0); // no such sampler: nothing
    EXPECT_EQ(scene.red_of_draw(0), 40);
    slot.set_texture(0, 2);
    EXPECT_EQ(scene.red_of_draw(0), 60);

    sampled_scene single({sampler({5})});
    EXPECT_EQ(single.red_of_draw(0), 50);
    single.resources->pipeline_slots[0].set_texture(0, 0); // one candidate: nothing to choose
    EXPECT_FALSE(single.resources->pipeline_slots[0].dirty);
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

// 32-bit float textures cannot be filtered here and are bound another way
// than 8-bit ones: a texture that changes between the two after the first
// draw (a placeholder replaced by float data) builds the pipeline again,
// with the choice made meanwhile.
TEST(WgpuPipelines, TexturesChangingToAndFromFloatAfterTheFirstDrawAreSampled)
{
    sampled_scene scene({sampler({2, 4, 6}, 0)});
    EXPECT_EQ(scene.red_of_draw(0), 20);
    scene.resources->pipeline_slots[0].set_texture(0, 1);
    EXPECT_EQ(scene.red_of_draw(0), 40);

    auto& gpu = test_gpu::get();
    const std::vector<float> half_red{0.5f, 0.f, 0.f, 1.f};
    scene.resources->update_texture(gpu.dev(), gpu.q(), 4, rak::attachment_format::rgba32f, 1, 1,
                                    bytes_of(half_red).data());
    EXPECT_EQ(scene.red_of_draw(0), 128);
    EXPECT_EQ(scene.red_of_draw(0), 128);

    const std::uint8_t red_90[4] = {90, 0, 0, 255};
    scene.resources->update_texture(gpu.dev(), gpu.q(), 4, rak::attachment_format::rgba8, 1, 1, red_90);
    EXPECT_EQ(scene.red_of_draw(0), 90);
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuPipelines, SixteenSamplersBuildAndSeventeenAreRefused)
{
    std::vector<rak::sampler_info> sixteen;
    for (std::uint32_t i = 0; i < 16; ++i) {
        sixteen.push_back(sampler({i % 2 == 0 ? 1u : 0u}));
    }
    sampled_scene scene(sixteen, "sixteen.frag");
    // Eight samplers see red 10, eight see red 0.
    EXPECT_EQ(scene.red_of_draw(0), 80);
    EXPECT_TRUE(scene.resources->pipeline_slots[0].built);

    auto seventeen = sixteen;
    seventeen.push_back(sampler({1}));
    sampled_scene refused(seventeen, "sixteen.frag");
    try {
        (void)refused.red_of_draw(0);
        ADD_FAILURE() << "seventeen samplers were built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many samplers in shader named 'sampling'");
    }
    EXPECT_FALSE(refused.resources->pipeline_slots[0].built);
    EXPECT_TRUE(refused.resources->pipeline_slots[0].pipelines.empty());
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

TEST(WgpuPipelines, RefusesShaderStatesWithoutAWebGpuForm)
{
    struct row {
        void (*change)(rak::fx_resources&);
        const char* message;
    };
    const row rows[] = {
        {[](rak::fx_resources& d) { d.shaders_[0].blend_ = static_cast<rak::blend_mode>(8); }, "unknown blend"},
        {[](rak::fx_resources& d) { d.shaders_[0].ztest_ = static_cast<rak::ztest>(6); }, "unknown ztest"},
        {[](rak::fx_resources& d) { d.shaders_[0].topology_ = rak::topology::triangle_fan; },
         "wgpu doesn't support triangle fan topology"},
        {[](rak::fx_resources& d) { d.shaders_[0].topology_ = static_cast<rak::topology>(6); }, "unknown topology"},
        {[](rak::fx_resources& d) { d.vertex_sources_[0].static_attributes_ = {static_cast<rak::attrib_type>(16)}; },
         "unknown vertex attrib format"},
    };
    for (const auto& r : rows) {
        rak::fx_resources description;
        auto with_depth = pass(4, 4, 1.f, {color_attachment(rak::attachment_format::rgba8, rak::no_index)});
        rak::attachment_info depth;
        depth.format_ = rak::attachment_format::depth16;
        with_depth.depth_attachment_ = depth;
        description.passes_ = {with_depth};
        description.vertex_sources_ = {positions(rectangle(-1, -1, 1, 1))};
        description.drawables_ = {drawable(0, 6)};
        description.shaders_ = {shader("refused", "position.vert", "draw_id.frag")};
        r.change(description);
        auto resources = build(description);
        try {
            run(*resources, {begin(0), draw(0, 0, 0)});
            ADD_FAILURE() << "drawn despite: " << r.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        EXPECT_FALSE(resources->pipeline_slots[0].built) << r.message;
    }
    EXPECT_THAT(take_library_messages(), IsEmpty());
}

} // namespace
} // namespace rak_wgpu
