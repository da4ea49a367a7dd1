/*
 * Checks how pass descriptions become GPU passes in `resources` and named records in the manager.
 * A build appends the GPU pass, converts the attachments into it one after another and registers
 * the record last, so a throw on the way leaves a GPU pass that has no handle. The builder also
 * remembers across builds which textures are already attachments and refuses a second use. The
 * backend type of the context matters for the depth format.
 */
#include "backend_context_stub.hpp"

#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using zyk::attachment_description;
using zyk::backend_context_type;
using zyk::invalid_id;
using zyk::pass_description;
using zyk::pixel_format_code;

// Location expected for errors thrown by the passes builder itself, such as the refusal of a
// shared attachment.
const std::string here = "libs/scene/zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder";

// Pass `invalid_id` as `texture` for an attachment without a texture; such attachments can be
// repeated freely.
attachment_description colour(std::uint32_t texture, pixel_format_code format = pixel_format_code::rgba8)
{
    attachment_description a;
    a.name = "colour";
    a.format = format;
    a.texture_id = texture;
    return a;
}

attachment_description depth(std::uint32_t texture)
{
    attachment_description a;
    a.name = "depth";
    a.format = pixel_format_code::depth24;
    a.texture_id = texture;
    return a;
}

// Leaves the depth attachment unset; tests that need one assign it afterwards.
pass_description pass(std::string name, std::vector<attachment_description> colours = {})
{
    pass_description p;
    p.name = std::move(name);
    p.color_attachments = std::move(colours);
    return p;
}

struct passes : ::testing::Test {
    // The default lets TEST_F construct the fixture for OpenGL, while a derived fixture can hand
    // in another backend before the context and the builder are made.
    explicit passes(backend_context_type type = backend_context_type::gl) : context(type) {}

    rak::fx_resources resources;
    zyk::rak_resources_manager manager;
    zyk::testing::backend_context_stub context;
    zyk::testing::log_capture log;
    // Has to remain the last member, since it is constructed from `resources`, `manager` and
    // `context`, and members are initialised in declaration order.
    zyk::passes_builder builder{resources, manager, context};
};

TEST_F(passes, a_pass_becomes_a_gpu_pass_and_a_registered_record)
{
    pass_description p = pass("main", {colour(4, pixel_format_code::rgba8), colour(invalid_id, pixel_format_code::rgba16f)});
    // Width 0 and scale 0.5 are expected back as they are: the builder copies the size settings
    // and computes no size from them.
    p.width = 0;
    p.height = 320;
    p.scale = 0.5f;
    p.samples = 4;
    p.color_attachments[0].clear_color = {0.1f, 0.2f, 0.3f, 0.4f};
    p.color_attachments[0].load_operation = zyk::load_operation::load;
    p.color_attachments[0].store_operation = zyk::store_operation::discard;
    p.depth_attachment = depth(5);

    // Building another pass first moves `main` to index 1, so a handle or GPU index stuck at 0
    // would be noticed.
    EXPECT_EQ(builder.build(pass("first")), 0u);
    EXPECT_EQ(builder.build(p), 1u);

    ASSERT_EQ(resources.passes_.size(), 2u);
    const auto& gpu = resources.passes_[1];
    EXPECT_EQ(gpu.width_, 0u);
    EXPECT_EQ(gpu.height_, 320u);
    EXPECT_EQ(gpu.scale_, 0.5f);
    EXPECT_EQ(gpu.samples_, 4u);
    ASSERT_EQ(gpu.color_attachments_.size(), 2u);
    const auto& first = gpu.color_attachments_[0];
    EXPECT_EQ(first.format_, rak::attachment_format::rgba8);
    EXPECT_EQ(first.load_op_, rak::load_op::load);
    EXPECT_EQ(first.store_op_, rak::store_op::discard);
    EXPECT_EQ(first.texture_idx_, 4u);
    EXPECT_EQ(std::vector<float>(first.clear_value_, first.clear_value_ + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(gpu.color_attachments_[1].format_, rak::attachment_format::rgba16f);
    // The missing texture has to arrive as the renderer's own `no_index` marker.
    EXPECT_EQ(gpu.color_attachments_[1].texture_idx_, rak::no_index);
    ASSERT_TRUE(gpu.depth_attachment_.has_value());
    EXPECT_EQ(gpu.depth_attachment_->format_, rak::attachment_format::depth24);
    EXPECT_EQ(gpu.depth_attachment_->texture_idx_, 5u);

    const auto& record = manager.get_pass(1);
    EXPECT_EQ(record.name, "main");
    EXPECT_EQ(record.gpu_pass_index, 1u);
    // A description that sets no condition gets a mask with all 64 bits set.
    EXPECT_EQ(record.condition_mask, ~std::uint64_t{0});
    EXPECT_EQ(log.messages(zyk::severity_level::info, " pass "),
        (std::vector<std::string>{" pass first rak resources created. pass id: 0",
            " pass main rak resources created. pass id: 1"}));
}

TEST_F(passes, a_texture_is_the_attachment_of_one_pass_only)
{
    builder.build(pass("a", {colour(1)}));
    struct refused {
        const char* what;
        pass_description description;
    };
    // Its colour attachment has no texture and is accepted, so the conflict arises only at the
    // depth attachment, with texture 1 already used as colour by pass `a`.
    pass_description depth_again = pass("depth again", {colour(invalid_id)});
    depth_again.depth_attachment = depth(1);
    // In each case exactly one colour attachment is accepted before the conflict, which lets the
    // loop expect the same remains for all three. In the first, texture 2 is converted and texture
    // 1 is then refused.
    const refused cases[] = {
        {"colour texture of an earlier pass", pass("b", {colour(2), colour(1)})},
        {"one texture twice in one pass", pass("c", {colour(3), colour(3)})},
        {"an earlier colour texture as depth", depth_again},
    };
    for (const auto& c : cases) {
        // Taken anew for each case because the refused passes pile up: the list grows from 1 to 4
        // over the loop.
        const auto passes_before = resources.passes_.size();
        EXPECT_LOCATED_THROW(builder.build(c.description), std::runtime_error, here,
            "shared attachment is not allowed.")
            << c.what;
        // The GPU pass stays with what was converted before the conflict;
        // no handle is registered.
        ASSERT_EQ(resources.passes_.size(), passes_before + 1) << c.what;
        EXPECT_EQ(resources.passes_.back().color_attachments_.size(), 1u) << c.what;
        EXPECT_FALSE(resources.passes_.back().depth_attachment_.has_value()) << c.what;
    }
    // Only pass `a` was registered, under handle 0.
    EXPECT_FALSE(manager.has_pass(1));

    // Handles count registered passes, GPU indices count GPU passes.
    const auto handle = builder.build(pass("d", {colour(invalid_id), colour(invalid_id)}));
    // Pass `a` has GPU index 0 and the three refused passes hold 1 to 3, so `d` gets GPU index 4
    // but handle 1.
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(manager.get_pass(handle).gpu_pass_index, 4u);
    // Textures claimed before a refusal stay claimed (2 and 3 above).
    EXPECT_THROW(builder.build(pass("e", {colour(2)})), std::runtime_error);
}

TEST_F(passes, attachments_without_a_texture_never_conflict)
{
    // `invalid_id` occurs twice in each pass and again in the next ones; if it were claimed like a
    // texture id, the first depth attachment would already be refused.
    for (int i = 0; i < 3; ++i) {
        pass_description p = pass("untextured", {colour(invalid_id)});
        p.depth_attachment = depth(invalid_id);
        EXPECT_EQ(builder.build(p), static_cast<std::uint32_t>(i));
    }
}

TEST_F(passes, unknown_codes_fail_in_the_casts_after_the_pass_is_appended)
{
    struct bad {
        attachment_description attachment;
        const char* message;
    };
    // Each bad attachment has a texture of its own (7, 8 and 9), so the good pass at the end can
    // use all three and would fail if any of them had been claimed. Its handle 0 also shows that
    // no failed build registered a record.
    auto bad_format = colour(7);
    bad_format.format = static_cast<pixel_format_code>(12);
    auto bad_load = colour(8);
    bad_load.load_operation = static_cast<zyk::load_operation>(9);
    auto bad_store = colour(9);
    bad_store.store_operation = static_cast<zyk::store_operation>(9);
    const bad cases[] = {
        {bad_format, "unsupported attachment format."},
        {bad_load, "invalid load operation type."},
        {bad_store, "invalid store operation type."},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto message = zyk::testing::message_of<std::runtime_error>(
            [&] { builder.build(pass("bad", {cases[i].attachment})); });
        EXPECT_NE(message.find(cases[i].message), std::string::npos) << message;
        // One GPU pass stays behind for each failed build, so the count is `i + 1` after case `i`.
        EXPECT_EQ(resources.passes_.size(), i + 1);
    }
    // A texture whose conversion failed was not claimed.
    EXPECT_EQ(builder.build(pass("good", {colour(7), colour(8), colour(9)})), 0u);
}

// The same fixture on a WebGL 1 context.
struct webgl1_passes : passes {
    webgl1_passes() : passes(backend_context_type::wgl1) {}
};

TEST_F(webgl1_passes, depth_is_always_sixteen_bits)
{
    pass_description p = pass("with depth", {colour(1)});
    p.depth_attachment = depth(2);
    builder.build(p);
    ASSERT_TRUE(resources.passes_[0].depth_attachment_.has_value());
    // `depth()` asks for depth24, so the 16 bits can only come from the backend type.
    EXPECT_EQ(resources.passes_[0].depth_attachment_->format_, rak::attachment_format::depth16);
    // Colour attachments keep their format.
    EXPECT_EQ(resources.passes_[0].color_attachments_[0].format_, rak::attachment_format::rgba8);
}

} // namespace
