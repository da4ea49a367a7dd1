// PAD with zeros: constant [rank, 2] amounts before and after each
// dimension, for any element type of a fixed size.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <cstring>

namespace zyk::tflite::ops {

namespace {

// Stores the amounts in the node in dimension order, for run and define to use. Input [4, 5] with
// amounts {1, 2, 0, 3} becomes [4 + 1 + 2, 5 + 0 + 3] = [7, 8].
void prepare(node_preparer& p)
{
    p.expect_counts(2, 2, 1);
    const auto in = p.input(0);
    p.output_like_input_type(0, in);
    p.require_sized_type(in);
    const auto& is = p.shape(in);
    const auto values = p.constant_ints(p.input(1));
    // Only the number of values is compared with the rank, not the shape of the paddings tensor.
    if (values.size() != is.size() * 2 || is.size() > max_rank) {
        p.fail("paddings must be [rank, 2]");
    }
    auto& n = p.made();
    shape_t out(is.size());
    for (std::size_t d = 0; d < is.size(); ++d) {
        const auto before = values[d * 2];
        const auto after = values[d * 2 + 1];
        if (before < 0 || after < 0) {
            p.fail("negative padding");
        }
        // Adding three int32 values can overflow int32, so the sum is made in 64 bits and checked
        // before it is narrowed.
        const std::int64_t size = static_cast<std::int64_t>(is[d]) + before + after;
        if (size > std::numeric_limits<std::int32_t>::max()) {
            p.fail("padded size is too large");
        }
        n.pad_before.push_back(before);
        n.pad_after.push_back(after);
        out[d] = static_cast<std::int32_t>(size);
    }
    p.set_output(0, std::move(out));
}

// Zeros, then the input copied row by row (rows along the last dimension).
void run(const kernel_args& k)
{
    const auto& n = k.n();
    const auto& is = k.in_shape(0);
    const auto& os = k.out_shape();
    const std::size_t esize = k.element_bytes(k.in_index(0));
    auto* output = k.bytes_of(k.out_index());
    const auto* input = k.bytes_of(k.in_index(0));
    std::memset(output, 0, element_count(os) * esize);
    // An empty input leaves an output of padding only. Returning here also keeps row from being 0
    // in the division below.
    if (element_count(is) == 0) {
        return;
    }
    const std::size_t rank = is.size();
    // A scalar has no last dimension, so rank - 1 below would wrap around.
    if (rank == 0) {
        std::memcpy(output, input, esize);
        return;
    }
    std::vector<std::size_t> out_stride(rank, 1);
    // Strides count elements, not bytes: output [7, 8] gives {8, 1}.
    for (std::size_t d = rank - 1; d-- > 0;) {
        out_stride[d] = out_stride[d + 1] * static_cast<std::size_t>(os[d + 1]);
    }
    const std::size_t row = static_cast<std::size_t>(is[rank - 1]);
    const std::size_t rows = element_count(is) / row;
    std::vector<std::size_t> index(rank, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        // Finds where the row starts in the output. In the [4, 5] example row 0 starts at (0 + 1)
        // * 8 = 8 and row 3 at (3 + 1) * 8 = 32.
        std::size_t offset = static_cast<std::size_t>(n.pad_before[rank - 1]);
        for (std::size_t d = 0; d + 1 < rank; ++d) {
            offset += (index[d] + static_cast<std::size_t>(n.pad_before[d])) * out_stride[d];
        }
        std::memcpy(output + offset * esize, input + r * row * esize, row * esize);
        // Advances the index over all dimensions but the last, carrying to the one before when a
        // dimension wraps. At rank 1 there is a single row and the loop does nothing.
        for (std::size_t d = rank - 1; d-- > 0;) {
            if (++index[d] < static_cast<std::size_t>(is[d])) {
                break;
            }
            index[d] = 0;
        }
    }
}

// The conversion to size_t keeps the values because prepare refused negative amounts.
xnn_status define(xnnpack_node& x)
{
    std::vector<std::size_t> before(x.n.pad_before.begin(), x.n.pad_before.end());
    std::vector<std::size_t> after(x.n.pad_after.begin(), x.n.pad_after.end());
    return xnn_define_static_constant_pad(x.subgraph, before.data(), after.data(), 0.0F, x.input(0), x.output, 0);
}

} // namespace

// XNNPACK is offered only float inputs within its rank limit; other element types use run, which
// works on bytes. The paddings tensor is a parameter, hence one value input.
const operator_rule pad_rule = {
    .builtin_code = schema::pad,
    .prepare = prepare,
    .run = run,
    .xnnpack_can_run = [](const xnnpack_candidate& c) { return c.runtime_float_within_xnnpack_rank(); },
    .xnnpack_value_inputs = 1,
    .xnnpack_define = define,
};

} // namespace zyk::tflite::ops
