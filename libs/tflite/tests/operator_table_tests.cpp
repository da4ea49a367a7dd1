// The operator table: each rule claims its own file code, and has what the
// reader, the planner and the kernels will call.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace zyk::tflite::testing {
namespace {

TEST(operator_table, every_rule_is_found_by_its_code_and_is_complete)
{
    std::set<std::pair<std::int32_t, std::string>> codes;
    for (const auto& line : operator_table) {
        const auto& rule = *line.rule;
        const auto name = std::to_string(static_cast<int>(line.kind));
        ASSERT_NE(rule.prepare, nullptr) << name;
        if (line.kind == op_kind::unsupported) {
            continue;
        }
        const std::string custom = rule.custom_code != nullptr ? rule.custom_code : "";
        EXPECT_EQ(rule.builtin_code == schema::custom, !custom.empty()) << name;
        EXPECT_TRUE(codes.emplace(rule.builtin_code, custom).second) << name << ": code claimed twice";
        EXPECT_EQ(kind_of(rule.builtin_code, custom), line.kind) << name;
        // Every operator that can reach a kernel has one; DENSIFY never does
        // (it is folded or refused).
        EXPECT_EQ(rule.run != nullptr, line.kind != op_kind::densify) << name;
        EXPECT_EQ(rule.xnnpack_can_run != nullptr, rule.xnnpack_define != nullptr) << name;
        EXPECT_FALSE(rule.read_options != nullptr && rule.read_custom_options != nullptr) << name;
    }
}

TEST(operator_table, codes_no_rule_claims_are_unsupported)
{
    EXPECT_EQ(kind_of(schema::tanh, ""), op_kind::unsupported);
    EXPECT_EQ(kind_of(1000, ""), op_kind::unsupported);
    EXPECT_EQ(kind_of(schema::custom, "SomethingElse"), op_kind::unsupported);
    EXPECT_EQ(kind_of(schema::custom, ""), op_kind::unsupported);
    EXPECT_EQ(kind_of(schema::custom, schema::transpose_conv_bias_code), op_kind::transpose_conv_bias);
}

} // namespace
} // namespace zyk::tflite::testing
