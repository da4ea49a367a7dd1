// SOFTMAX along the last dimension, with beta.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <algorithm>

namespace zyk::tflite::ops {

namespace {

bool read_options(option_fields& fields, op_options& o)
{
    return fields.f32(schema::softmax_fields::beta, 0.0F, o.beta);
}

void prepare(node_preparer& p)
{
    const auto in = p.single_float_input();
    if (p.shape(in).empty()) {
        p.fail("input must have at least one dimension");
    }
    p.made().beta = p.options().beta;
    p.set_output(0, p.shape(in));
}

void run(const kernel_args& k)
{
    const auto& s = k.in_shape(0);
    const std::size_t depth = static_cast<std::size_t>(s.back());
    // Guards the division by depth below, and the read through max_element's result, which for an
    // empty row would point past its end.
    if (depth == 0) {
        return;
    }
    const float beta = k.n().beta;
    const std::size_t rows = element_count(s) / depth;
    const float* input = k.in(0);
    float* output = k.out();
    for (std::size_t r = 0; r < rows; ++r) {
        const float* x = input + r * depth;
        float* y = output + r * depth;
        // Subtracting the row's largest value does not change the result but, for finite input and
        // a beta of 0 or more, keeps every exponent at or below 0, so std::exp cannot overflow.
        // The largest element gives exactly 1, so the sum is never 0. With beta 1, {1000, 1001}
        // gives 0.368 and 1, sum 1.368, result 0.269 and 0.731.
        const float top = *std::max_element(x, x + depth);
        float sum = 0.0F;
        for (std::size_t i = 0; i < depth; ++i) {
            y[i] = std::exp((x[i] - top) * beta);
            sum += y[i];
        }
        for (std::size_t i = 0; i < depth; ++i) {
            y[i] /= sum;
        }
    }
}

} // namespace

const operator_rule softmax_rule = {
    .builtin_code = schema::softmax,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
    // XNNPACK's softmax has no beta.
    .xnnpack_can_run = [](const xnnpack_candidate& c) { return !c.constant(0) && c.n.beta == 1.0F; },
    .xnnpack_define = [](xnnpack_node& x) { return xnn_define_softmax(x.subgraph, x.input(0), x.output, 0); },
};

} // namespace zyk::tflite::ops
