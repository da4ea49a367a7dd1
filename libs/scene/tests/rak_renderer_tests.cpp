/*
 * Checks two pieces that need no engine or scene: the functions that turn scene enums into their
 * ::rak counterparts, and the manager that hands out numbers for passes, meshes, morphs, faces and
 * params lists. The cast tests walk tables of accepted values and then feed in values that must be
 * refused. The manager tests build a fresh manager each, so the numbers they expect start from
 * zero. A refusal is checked by exception type, source path and message together, so rewording a
 * message or moving a function to another source breaks these tests.
 */
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>

#include <gmock/gmock.h>

#include <string>

namespace {

using zyk::attribute_type;
using zyk::pixel_format_code;
using AF = ::rak::attachment_format;
using AT = ::rak::attrib_type;

// Both paths go without a file extension and are handed to EXPECT_LOCATED_THROW as the place the
// exception must come from.
const char* const cast_path = "libs/scene/zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast";
const char* const manager_path = "libs/scene/zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager";

// Makes an enum value from a raw number, which lets the tests pass values that no enumerator
// names, such as 100 for a pixel format.
template<typename T>
T code(std::uint32_t value)
{
    return static_cast<T>(value);
}

TEST(rak_enums_cast_test, pixel_formats)
{
    // Scene codes are written as plain numbers, so renumbering the scene enum fails here even if
    // its names stay the same. The gaps 4, 5, 7 and 12 are tried below as refused.
    const std::pair<std::uint32_t, AF> accepted[] = {{0, AF::r8}, {1, AF::rg8}, {2, AF::rgba8}, {3, AF::bgra8},
        {6, AF::rgba16f}, {8, AF::rgba32f}, {9, AF::rgb10a2}, {10, AF::depth16}, {11, AF::depth24}, {13, AF::swapchain}};
    for (const auto& [scene, gpu] : accepted) {
        EXPECT_EQ(zyk::to_rak_attachment_format(code<pixel_format_code>(scene)), gpu) << scene;
    }
    // The same number means different formats on the two sides.
    EXPECT_EQ(static_cast<std::uint32_t>(zyk::to_rak_attachment_format(pixel_format_code::rgba32f)), 9u);
    // Four of these are holes between accepted codes; 14 and 100 lie past the highest accepted
    // one, 13.
    for (const std::uint32_t refused : {4u, 5u, 7u, 12u, 14u, 100u}) {
        EXPECT_LOCATED_THROW((void)zyk::to_rak_attachment_format(code<pixel_format_code>(refused)),
            std::runtime_error, cast_path, "unsupported attachment format.");
    }
}

TEST(rak_enums_cast_test, pass_operations_filters_and_blending)
{
    EXPECT_EQ(zyk::to_rak_load_op(zyk::load_operation::dont_care), ::rak::load_op::dont_care);
    EXPECT_EQ(zyk::to_rak_load_op(zyk::load_operation::clear), ::rak::load_op::clear);
    EXPECT_EQ(zyk::to_rak_load_op(zyk::load_operation::load), ::rak::load_op::load);
    EXPECT_LOCATED_THROW((void)zyk::to_rak_load_op(code<zyk::load_operation>(3)), std::runtime_error, cast_path,
        "invalid load operation type.");

    EXPECT_EQ(zyk::to_rak_store_op(zyk::store_operation::discard), ::rak::store_op::discard);
    EXPECT_EQ(zyk::to_rak_store_op(zyk::store_operation::store), ::rak::store_op::store);
    EXPECT_LOCATED_THROW((void)zyk::to_rak_store_op(code<zyk::store_operation>(2)), std::runtime_error, cast_path,
        "invalid store operation type.");

    using zyk::interfaces::texture_filtering_mode;
    EXPECT_EQ(zyk::to_rak_filter_mode(texture_filtering_mode::point), ::rak::filter::nearest);
    EXPECT_EQ(zyk::to_rak_filter_mode(texture_filtering_mode::linear), ::rak::filter::linear);
    // Trilinear is a named scene mode, yet it is refused and not quietly lowered to linear.
    EXPECT_LOCATED_THROW((void)zyk::to_rak_filter_mode(texture_filtering_mode::trilinear), std::runtime_error,
        cast_path, "unsupported filter mode.");

    // Blend modes keep their number across the cast, 0 to 7, so the two enums have to stay in the
    // same order. The first number past the range, 8, must throw.
    for (std::uint32_t mode = 0; mode <= 7; ++mode) {
        EXPECT_EQ(static_cast<std::uint32_t>(zyk::to_rak_blend_mode(code<zyk::interfaces::blending_mode>(mode))), mode);
    }
    EXPECT_LOCATED_THROW((void)zyk::to_rak_blend_mode(code<zyk::interfaces::blending_mode>(8)), std::runtime_error,
        cast_path, "unsupported blend mode.");

    EXPECT_EQ(zyk::to_rak_depth_compare(false), ::rak::ztest::off);
    EXPECT_EQ(zyk::to_rak_depth_compare(true), ::rak::ztest::less_equal);

    EXPECT_EQ(zyk::to_rak_topology(zyk::topology::triangles_list), ::rak::topology::triangles);
    EXPECT_EQ(zyk::to_rak_topology(zyk::topology::lines_list), ::rak::topology::lines);
    EXPECT_EQ(zyk::to_rak_topology(zyk::topology::points_list), ::rak::topology::points);
    // Topology is the exception among these casts: a value it does not know falls back to
    // triangles and does not throw.
    EXPECT_EQ(zyk::to_rak_topology(code<zyk::topology>(9)), ::rak::topology::triangles);
}

TEST(rak_enums_cast_test, parameter_types)
{
    using T = zyk::parameter::type;
    using P = ::rak::parameter_type;
    // Integers, reals and three-component vectors are widened to a whole vec4, so a scalar takes
    // as much room as a vector. Only the matrices keep a type of their own.
    const std::pair<T, P> accepted[] = {{T::integer, P::vec4}, {T::real, P::vec4}, {T::vec3, P::vec4},
        {T::vec4, P::vec4}, {T::mat2x4, P::mat2x4}, {T::mat3x4, P::mat3x4}, {T::mat4x4, P::mat4}};
    for (const auto& [scene, gpu] : accepted) {
        EXPECT_EQ(zyk::to_rak_parameter_type(scene), gpu) << static_cast<int>(scene);
    }
    // A string is a valid scene parameter but has no GPU type, so callers must leave strings out
    // before they ask for the cast.
    for (const auto refused : {T::none, T::string, code<T>(9)}) {
        EXPECT_LOCATED_THROW((void)zyk::to_rak_parameter_type(refused), std::runtime_error, cast_path,
            "unsupported parameter type.");
    }
}

TEST(rak_enums_cast_test, vertex_formats_per_back_end)
{
    // One attribute with the format expected from each of the two casts. The byte size is shared,
    // because both casts must agree on it even where their formats differ.
    struct row {
        attribute_type type;
        std::uint32_t count;
        // Changes the result only for uint8 and the packed type. A normalized float32 pair is
        // still float2, and uint16 gives a _norm format even when this is false.
        bool normalized;
        AT gl;
        AT w1;
        // Size of the whole attribute, not of one component: three floats make 12, and a packed
        // normal with a count of 1 makes 4.
        std::uint32_t bytes;
    };
    const row rows[] = {
        {attribute_type::float32, 1, false, AT::float1, AT::float1, 4},
        {attribute_type::float32, 2, true, AT::float2, AT::float2, 8},
        {attribute_type::float32, 3, false, AT::float3, AT::float3, 12},
        {attribute_type::float32, 4, false, AT::float4, AT::float4, 16},
        {attribute_type::uint16, 2, false, AT::ushort2_norm, AT::ushort2_norm, 4},
        {attribute_type::uint16, 4, true, AT::ushort4_norm, AT::ushort4_norm, 8},
        {attribute_type::uint8, 4, true, AT::ubyte4_norm, AT::ubyte4_norm, 4},
        {attribute_type::uint8, 4, false, AT::ubyte4, AT::ubyte4, 4},
        // Packed normals keep sign and normalization except on WebGL 1.
        {attribute_type::int_2_10_10_10, 1, true, AT::int_2_10_10_10_norm, AT::ubyte4, 4},
        {attribute_type::int_2_10_10_10, 1, false, AT::int_2_10_10_10, AT::ubyte4, 4},
    };
    for (const auto& r : rows) {
        const zyk::vertex_attribute attribute{r.type, r.count, r.normalized, "attrib"};
        const auto what = std::to_string(static_cast<int>(r.type)) + "x" + std::to_string(r.count);
        // The result is compared as a pair, format first and byte size second.
        EXPECT_EQ(zyk::gl_scene_attrib_type_cast(attribute), (zyk::rak_vertex_format{r.gl, r.bytes})) << what;
        EXPECT_EQ(zyk::w1_scene_attrib_type_cast(attribute), (zyk::rak_vertex_format{r.w1, r.bytes})) << what;
    }
    // Pins the raw numbers of the packed normal, 15 from the first cast and 10 from the second, so
    // reordering the GPU enum is noticed even when the names still match.
    EXPECT_EQ(static_cast<std::uint32_t>(zyk::gl_scene_attrib_type_cast({attribute_type::int_2_10_10_10, 1, true, ""}).first), 15u);
    EXPECT_EQ(static_cast<std::uint32_t>(zyk::w1_scene_attrib_type_cast({attribute_type::int_2_10_10_10, 1, true, ""}).first), 10u);

    // Which message appears depends on the type. A bad count of float32 or uint16 is reported as a
    // count, while three uint8 components are reported as an unsupported format.
    const std::pair<zyk::vertex_attribute, const char*> refused[] = {
        {{attribute_type::float32, 0, false, ""}, "unsupported vertices count"},
        {{attribute_type::float32, 5, false, ""}, "unsupported vertices count"},
        {{attribute_type::uint16, 1, true, ""}, "unsupported vertices count"},
        {{attribute_type::uint16, 3, true, ""}, "unsupported vertices count"},
        {{attribute_type::uint8, 3, true, ""}, "unsupported vertex format"},
        {{code<attribute_type>(1), 1, false, ""}, "unsupported vertex format"},
        {{code<attribute_type>(4), 1, false, ""}, "unsupported vertex format"},
        {{code<attribute_type>(6), 1, false, ""}, "unsupported vertex format"},
    };
    for (const auto& [attribute, message] : refused) {
        EXPECT_LOCATED_THROW((void)zyk::gl_scene_attrib_type_cast(attribute), std::runtime_error, cast_path, message);
        EXPECT_LOCATED_THROW((void)zyk::w1_scene_attrib_type_cast(attribute), std::runtime_error, cast_path, message);
    }
}

TEST(rak_resources_manager_test, handlers_count_up_per_table)
{
    // Each table counts from its own zero, so the first pass and the first mesh both get 0. A
    // handler means something only to the getter of the table that issued it.
    zyk::rak_resources_manager manager;
    EXPECT_EQ(manager.add_pass({"a", 0, 1}), 0u);
    EXPECT_EQ(manager.add_pass({"b", 4, 2}), 1u);
    EXPECT_EQ(manager.add_mesh({7, zyk::invalid_id, {1, 2}}), 0u);
    EXPECT_EQ(manager.add_mesh({8, 3, {5}}), 1u);
    EXPECT_EQ(manager.add_morph({1, {2, 3}, zyk::invalid_id}), 0u);
    // Two equal, empty faces still get separate handlers: adding does not merge duplicates.
    EXPECT_EQ(manager.add_face({}), 0u);
    EXPECT_EQ(manager.add_face({}), 1u);
    EXPECT_EQ(manager.add_params_list(), 0u);
    EXPECT_EQ(manager.add_params_list(), 1u);

    EXPECT_EQ(manager.get_pass(1).name, "b");
    EXPECT_EQ(manager.get_pass(1).gpu_pass_index, 4u);
    EXPECT_EQ(manager.get_mesh(0).index_source_id, zyk::invalid_id);
    EXPECT_EQ(manager.get_mesh(1).drawable_ids, std::vector<std::uint32_t>{5});
    EXPECT_EQ(manager.get_morph(0).shader_ids, (std::vector<std::uint32_t>{2, 3}));

    // A params list starts empty and is filled in place.
    const auto& fresh = manager.get_params_list(1);
    EXPECT_TRUE(fresh.name.empty() && fresh.entries.empty() && !fresh.per_draw);
    EXPECT_EQ(fresh.per_draw_count, 0u);
    EXPECT_EQ(fresh.per_draw_type, 0u);
    // The getter gives access to the stored list itself: the name and the entry set through two
    // separate calls both show up at position 1 of the full set.
    manager.get_params_list(1).name = "zyk_MV_";
    manager.get_params_list(1).entries.emplace_back(3, 0);
    ASSERT_EQ(manager.get_params_lists().size(), 2u);
    EXPECT_EQ(manager.get_params_lists()[1].name, "zyk_MV_");
    EXPECT_EQ(manager.get_params_lists()[1].entries.size(), 1u);
}

TEST(rak_resources_manager_test, unknown_handlers_are_refused)
{
    zyk::rak_resources_manager manager;
    // With one mesh and one morph stored, handler 1 is the first unknown one for them. Passes,
    // faces and params lists have no entries, so 0 is already unknown there.
    manager.add_mesh({});
    manager.add_morph({});
    // The expected text joins the message and the condition that failed with ".: ", so renaming
    // the checked expression changes it too.
    EXPECT_LOCATED_THROW((void)manager.get_pass(0), std::logic_error, manager_path,
        "cannot find pass.: has_pass(handler)");
    EXPECT_LOCATED_THROW((void)manager.get_mesh(1), std::logic_error, manager_path,
        "cannot find mesh.: has_mesh(handler)");
    EXPECT_LOCATED_THROW((void)manager.get_face(0), std::logic_error, manager_path,
        "cannot find face.: has_face(handler)");
    EXPECT_LOCATED_THROW((void)manager.get_params_list(0), std::logic_error, manager_path,
        "cannot find params list.: has_params_list(handler)");
    // Morphs differ from the other tables: they throw runtime_error instead of logic_error, and
    // the text carries no condition.
    EXPECT_LOCATED_THROW((void)manager.get_morph(1), std::runtime_error, manager_path, "invalid morph handler.");
    EXPECT_LOCATED_THROW((void)manager.get_morph(zyk::invalid_id), std::runtime_error, manager_path,
        "invalid morph handler.");
}

TEST(rak_resources_manager_test, no_object_has_a_draw_bit)
{
    // A local type with nothing but get_name is enough for the draw bit queries; has_draw_bit also
    // takes the name directly.
    struct named {
        std::string get_name() const { return "quad"; }
    };
    const zyk::rak_resources_manager manager;
    named object;
    EXPECT_FALSE(manager.has_draw_bit(object));
    EXPECT_FALSE(manager.has_draw_bit("quad"));
    // Asking for a missing bit throws, so a caller has to check has_draw_bit first.
    EXPECT_LOCATED_THROW((void)manager.get_draw_bit(object), std::logic_error, manager_path,
        "tried to get not exist draw bit.: it != m_draw_bits.end()");
}

} // namespace
