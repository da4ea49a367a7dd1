/*
 * Checks how uniform block descriptions become GPU parameters and one parameter list per block.
 * Each test passes blocks to the builder and then looks at both of its outputs: the parameters
 * appended to `resources`, and the record the manager keeps under the returned handle. The entries
 * of that record point back into the parameters by index, so the two have to stay in step. A
 * failed build is checked the same way, by what it leaves in both places.
 */
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/parameters_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>

#include <zyk/rak/fx_resources.hpp>

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ptype = zyk::parameter::type;
using PT = ::rak::parameter_type;
using entry = std::pair<std::uint32_t, std::uint32_t>;

// The failures come from the enum cast and not from the builder, so this is the location the
// thrown errors must name.
const char* const cast_path = "libs/scene/zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast";

struct parameters_builder_test : ::testing::Test {
    ::rak::fx_resources resources;
    zyk::rak_resources_manager manager;
    // Must stay below `resources` and `manager`: members are initialised in declaration order, and
    // the builder is constructed from both.
    zyk::parameters_builder builder{resources, manager};

    // Reduces the parameters to name and type, so that one matcher checks names, types, order and
    // count together.
    [[nodiscard]] std::vector<std::pair<std::string, PT>> parameters() const
    {
        std::vector<std::pair<std::string, PT>> result;
        for (const auto& p : resources.parameters_) {
            result.emplace_back(p.name_, p.type_);
        }
        return result;
    }
};

zyk::uniform_block_description array_block(std::string name, ptype type, std::uint64_t length)
{
    zyk::uniform_block_description block;
    block.name = std::move(name);
    block.is_array = true;
    block.element_type = type;
    block.array_length = length;
    return block;
}

TEST_F(parameters_builder_test, an_array_block_gives_one_parameter_per_element)
{
    const auto handler = builder.build(array_block("zyk_MV_", ptype::mat4x4, 3));

    EXPECT_THAT(parameters(), ElementsAre(std::pair{std::string("zyk_MV_[0]"), PT::mat4},
                                  std::pair{std::string("zyk_MV_[1]"), PT::mat4},
                                  std::pair{std::string("zyk_MV_[2]"), PT::mat4}));
    const auto& record = manager.get_params_list(handler);
    EXPECT_EQ(record.name, "zyk_MV_");
    // The first number is the index of the parameter. The second is 0 for these elements although
    // they are mat4; the type shows up as 3 in `per_draw_type` instead.
    EXPECT_THAT(record.entries, ElementsAre(entry{0, 0}, entry{1, 0}, entry{2, 0}));
    EXPECT_TRUE(record.per_draw);
    EXPECT_EQ(record.per_draw_count, 3u);
    EXPECT_EQ(record.per_draw_type, 3u);
}

TEST_F(parameters_builder_test, members_give_parameters_in_order_with_their_gpu_types)
{
    zyk::uniform_block_description block;
    block.name = "material";
    block.members = {{"color", ptype::vec4}, {"tint", ptype::vec4}, {"strength", ptype::real},
        {"uv_transform", ptype::mat3x4}, {"bones", ptype::mat2x4}};

    const auto handler = builder.build(block);

    EXPECT_THAT(parameters(), ElementsAre(std::pair{std::string("color"), PT::vec4},
                                  std::pair{std::string("tint"), PT::vec4}, std::pair{std::string("strength"), PT::vec4},
                                  std::pair{std::string("uv_transform"), PT::mat3x4},
                                  std::pair{std::string("bones"), PT::mat2x4}));
    const auto& record = manager.get_params_list(handler);
    // The second number follows the type of the member: 0 for the three vec4 parameters, 2 for
    // mat3x4 and 1 for mat2x4. `strength` is a single real but takes up a whole vec4.
    EXPECT_THAT(record.entries, ElementsAre(entry{0, 0}, entry{1, 0}, entry{2, 0}, entry{3, 2}, entry{4, 1}));
    EXPECT_FALSE(record.per_draw);
    EXPECT_EQ(record.per_draw_count, 0u);
}

TEST_F(parameters_builder_test, array_elements_come_before_members_and_indices_continue_across_blocks)
{
    (void)builder.build(array_block("first", ptype::vec4, 1));
    // The block before it took parameter 0 and handle 0, so the two elements land at 1 and 2 and
    // `count` at 3.
    auto block = array_block("zyk_W_", ptype::vec4, 2);
    block.members = {{"count", ptype::integer}};

    const auto handler = builder.build(block);

    EXPECT_EQ(handler, 1u);
    EXPECT_THAT(manager.get_params_list(handler).entries, ElementsAre(entry{1, 0}, entry{2, 0}, entry{3, 0}));
    ASSERT_EQ(resources.parameters_.size(), 4u);
    EXPECT_EQ(resources.parameters_[1].name_, "zyk_W_[0]");
    EXPECT_EQ(resources.parameters_[3].name_, "count");
}

TEST_F(parameters_builder_test, empty_blocks_get_handlers_counting_up_from_zero)
{
    // No parameters are made here, so the handles can only advance with the number of blocks.
    for (std::uint32_t i = 0; i < 3; ++i) {
        zyk::uniform_block_description block;
        block.name = "block" + std::to_string(i);
        EXPECT_EQ(builder.build(block), i);
        EXPECT_EQ(manager.get_params_list(i).name, block.name);
        EXPECT_THAT(manager.get_params_list(i).entries, IsEmpty());
    }
    // An empty array makes no parameters either.
    EXPECT_EQ(builder.build(array_block("none", ptype::vec4, 0)), 3u);
    EXPECT_THAT(resources.parameters_, IsEmpty());
}

TEST_F(parameters_builder_test, an_unsupported_type_fails_and_keeps_what_was_made)
{
    zyk::uniform_block_description block;
    block.name = "broken";
    // `never` has a supported type but follows the failing member, so its absence shows that the
    // build stops at the first failure.
    block.members = {{"ok", ptype::vec4}, {"label", ptype::string}, {"never", ptype::vec4}};

    EXPECT_LOCATED_THROW((void)builder.build(block), std::runtime_error, cast_path, "unsupported parameter type.");
    // The build threw and returned no handle, yet the record is there under 0 with the entry made
    // before the failure.
    ASSERT_TRUE(manager.has_params_list(0));
    EXPECT_EQ(manager.get_params_list(0).name, "broken");
    EXPECT_THAT(manager.get_params_list(0).entries, ElementsAre(entry{0, 0}));
    EXPECT_EQ(resources.parameters_.size(), 1u);

    EXPECT_LOCATED_THROW((void)builder.build(array_block("bad", ptype::none, 2)), std::runtime_error, cast_path,
        "unsupported parameter type.");
    // The broken block used up handle 0, so this one has 1; its first element already fails, which
    // leaves no entries.
    EXPECT_THAT(manager.get_params_list(1).entries, IsEmpty());
}

} // namespace
