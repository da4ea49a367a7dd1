/*
 * Checks how a mesh description is turned into vertex sources, index sources and drawables in the
 * shared `resources`, and into a mesh record in `manager`. A test fills byte buffers, describes
 * them with non-owning views, calls `build`, and then follows the ids in the mesh record back into
 * the resource lists. Ids are positions in those lists, so earlier builds in the same test shift
 * later ones. The attribute conversion has to be installed before a mesh with attributes is built.
 */
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>

#include <zyk/rak/fx_resources.hpp>

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zyk::attribute_type;
using AT = ::rak::attrib_type;
using bytes = std::vector<std::uint8_t>;

// Source file, without extension, in which the conversion error must arise; EXPECT_LOCATED_THROW
// ignores the line, so the throw may move within that file.
const char* const cast_path = "libs/scene/zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast";

// Takes the name first for readable tests, while the aggregate below lists it last.
zyk::vertex_attribute attribute(std::string name, attribute_type type, std::uint32_t count, bool normalized = false)
{
    return {type, count, normalized, std::move(name)};
}

// Members are constructed in declaration order, so `resources` and `manager` exist before the
// builder that is given them, and `logs` is already capturing by then.
struct mesh_builder_test : ::testing::Test {
    zyk::testing::log_capture logs;
    ::rak::fx_resources resources;
    zyk::rak_resources_manager manager;
    zyk::mesh_builder builder{resources, manager};

    mesh_builder_test() { builder.set_attribute_conversion(zyk::gl_scene_attrib_type_cast); }

    [[nodiscard]] std::vector<std::string> mesh_logs() const
    {
        std::vector<std::string> result;
        // `at_least` also returns higher levels, so the level is checked again for exactly info.
        // `rfind` with position 0 can match at the start alone, which makes it a prefix test.
        for (const auto& r : logs.at_least(zyk::severity_level::info, "mesh_builder")) {
            if (r.level == zyk::severity_level::info && r.message.rfind("mesh ", 0) == 0) {
                result.push_back(r.message);
            }
        }
        return result;
    }
};

// The caller's bytes are views valid during build only.
struct mesh_bytes {
    bytes vertices;
    bytes indices;
};

// The views point into `data`, so the caller must keep it alive and unresized until `build` has
// returned. Attributes, index type and draw ranges keep their defaults unless the test sets them.
zyk::mesh_description describe(std::string name, const mesh_bytes& data, std::uint32_t vertex_count)
{
    zyk::mesh_description d;
    d.name = std::move(name);
    d.vertices = zyk::data_t::create_non_owning(data.vertices.data(), data.vertices.size());
    d.indices = zyk::data_t::create_non_owning(data.indices.data(), data.indices.size());
    d.vertex_count = vertex_count;
    return d;
}

TEST_F(mesh_builder_test, a_mesh_without_indices_draws_every_vertex_once)
{
    // Three vertices of 12 bytes, one float3 position each; the value 7 is filler that is compared
    // with the static data later.
    const mesh_bytes data{bytes(3 * 12, 7), {}};
    auto description = describe("triangle", data, 3);
    description.static_attributes = {attribute("position", attribute_type::float32, 3)};

    const auto handler = builder.build(description);

    EXPECT_EQ(handler, 0u);
    const auto& mesh = manager.get_mesh(handler);
    EXPECT_EQ(mesh.vertex_source_id, 0u);
    // Missing indices are marked in two ways: `invalid_id` in the mesh record, which the log
    // prints as -1, and `rak::no_index` in the drawable.
    EXPECT_EQ(mesh.index_source_id, zyk::invalid_id);
    EXPECT_THAT(mesh.drawable_ids, ElementsAre(0u));
    ASSERT_EQ(resources.drawables_.size(), 1u);
    const auto& drawable = resources.drawables_[0];
    EXPECT_EQ(drawable.vertex_source_idx_, 0u);
    EXPECT_EQ(drawable.index_source_idx_, ::rak::no_index);
    EXPECT_EQ(drawable.count_, 3u);
    EXPECT_EQ(drawable.first_, 0u);
    EXPECT_THAT(resources.index_sources_, IsEmpty());

    const auto& source = resources.vertex_sources_[0];
    EXPECT_EQ(source.static_data_, data.vertices);
    // Without dynamic attributes the vertex buffer is purely static, so the dynamic size is 0.
    EXPECT_EQ(source.dynamic_vb_size_, 0u);
    EXPECT_THAT(source.dynamic_attributes_, IsEmpty());
    EXPECT_THAT(source.static_attributes_, ElementsAre(AT::float3));
    EXPECT_THAT(source.attribute_names_, ElementsAre("position"));

    EXPECT_THAT(mesh_logs(), ElementsAre("mesh triangle drawable added. id: 0",
                                 "mesh triangle rak resources created. vert source id: 0. index source id: -1"));
}

TEST_F(mesh_builder_test, draw_ranges_share_one_vertex_and_one_index_source)
{
    // 200 vertices of two floats, and 360 four-byte indices that the ranges below split into 300
    // and 60.
    const mesh_bytes data{bytes(200 * 8, 1), bytes(360 * 4, 2)};
    auto description = describe("head", data, 200);
    description.static_attributes = {attribute("uv", attribute_type::float32, 2)};
    description.index_type = zyk::index_type::uint32;
    description.draw_ranges = {{0, 300}, {300, 60}};

    // Something built before: ids are positions in the shared lists.
    (void)builder.build(describe("before", data, 200));
    // The mesh built before took vertex source 0, index source 0 and drawable 0, so this one gets
    // source 1 of both kinds and drawables 1 and 2.
    const auto handler = builder.build(description);

    EXPECT_EQ(handler, 1u);
    const auto& mesh = manager.get_mesh(handler);
    EXPECT_EQ(mesh.vertex_source_id, 1u);
    EXPECT_EQ(mesh.index_source_id, 1u);
    EXPECT_THAT(mesh.drawable_ids, ElementsAre(1u, 2u));
    const auto& first = resources.drawables_[1];
    const auto& second = resources.drawables_[2];
    EXPECT_EQ((std::vector<std::uint32_t>{first.vertex_source_idx_, first.index_source_idx_, first.count_, first.first_}),
        (std::vector<std::uint32_t>{1, 1, 300, 0}));
    // `first_` counts indices and not bytes: the second range starts at 300, right after the 300
    // indices of the first.
    EXPECT_EQ(
        (std::vector<std::uint32_t>{second.vertex_source_idx_, second.index_source_idx_, second.count_, second.first_}),
        (std::vector<std::uint32_t>{1, 1, 60, 300}));
    EXPECT_EQ(resources.index_sources_[1].data_, data.indices);
    EXPECT_TRUE(resources.index_sources_[1].uint32_);
    // The earlier description left `index_type` at its default, which is not the 32-bit kind,
    // although its index bytes were the same.
    EXPECT_FALSE(resources.index_sources_[0].uint32_);
    EXPECT_THAT(mesh_logs(), testing::Contains("mesh head rak resources created. vert source id: 1. index source id: 1"));
}

// Drawing vertex-count indices would draw too few triangles, or read past
// the index buffer.
TEST_F(mesh_builder_test, an_indexed_mesh_without_draw_ranges_draws_every_index)
{
    // The index count follows from the byte size: 12 / 2 and 24 / 4 both give 6, whereas the
    // vertex count is 4.
    for (const auto& [type, index_bytes] : {std::pair{zyk::index_type::uint16, 2}, std::pair{zyk::index_type::uint32, 4}}) {
        const mesh_bytes data{bytes(4 * 12, 0), bytes(6 * index_bytes, 0)};
        auto description = describe("quad", data, 4);
        description.index_type = type;
        const auto& mesh = manager.get_mesh(builder.build(description));
        ASSERT_EQ(mesh.drawable_ids.size(), 1u);
        // The second pass adds to the same resources, so the drawable is looked up by its id and
        // not at position 0.
        EXPECT_EQ(resources.drawables_[mesh.drawable_ids[0]].count_, 6u);
        EXPECT_EQ(resources.drawables_[mesh.drawable_ids[0]].first_, 0u);
    }
}

TEST_F(mesh_builder_test, dynamic_attributes_come_first_and_size_the_dynamic_buffer)
{
    const mesh_bytes data{bytes(10 * 8, 0), {}};
    auto description = describe("morphed", data, 10);
    description.dynamic_attributes = {attribute("position", attribute_type::float32, 3),
        attribute("normal", attribute_type::int_2_10_10_10, 4, true)};
    description.static_attributes = {attribute("uv", attribute_type::float32, 2),
        attribute("color", attribute_type::uint8, 4, true)};

    (void)builder.build(description);

    const auto& source = resources.vertex_sources_[0];
    // A float3 takes 12 bytes and the packed normal 4, so ten vertices need 160 bytes.
    EXPECT_EQ(source.dynamic_vb_size_, (12u + 4u) * 10u);
    EXPECT_THAT(source.dynamic_attributes_, ElementsAre(AT::float3, AT::int_2_10_10_10_norm));
    EXPECT_THAT(source.static_attributes_, ElementsAre(AT::float2, AT::ubyte4_norm));
    // Names form one list, dynamic before static, while the formats stay in two lists; a name's
    // position is thus its place in both format lists joined.
    EXPECT_THAT(source.attribute_names_, ElementsAre("position", "normal", "uv", "color"));
}

TEST_F(mesh_builder_test, the_installed_conversion_decides_the_formats)
{
    // Replaces the conversion set by the fixture. The same normalized packed attribute became
    // `int_2_10_10_10_norm` under the GL conversion in the test above and becomes `ubyte4` here.
    builder.set_attribute_conversion(zyk::w1_scene_attrib_type_cast);
    const mesh_bytes data{bytes(4, 0), {}};
    auto description = describe("packed", data, 1);
    description.static_attributes = {attribute("normal", attribute_type::int_2_10_10_10, 4, true)};
    (void)builder.build(description);
    EXPECT_THAT(resources.vertex_sources_[0].static_attributes_, ElementsAre(AT::ubyte4));
}

TEST_F(mesh_builder_test, animation_texture_ids_are_collected_in_build_order)
{
    const mesh_bytes data{bytes(12, 0), {}};
    auto first = describe("first", data, 1);
    first.animation_texture_ids = {5};
    auto second = describe("second", data, 1);
    second.animation_texture_ids = {2};
    (void)builder.build(first);
    (void)builder.build(second);
    // 5 before 2 shows that the ids are kept in build order and not sorted.
    EXPECT_THAT(builder.get_animation_texture_ids(), ElementsAre(5u, 2u));
}

TEST_F(mesh_builder_test, failures_keep_the_vertex_source_and_record_no_mesh)
{
    const mesh_bytes data{bytes(12, 0), {}};
    auto description = describe("odd", data, 1);
    // The first attribute is valid and the second has a count of 5, which the conversion refuses,
    // so the failure comes halfway through the list.
    description.static_attributes = {attribute("uv", attribute_type::float32, 2),
        attribute("weights", attribute_type::float32, 5)};

    EXPECT_LOCATED_THROW((void)builder.build(description), std::runtime_error, cast_path, "unsupported vertices count");
    // The vertex source is added before its attributes are converted, so it stays behind with the
    // one format converted so far. The drawable and the mesh record come later and are not
    // reached.
    ASSERT_EQ(resources.vertex_sources_.size(), 1u);
    EXPECT_THAT(resources.vertex_sources_[0].static_attributes_, ElementsAre(AT::float2));
    EXPECT_THAT(resources.drawables_, IsEmpty());
    EXPECT_FALSE(manager.has_mesh(0));

    // No conversion is installed in this builder, and calling an empty std::function throws
    // std::bad_function_call.
    zyk::mesh_builder unconfigured{resources, manager};
    auto plain = describe("plain", data, 1);
    plain.static_attributes = {attribute("position", attribute_type::float32, 3)};
    EXPECT_THROW((void)unconfigured.build(plain), std::bad_function_call);
}

} // namespace
