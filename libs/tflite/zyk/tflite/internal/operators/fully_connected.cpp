// FULLY_CONNECTED: weights [outputs, depth] applied to every row of depth
// input elements.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

namespace zyk::tflite::ops {

namespace {

// Multiplies rows of input by a weight matrix, adds an optional bias and clamps the result. The
// prepare step proves that the input divides into whole rows of the weights' depth and picks the
// output shape; run then treats input and output as flat rows, whatever their rank, and shares the
// rows out over the pool.
bool read_options(option_fields& fields, op_options& o)
{
    using namespace schema::fully_connected_fields;
    return fields.fused_activation(schema::fully_connected_fields::activation, o.fused_activation) && fields.i8(weights_format, 0, o.weights_format)
           && fields.flag(keep_num_dims, o.keep_num_dims);
}

void prepare(node_preparer& p)
{
    p.expect_counts(2, 3, 1);
    const auto in = p.input(0);
    const auto weights = p.input(1);
    const auto bias = p.optional_input(2);
    p.require_float(in);
    p.require_float(weights);
    p.require_float(p.output(0));
    p.require_rank(weights, 2);
    if (p.options().weights_format != 0) {
        p.fail("only the default weights format is supported");
    }
    const auto& is = p.shape(in);
    const auto& ws = p.shape(weights);
    const auto depth = ws[1];
    p.check_bias(bias, ws[0]);
    p.fused_activation(p.options().fused_activation);
    auto& n = p.made();
    n.keep_num_dims = p.options().keep_num_dims;
    const auto count = element_count(is);
    // The depth is tested before it is used as a divisor, and a shape without dimensions is
    // refused because the branch below calls is.back().
    if (is.empty() || depth <= 0 || count % static_cast<std::size_t>(depth) != 0) {
        p.fail("input size is not a multiple of the weights' depth");
    }
    // For weights [4, 8], an input of [2, 5, 8] becomes [2, 5, 4] with the dimensions kept and
    // [10, 4] without. An input of [2, 4, 4] is accepted only in the second case, where its 32
    // elements form 4 rows.
    if (n.keep_num_dims) {
        if (is.back() != depth) {
            p.fail("last input dimension differs from the weights' depth");
        }
        auto out = is;
        out.back() = ws[0];
        p.set_output(0, std::move(out));
    } else {
        p.set_output(0, {static_cast<std::int32_t>(count / static_cast<std::size_t>(depth)), ws[0]});
    }
}

void run(const kernel_args& k)
{
    const auto& ws = k.in_shape(1);
    const std::size_t outputs = static_cast<std::size_t>(ws[0]);
    const std::size_t depth = static_cast<std::size_t>(ws[1]);
    // Both output shapes hold the same number of rows, so keep_num_dims plays no part here.
    const std::size_t rows = element_count(k.in_shape(0)) / depth;
    const float* input = k.in(0);
    const float* weights = k.in(1);
    const float* bias = k.optional_in(2);
    float* output = k.out();
    auto row = [&](std::size_t r) {
        for (std::size_t o = 0; o < outputs; ++o) {
            const float sum = dot(input + r * depth, weights + o * depth, depth);
            // Each row writes only its own stretch of outputs, which lets rows run in parallel
            // without locking. The bias is added before the clamp so that the limits apply to the
            // final value.
            output[r * outputs + o] = k.clamp(sum + (bias != nullptr ? bias[o] : 0.0F));
        }
    };
    parallel_for(k.pool(), rows, row);
}

// A runtime input with constant weights (and bias).
bool xnnpack_can_run(const xnnpack_candidate& c)
{
    return !c.constant(0) && c.constant(1) && c.optional_constant(2);
}

xnn_status define(xnnpack_node& x)
{
    // The flag makes XNNPACK flatten the input to two dimensions, as prepare does when the
    // dimensions are not kept.
    return xnn_define_fully_connected(x.subgraph, x.lo(), x.hi(), x.input(0), x.input(1), x.input(2), x.output,
                                      x.n.keep_num_dims ? 0 : XNN_FLAG_TENSORFLOW_RESHAPE_2D);
}

} // namespace

const operator_rule fully_connected_rule = {
    .builtin_code = schema::fully_connected,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
    .uses_pool = true,
    .xnnpack_can_run = xnnpack_can_run,
    .xnnpack_define = define,
};

} // namespace zyk::tflite::ops
