/*
 * Checks the numbers derived by the plain geometry types and the two sizes a render engine keeps.
 * Attributes are added to a vertex layout one by one and the stride and offsets are compared with
 * byte sums; a mesh is given vertices, then index bytes, then explicit ranges, and the chosen draw
 * ranges are compared at each stage. The last test interleaves surface and fx size changes on a
 * recording engine.
 */
#include <zyk/testing/located.hpp>
#include "recording_render_engine.hpp"

#include <zyk/scene/internal/types.hpp>

#include <gmock/gmock.h>

namespace {

using zyk::attribute_type;

// Located errors carry the path of the source that raised them, so this string has to follow that
// code if it moves.
const char* const types_path = "libs/scene/zyk/scene/internal/types";

TEST(vertex_layout_test, packs_attributes_without_alignment)
{
    zyk::vertex_layout layout;
    layout.add(attribute_type::float32, 3, "attrib_pos", false);
    layout.add(attribute_type::uint16, 2, "attrib_uv", true);
    // Three floats take 12 bytes and two 16-bit values take 4, so the stride is 16 and the second
    // attribute starts at 12.
    EXPECT_EQ(layout.stride, 16u);
    EXPECT_EQ(layout.offset(0), 0u);
    EXPECT_EQ(layout.offset(1), 12u);

    // The skinned-mesh layout: a 32-byte vertex with every component type.
    zyk::vertex_layout skinned;
    skinned.add(attribute_type::float32, 3, "attrib_pos", false);
    skinned.add(attribute_type::int_2_10_10_10, 1, "attrib_n", true);
    skinned.add(attribute_type::int_2_10_10_10, 1, "attrib_t", true);
    skinned.add(attribute_type::uint16, 2, "attrib_uv", true);
    skinned.add(attribute_type::uint8, 4, "attrib_bones", false);
    skinned.add(attribute_type::uint8, 4, "attrib_weights", true);
    // 12 + 4 + 4 + 4 + 4 + 4 bytes; int_2_10_10_10 packs a whole vector into one 4-byte component,
    // hence its count of 1.
    EXPECT_EQ(skinned.stride, 32u);
    EXPECT_EQ(skinned.offset(5), 28u);
}

TEST(vertex_layout_test, component_sizes_and_unknown_types)
{
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 4}, {1, 4}, {2, 2}, {3, 1}, {4, 4}, {5, 4}};
    for (const auto& [code, bytes] : sizes) {
        EXPECT_EQ(zyk::component_size(static_cast<attribute_type>(code)), bytes) << code;
    }
    for (const std::uint32_t code : {6u, 7u, 0xFFFFFFFFu}) {
        zyk::vertex_layout layout;
        layout.add(attribute_type::float32, 2, "attrib_pos", false);
        EXPECT_LOCATED_THROW(layout.add(static_cast<attribute_type>(code), 1, "bad", false), std::logic_error,
            types_path, "Unsupported vertex attribute type");
        // The refused attribute is not kept and the stride is unchanged.
        EXPECT_EQ(layout.attributes.size(), 1u);
        EXPECT_EQ(layout.stride, 8u);
    }
}

TEST(mesh_data_test, sub_geometry_ranges)
{
    zyk::mesh_data mesh;
    mesh.vertices.vertex_count = 4;
    // No indices: one range over every vertex.
    EXPECT_EQ(zyk::sub_geometry_ranges(mesh), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 4}}));

    // 16-bit and 32-bit indices without draw ranges: one range over all of them.
    mesh.indices.bytes.resize(6 * 2);
    // The count is the byte size over the index size: 12 bytes hold six 16-bit indices or, once
    // the type changes, three 32-bit ones.
    EXPECT_EQ(zyk::sub_geometry_ranges(mesh), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 6}}));
    mesh.indices.type = zyk::index_type::uint32;
    EXPECT_EQ(zyk::sub_geometry_ranges(mesh), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 3}}));

    mesh.indices.draw_ranges = {{0, 3}, {3, 3}};
    EXPECT_EQ(zyk::sub_geometry_ranges(mesh), mesh.indices.draw_ranges);
}

TEST(render_engine_test, sizes_change_independently)
{
    recording_render_engine engine;
    engine.set_surface_size({640, 480});
    engine.set_fx_size({720, 1280});
    engine.set_surface_size({800, 600});
    EXPECT_EQ(engine.get_surface_size(), (zyk::size{800, 600}));
    EXPECT_EQ(engine.get_fx_size(), (zyk::size{720, 1280}));
    engine.set_fx_size({360, 640});
    EXPECT_EQ(engine.get_surface_size(), (zyk::size{800, 600}));
    EXPECT_EQ(engine.get_fx_size(), (zyk::size{360, 640}));
}

} // namespace
