// All the parameters of an effect reach its shaders in one uniform block,
// which a back end binds only up to a size (16 KB on WebGPU's compatibility
// level). A parameter that would take the block past it is refused where it
// is added, counting the blocks registered and the parameters of blocks not
// built yet at what their types take; a block is refused at its build with
// nothing of it registered.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/render/rak_renderer/assets_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>
#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using type = zyk::parameter::type;
const std::string builder_path = "libs/scene/zyk/scene/internal/render/rak_renderer/assets_builder";

std::shared_ptr<zyk::interfaces::parameter> vec4(const std::string& name)
{
    auto p = zyk::interfaces::parameter::create(name);
    p->set_vector4({0, 0, 0, 0});
    return p;
}

std::shared_ptr<zyk::interfaces::parameter> mat4(const std::string& name)
{
    auto p = zyk::interfaces::parameter::create(name);
    p->set_mat4x4({});
    return p;
}

std::string past(const std::string& what, std::size_t bytes)
{
    return what + " would take the effect's parameters to " + std::to_string(bytes) +
           " bytes, past the 16384 bytes of a uniform block on WebGPU";
}

// A parameter takes in the scene's count what it takes in the GPU layer's
// block; the types no block takes count nothing.
TEST(parameter_room, a_parameter_counts_what_its_type_takes_in_the_block)
{
    for (const auto t : {type::integer, type::real, type::vec3, type::vec4, type::mat2x4, type::mat3x4, type::mat4x4}) {
        EXPECT_EQ(zyk::uniform_bytes(t), rak::parameter_size(zyk::to_rak_parameter_type(t)))
            << static_cast<int>(t);
    }
    EXPECT_EQ(zyk::uniform_bytes(type::none), 0u);
    EXPECT_EQ(zyk::uniform_bytes(type::string), 0u);
    zyk::uniform_block_description array;
    array.is_array = true;
    array.element_type = type::mat4x4;
    array.array_length = 3;
    EXPECT_EQ(zyk::uniform_bytes(array), 192u);
}

TEST(parameter_room, a_parameter_past_the_block_is_refused_where_it_is_added)
{
    const auto builder = zyk::common_assets_builder::create(zyk::backend_context_type::wgpu);
    ASSERT_EQ(builder->largest_uniform_block(), 16384u);
    zyk::uniform_block_description registered;
    registered.name = "registered";
    registered.members = {{"a", type::mat4x4}, {"b", type::mat4x4}, {"c", type::mat4x4}, {"d", type::mat4x4}};
    (void)builder->build_parameters(registered);

    // 256 bytes registered, 1008 vec4 to come: the block is full.
    zyk::parameter_list pending(builder.get());
    std::vector<std::shared_ptr<zyk::interfaces::parameter>> added;
    for (int i = 0; i < 1008; ++i) {
        added.push_back(vec4("p" + std::to_string(i)));
        pending.add(added.back());
    }
    EXPECT_LOCATED_THROW(pending.add(vec4("one_more")), std::length_error, builder_path,
        past("The parameter `one_more`", 16400));
    // Another block not built yet shares the room; the refusal names what
    // holds the list.
    zyk::parameter_list other(builder.get(), "material `other`");
    EXPECT_LOCATED_THROW(other.add(vec4("elsewhere")), std::length_error, builder_path,
        past("The parameter `elsewhere` of material `other`", 16400));

    // Four vec4 taken out make room for one matrix, not two; a parameter
    // without a value yet counts as a vec4.
    for (int i = 0; i < 4; ++i) {
        pending.remove(added[static_cast<std::size_t>(i)]);
    }
    other.add(mat4("matrix"));
    EXPECT_LOCATED_THROW(other.add(mat4("second")), std::length_error, builder_path,
        past("The parameter `second` of material `other`", 16448));
    EXPECT_LOCATED_THROW(other.add(zyk::interfaces::parameter::create("unset")), std::length_error, builder_path,
        past("The parameter `unset` of material `other`", 16400));

    // Built, the blocks fill the GPU layer's block to the byte; a parameter
    // added after its block was built reaches no block and takes no room.
    pending.build();
    other.build();
    EXPECT_EQ(rak::layout_of(builder->get_resources().parameters_).size, 16384u);
    pending.add(mat4("late"));
}

// A block that would pass the limit (one of a material whose parameters
// changed type after they were added, or made before the effect's own
// blocks were registered) is refused whole; one refused half-way for a
// type no block takes leaves what it registered counted.
TEST(parameter_room, a_block_past_the_limit_is_refused_at_its_build_with_nothing_registered)
{
    const auto builder = zyk::common_assets_builder::create(zyk::backend_context_type::wgpu);
    zyk::uniform_block_description big;
    big.name = "big";
    for (int i = 0; i < 257; ++i) {
        big.members.push_back({"m" + std::to_string(i), type::mat4x4});
    }
    EXPECT_LOCATED_THROW((void)builder->build_parameters(big), std::length_error, builder_path,
        past("The parameter block `big`", 16448));
    EXPECT_TRUE(builder->get_resources().parameters_.empty());

    zyk::uniform_block_description half;
    half.name = "half";
    for (int i = 0; i < 255; ++i) {
        half.members.push_back({"h" + std::to_string(i), type::mat4x4});
    }
    half.members.push_back({"text", type::string});
    EXPECT_THROW((void)builder->build_parameters(half), std::runtime_error);
    ASSERT_EQ(builder->get_resources().parameters_.size(), 255u);
    zyk::parameter_list pending(builder.get());
    pending.add(mat4("fits"));
    EXPECT_LOCATED_THROW(pending.add(vec4("too_many")), std::length_error, builder_path,
        past("The parameter `too_many`", 16400));
}

} // namespace
