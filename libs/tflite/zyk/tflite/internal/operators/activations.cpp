// Element-wise activations on float tensors: LOGISTIC, RELU, RELU6 and
// HARD_SWISH of one input, and PRELU with a slope that broadcasts to the
// input.

#include <zyk/tflite/internal/operators/broadcast.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <algorithm>

namespace zyk::tflite::ops {

namespace {

// The output gets the input's own shape, which lets unary walk both buffers with one index.
void prepare_unary(node_preparer& p)
{
    const auto in = p.single_float_input();
    p.set_output(0, p.shape(in));
}

// Applies f to each element and stores the result without k.clamp, so f has to do its own
// limiting, as the RELU lambdas do. With zero elements the loop does nothing.
template<typename F>
void unary(const kernel_args& k, F f)
{
    const std::size_t count = element_count(k.out_shape());
    const float* x = k.in(0);
    float* y = k.out();
    for (std::size_t i = 0; i < count; ++i) {
        y[i] = f(x[i]);
    }
}

// A constant input keeps the node off XNNPACK and leaves it to the plain kernel.
bool runtime_input(const xnnpack_candidate& c)
{
    return !c.constant(0);
}

// Both callbacks are plain function pointers, so the lambdas passed in must not capture anything.
constexpr operator_rule unary_rule(std::int32_t code, void (*run)(const kernel_args&),
                                   xnn_status (*define)(xnnpack_node&))
{
    operator_rule rule;
    rule.builtin_code = code;
    rule.prepare = prepare_unary;
    rule.run = run;
    rule.xnnpack_can_run = runtime_input;
    rule.xnnpack_define = define;
    return rule;
}

void prepare_prelu(node_preparer& p)
{
    p.expect_counts(2, 2, 1);
    const auto in = p.input(0);
    const auto alpha = p.input(1);
    p.require_float(in);
    p.require_float(alpha);
    p.require_float(p.output(0));
    bool ok = false;
    // Broadcasting works both ways, so the output can be larger than the input: {1,4,4,1} with a
    // slope of {1,1,1,8} gives {1,4,4,8}.
    auto out = node_preparer::broadcast(p.shape(in), p.shape(alpha), ok);
    if (!ok || out.size() > max_rank) {
        p.fail("alpha does not broadcast to the input");
    }
    p.set_output(0, std::move(out));
}

// XNNPACK's slope is one constant value per channel of a 4D input.
bool xnnpack_can_run_prelu(const xnnpack_candidate& c)
{
    const auto& is = c.shape(c.n.inputs[0]);
    const auto& as = c.shape(c.n.inputs[1]);
    // The empty test has to come before as.back(). For an input of {1,8,8,16}, slopes {16} and
    // {1,1,16} pass, while {1} and {8,1,16} are left to broadcast_binary.
    if (c.constant(0) || !c.constant(1) || is.size() != 4 || as.empty() || as.back() != is[3]) {
        return false;
    }
    return std::all_of(as.begin(), as.end() - 1, [](std::int32_t d) { return d == 1; });
}

// The slope goes in as a 1D static value of its own.
xnn_status define_prelu(xnnpack_node& x)
{
    const auto alpha_index = x.n.inputs[1];
    const auto& alpha = x.model.tensors[static_cast<std::size_t>(alpha_index)];
    // Flattening to the last dimension loses nothing, because xnnpack_can_run_prelu accepted only
    // slopes whose other dimensions are 1: {1,1,16} becomes {16}, over the same 16 floats.
    const std::uint32_t slope =
        x.values.internal_value({static_cast<std::size_t>(x.shape(alpha_index).back())}, alpha.data->data());
    if (slope == XNN_INVALID_VALUE_ID) {
        return xnn_status_invalid_parameter;
    }
    return xnn_define_prelu(x.subgraph, x.input(0), slope, x.output, 0);
}

} // namespace

// For very negative x the exponential overflows to infinity and the quotient becomes 0: at x =
// -100, exp(100) exceeds the float range.
const operator_rule logistic_rule = unary_rule(
    schema::logistic, [](const kernel_args& k) { unary(k, [](float x) { return 1.0F / (1.0F + std::exp(-x)); }); },
    [](xnnpack_node& x) { return xnn_define_sigmoid(x.subgraph, x.input(0), x.output, 0); });

// The infinite upper bound makes the XNNPACK clamp one-sided, matching the kernel's max.
const operator_rule relu_rule = unary_rule(
    schema::relu, [](const kernel_args& k) { unary(k, [](float x) { return std::max(x, 0.0F); }); },
    [](xnnpack_node& x) {
        return xnn_define_clamp(x.subgraph, 0.0F, std::numeric_limits<float>::infinity(), x.input(0), x.output, 0);
    });

const operator_rule relu6_rule = unary_rule(
    schema::relu6,
    [](const kernel_args& k) { unary(k, [](float x) { return std::min(std::max(x, 0.0F), 6.0F); }); },
    [](xnnpack_node& x) { return xnn_define_clamp(x.subgraph, 0.0F, 6.0F, x.input(0), x.output, 0); });

// The result is 0 up to x = -3 and x itself from 3 on; between them x = 1 gives 1 * 4 / 6, about
// 0.67.
const operator_rule hard_swish_rule = unary_rule(
    schema::hard_swish,
    [](const kernel_args& k) {
        unary(k, [](float x) { return x * std::min(std::max(x + 3.0F, 0.0F), 6.0F) / 6.0F; });
    },
    [](xnnpack_node& x) { return xnn_define_hardswish(x.subgraph, x.input(0), x.output, 0); });

// Input 0 arrives as x and input 1 as the slope, so x = -2 with slope 0.25 gives -0.5.
// prepare_prelu sets no fused activation, so the clamp inside broadcast_binary keeps the node's
// infinite default range.
const operator_rule prelu_rule = {
    .builtin_code = schema::prelu,
    .prepare = prepare_prelu,
    .run = [](const kernel_args& k) {
        broadcast_binary(k, [](float x, float alpha) { return x >= 0.0F ? x : x * alpha; });
    },
    .xnnpack_can_run = xnnpack_can_run_prelu,
    .xnnpack_value_inputs = 1,
    .xnnpack_define = define_prelu,
};

} // namespace zyk::tflite::ops
