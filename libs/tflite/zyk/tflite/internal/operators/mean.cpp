// MEAN over constant axes, keeping the reduced dimensions as 1 or dropping
// them.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <algorithm>

namespace zyk::tflite::ops {

namespace {

bool read_options(option_fields& fields, op_options& o)
{
    return fields.flag(schema::reducer_fields::keep_dims, o.keep_dims);
}

// Turns the axes input into the sorted, duplicate-free list in the node that run and
// xnnpack_can_run read, and derives the output shape from it. An axes tensor without elements
// gives an empty list, so no dimension is reduced.
void prepare(node_preparer& p)
{
    p.expect_counts(2, 2, 1);
    const auto in = p.input(0);
    p.require_float(in);
    p.require_float(p.output(0));
    const auto& is = p.shape(in);
    const auto rank = static_cast<std::int32_t>(is.size());
    std::vector<std::int32_t> axes;
    for (auto a : p.constant_ints(p.input(1))) {
        // At rank 4 the accepted axes are -4 to 3, and a negative one counts from the end: -1
        // becomes 3.
        if (a < -rank || a >= rank) {
            p.fail("axis out of range");
        }
        axes.push_back(a < 0 ? a + rank : a);
    }
    // Binary searches here and in run need sorted axes. Duplicates go because 1 and -3 name the
    // same dimension at rank 4.
    std::sort(axes.begin(), axes.end());
    axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
    auto& n = p.made();
    n.axes = axes;
    n.keep_dims = p.options().keep_dims;
    shape_t out;
    for (std::int32_t d = 0; d < rank; ++d) {
        // Input [2, 4, 4, 3] with axes {1, 2} gives [2, 1, 1, 3] with keep_dims and [2, 3]
        // without.
        const bool reduced = std::binary_search(axes.begin(), axes.end(), d);
        if (!reduced) {
            out.push_back(is[static_cast<std::size_t>(d)]);
        } else if (n.keep_dims) {
            out.push_back(1);
        }
    }
    p.set_output(0, std::move(out));
}

// Sums every input element into its output element (reduced axes have output
// stride 0), then divides by the number of elements summed.
void run(const kernel_args& k)
{
    const auto& axes = k.n().axes;
    const auto& is = k.in_shape(0);
    const std::size_t rank = is.size();
    std::vector<std::size_t> out_stride(rank, 0);
    std::size_t stride = 1;
    std::size_t reduced = 1;
    // Goes from the last dimension back, so each kept dimension's stride is the product of the
    // kept sizes after it. For [2, 4, 4, 3] with axes {1, 2} the strides are {3, 0, 0, 1} and
    // reduced is 16.
    for (std::size_t d = rank; d-- > 0;) {
        if (std::binary_search(axes.begin(), axes.end(), static_cast<std::int32_t>(d))) {
            reduced *= static_cast<std::size_t>(is[d]);
        } else {
            out_stride[d] = stride;
            stride *= static_cast<std::size_t>(is[d]);
        }
    }
    const std::size_t out_count = element_count(k.out_shape());
    float* output = k.out();
    std::fill(output, output + out_count, 0.0F);
    const float* input = k.in(0);
    const std::size_t count = element_count(is);
    std::vector<std::size_t> index(rank, 0);
    std::size_t o = 0;
    for (std::size_t i = 0; i < count; ++i) {
        output[o] += input[i];
        // Steps to the next input element like an odometer, keeping o in line with index. When a
        // dimension wraps, the steps it added are taken back: after channel 2 of 3, o goes from 2
        // to 3, then back to 0, and the next dimension advances.
        for (std::size_t d = rank; d-- > 0;) {
            o += out_stride[d];
            if (++index[d] < static_cast<std::size_t>(is[d])) {
                break;
            }
            o -= out_stride[d] * index[d];
            index[d] = 0;
        }
    }
    for (std::size_t i = 0; i < out_count; ++i) {
        output[i] = output[i] / static_cast<float>(reduced);
    }
}

// XNNPACK's global average pooling: the height and width of a 4D input.
bool xnnpack_can_run(const xnnpack_candidate& c)
{
    // The comparison with {1, 2} relies on prepare having sorted the axes and removed duplicates.
    return !c.constant(0) && c.shape(c.n.inputs[0]).size() == 4 && c.n.axes == std::vector<std::int32_t>{1, 2};
}

// Without keep_dims the pooled [n, 1, 1, c] is reshaped to the output.
xnn_status define(xnnpack_node& x)
{
    // Infinite bounds make the pooling clamp nothing, as this operator reads no fused activation.
    const float inf = std::numeric_limits<float>::infinity();
    if (x.n.keep_dims) {
        return xnn_define_global_average_pooling_2d(x.subgraph, -inf, inf, x.input(0), x.output, 0);
    }
    const auto& is = x.shape(x.n.inputs[0]);
    // Pooling yields four dimensions while x.output has only two here, so the result first goes to
    // a value of its own.
    const std::uint32_t pooled =
        x.values.internal_value({static_cast<std::size_t>(is[0]), 1, 1, static_cast<std::size_t>(is[3])}, nullptr);
    if (pooled == XNN_INVALID_VALUE_ID) {
        return xnn_status_invalid_parameter;
    }
    const auto status = xnn_define_global_average_pooling_2d(x.subgraph, -inf, inf, x.input(0), pooled, 0);
    if (status != xnn_status_success) {
        return status;
    }
    const auto d = xnnpack_dims(x.shape(x.n.outputs[0]));
    return xnn_define_static_reshape(x.subgraph, d.size(), d.data(), pooled, x.output, 0);
}

} // namespace

// The axes tensor is a parameter, not an XNNPACK value, hence one value input: prepare has already
// stored its contents in the node.
const operator_rule mean_rule = {
    .builtin_code = schema::mean,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
    .xnnpack_can_run = xnnpack_can_run,
    .xnnpack_value_inputs = 1,
    .xnnpack_define = define,
};

} // namespace zyk::tflite::ops
