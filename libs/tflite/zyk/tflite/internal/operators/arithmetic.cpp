// ADD, SUB, MUL and DIV: float inputs that broadcast to the output, with a
// fused activation.

#include <zyk/tflite/internal/operators/broadcast.hpp>
#include <zyk/tflite/internal/schema.hpp>

namespace zyk::tflite::ops {

namespace {

// The activation is only stored here; prepare later hands it to the preparer, which makes it the
// node's output range.
bool read_options(option_fields& fields, op_options& o)
{
    return fields.fused_activation(schema::arithmetic_fields::activation, o.fused_activation);
}

void prepare(node_preparer& p)
{
    p.expect_counts(2, 2, 1);
    const auto a = p.input(0);
    const auto b = p.input(1);
    p.require_float(a);
    p.require_float(b);
    p.require_float(p.output(0));
    p.fused_activation(p.options().fused_activation);
    bool ok = false;
    // Shapes are matched from the last dimension: {2,1,4} and {3,1} give {2,3,4}, while {2} and
    // {3} fail.
    auto out = node_preparer::broadcast(p.shape(a), p.shape(b), ok);
    if (!ok) {
        p.fail("input shapes do not broadcast");
    }
    // broadcast_binary works on fixed arrays of six. With a seventh dimension align6 would compute
    // slot 6 - 1 - 6, which wraps around as an unsigned index and writes out of bounds.
    if (out.size() > max_rank) {
        p.fail("more than 6 dimensions");
    }
    p.set_output(0, std::move(out));
}

// XNNPACK takes the node unless both inputs are constants.
bool xnnpack_can_run(const xnnpack_candidate& c)
{
    // One constant operand is fine, such as a fixed offset added to a runtime tensor.
    return !(c.constant(0) && c.constant(1));
}

// The four operators differ only in code, kernel and XNNPACK definition; option reading, shape
// checks and the XNNPACK test are shared, so a change to those affects all four.
constexpr operator_rule arithmetic(std::int32_t code, void (*run)(const kernel_args&),
                                   xnn_status (*define)(xnnpack_node&))
{
    operator_rule rule;
    rule.builtin_code = code;
    rule.read_options = read_options;
    rule.prepare = prepare;
    rule.run = run;
    rule.xnnpack_can_run = xnnpack_can_run;
    rule.xnnpack_define = define;
    return rule;
}

} // namespace

// The fused activation is applied on both paths: k.clamp per element in the kernel, and the lo and
// hi bounds in the XNNPACK definition.
const operator_rule add_rule = arithmetic(
    schema::add, [](const kernel_args& k) { broadcast_binary(k, [](float a, float b) { return a + b; }); },
    [](xnnpack_node& x) {
        return xnn_define_add2(x.subgraph, x.lo(), x.hi(), x.input(0), x.input(1), x.output, 0);
    });

// Operand order matters here and in DIV: input 0 is the minuend, and both paths must pass the
// inputs in the same order.
const operator_rule sub_rule = arithmetic(
    schema::sub, [](const kernel_args& k) { broadcast_binary(k, [](float a, float b) { return a - b; }); },
    [](xnnpack_node& x) {
        return xnn_define_subtract(x.subgraph, x.lo(), x.hi(), x.input(0), x.input(1), x.output, 0);
    });

const operator_rule mul_rule = arithmetic(
    schema::mul, [](const kernel_args& k) { broadcast_binary(k, [](float a, float b) { return a * b; }); },
    [](xnnpack_node& x) {
        return xnn_define_multiply2(x.subgraph, x.lo(), x.hi(), x.input(0), x.input(1), x.output, 0);
    });

// Input 0 is the dividend. The kernel does not test for a zero divisor; the quotient goes straight
// to the clamp.
const operator_rule div_rule = arithmetic(
    schema::div, [](const kernel_args& k) { broadcast_binary(k, [](float a, float b) { return a / b; }); },
    [](xnnpack_node& x) {
        return xnn_define_divide(x.subgraph, x.lo(), x.hi(), x.input(0), x.input(1), x.output, 0);
    });

} // namespace zyk::tflite::ops
