/*
 * Finds the kind for a model's operator code by searching operator_table in order, and defines the
 * rule that refuses unclaimed codes.
 */
#include <zyk/tflite/internal/operators/table.hpp>

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

namespace zyk::tflite {

namespace ops {

namespace {

void refuse(node_preparer& p)
{
    p.unsupported();
}

} // namespace

// Codes no rule claims: refused when an interpreter is made.
const operator_rule unsupported_rule = {.prepare = refuse};

} // namespace ops

op_kind kind_of(std::int32_t builtin_code, const std::string& custom_code) noexcept
{
    for (const auto& line : operator_table) {
        const auto& rule = *line.rule;
        if (rule.builtin_code != builtin_code) {
            continue;
        }
        // Custom operators share one builtin code, so the name decides; a rule without a matching
        // name is passed over and the search goes on.
        if (builtin_code != schema::custom || (rule.custom_code != nullptr && custom_code == rule.custom_code)) {
            return line.kind;
        }
    }
    return op_kind::unsupported;
}

} // namespace zyk::tflite
