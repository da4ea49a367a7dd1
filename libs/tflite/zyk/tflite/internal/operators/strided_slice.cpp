// STRIDED_SLICE with constant begin, end and strides (begin, end and
// shrink-axis masks; no ellipsis or new axes), for any element type of a
// fixed size. XNNPACK has no slice: always a plain kernel.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace zyk::tflite::ops {

namespace {

bool read_options(option_fields& fields, op_options& o)
{
    using namespace schema::strided_slice_fields;
    return fields.i32(begin_mask, 0, o.begin_mask) && fields.i32(end_mask, 0, o.end_mask)
           && fields.i32(ellipsis_mask, 0, o.ellipsis_mask) && fields.i32(new_axis_mask, 0, o.new_axis_mask)
           && fields.i32(shrink_axis_mask, 0, o.shrink_axis_mask) && fields.flag(offset, o.offset);
}

// Per input dimension the first index, the step and the number of elements
// taken.
void prepare(node_preparer& p)
{
    p.expect_counts(4, 4, 1);
    const auto in = p.input(0);
    p.output_like_input_type(0, in);
    p.require_sized_type(in);
    const auto& o = p.options();
    if (o.ellipsis_mask != 0 || o.new_axis_mask != 0) {
        p.fail("ellipsis and new-axis masks are not supported");
    }
    const auto& is = p.shape(in);
    const auto begin = p.constant_ints(p.input(1));
    const auto end = p.constant_ints(p.input(2));
    const auto strides = p.constant_ints(p.input(3));
    // run() relies on the rank limit, since its max_rank - is.size() must not wrap. There may be
    // fewer begin values than dimensions; the remaining dimensions are taken whole.
    if (begin.size() != end.size() || begin.size() != strides.size() || begin.size() > is.size()
        || is.size() > max_rank) {
        p.fail("begin, end and strides must have one value per sliced dimension");
    }
    auto& n = p.made();
    shape_t out;
    for (std::size_t d = 0; d < is.size(); ++d) {
        const std::int64_t dim = is[d];
        std::int64_t start = 0;
        std::int64_t stop = dim;
        std::int64_t stride = 1;
        // Bit d of the mask belongs to dimension d: a mask of 2 shrinks dimension 1.
        const bool shrink = d < begin.size() && (o.shrink_axis_mask >> d & 1) != 0;
        if (d < begin.size()) {
            stride = strides[d];
            if (stride == 0) {
                p.fail("stride must not be 0");
            }
            std::int64_t b = begin[d];
            // With offset set, end is counted from begin, and the sum is made before negative
            // values are wrapped: begin 2 and end 3 stop at 5.
            std::int64_t e = o.offset ? b + end[d] : end[d];
            if (shrink) {
                b = b < 0 ? b + dim : b;
                // Shrinking picks a single index, so one out of range fails instead of being
                // clamped, and end and stride are ignored. Index -1 of 4 becomes 3.
                if (b < 0 || b >= dim) {
                    p.fail("shrunk index out of range");
                }
                start = b;
                stop = b + 1;
                stride = 1;
            } else {
                // Walking backwards, the start is at most dim - 1 and the stop may be -1, the
                // place before index 0. For dim 4 and stride -1, begin -1 and end -5 give start 3,
                // stop -1 and 4 elements.
                const std::int64_t lo = stride > 0 ? 0 : -1;
                const std::int64_t hi = stride > 0 ? dim : dim - 1;
                if ((o.begin_mask >> d & 1) != 0) {
                    start = stride > 0 ? 0 : dim - 1;
                } else {
                    start = std::clamp(b < 0 ? b + dim : b, lo, hi);
                }
                if ((o.end_mask >> d & 1) != 0) {
                    stop = stride > 0 ? dim : -1;
                } else {
                    stop = std::clamp(e < 0 ? e + dim : e, lo, hi);
                }
            }
        }
        // The distance divided by the step, rounded up: 0 to 5 by 2 gives (5 + 1) / 2 = 3, the
        // indices 0, 2 and 4. A stop that the step leads away from leaves 0.
        std::int64_t count = 0;
        if (stride > 0 && stop > start) {
            count = (stop - start + stride - 1) / stride;
        } else if (stride < 0 && start > stop) {
            count = (start - stop + (-stride) - 1) / (-stride);
        }
        // A start clamped to dim or -1 lies outside the input, so an empty slice stores 0.
        if (count == 0) {
            start = 0;
        }
        n.slice_begin.push_back(static_cast<std::int32_t>(start));
        n.slice_stride.push_back(static_cast<std::int32_t>(stride));
        n.slice_count.push_back(static_cast<std::int32_t>(count));
        // A shrunk dimension keeps its slice entry with count 1, because run() walks the input's
        // dimensions, but drops out of the output shape.
        if (!shrink) {
            out.push_back(static_cast<std::int32_t>(count));
        }
    }
    p.set_output(0, std::move(out));
}

void run(const kernel_args& k)
{
    const auto& n = k.n();
    const auto& is = k.in_shape(0);
    const std::size_t esize = k.element_bytes(k.in_index(0));
    // Six dimensions, the missing leading ones of size 1.
    std::array<std::int64_t, max_rank> begin{};
    std::array<std::int64_t, max_rank> step{};
    std::array<std::int64_t, max_rank> count{};
    std::array<std::int64_t, max_rank> stride{};
    std::array<std::int64_t, max_rank> size{};
    const std::size_t lead = max_rank - is.size();
    std::int64_t s = 1;
    // Goes from the innermost dimension outwards, so that s is the product of the sizes inside it:
    // {2, 3, 4} gives strides 12, 4 and 1, in elements.
    for (std::size_t d6 = max_rank; d6-- > 0;) {
        if (d6 < lead) {
            begin[d6] = 0;
            step[d6] = 1;
            count[d6] = 1;
            stride[d6] = s;
            size[d6] = 1;
            continue;
        }
        const std::size_t d = d6 - lead;
        begin[d6] = n.slice_begin[d];
        step[d6] = n.slice_stride[d];
        count[d6] = n.slice_count[d];
        stride[d6] = s;
        size[d6] = is[d];
        s *= is[d];
    }
    const auto* input = k.bytes_of(k.in_index(0));
    auto* output = k.bytes_of(k.out_index());
    // The innermost dimensions taken whole in steps of 1, and the one
    // outside them when it steps by 1, are read as one run of elements.
    std::size_t first = max_rank;
    std::int64_t run = 1;
    // Take input {2, 3, 4}, begin {0, 1, 0} and count {2, 2, 4}. The last dimension is whole and
    // the middle one partial, so the run is 4 * 2 = 8 elements and ends there: beyond a partial
    // dimension the elements have gaps. Two runs remain, starting at elements 4 and 16.
    while (first > 0 && step[first - 1] == 1) {
        --first;
        run *= count[first];
        if (begin[first] != 0 || count[first] != size[first]) {
            break;
        }
    }
    std::int64_t runs = 1;
    for (std::size_t d = 0; d < first; ++d) {
        runs *= count[d];
    }
    if (run == 0 || runs == 0) {
        return;
    }
    std::int64_t start = 0;
    // The offset shared by all runs; the dimensions outside the run add theirs for each run.
    for (std::size_t d = first; d < max_rank; ++d) {
        start += begin[d] * stride[d];
    }
    const std::size_t run_bytes = static_cast<std::size_t>(run) * esize;
    std::array<std::int64_t, max_rank> index{};
    for (std::int64_t r = 0; r < runs; ++r) {
        std::int64_t base = start;
        for (std::size_t d = 0; d < first; ++d) {
            base += (begin[d] + index[d] * step[d]) * stride[d];
        }
        std::memcpy(output, input + static_cast<std::size_t>(base) * esize, run_bytes);
        output += run_bytes;
        // Counts like an odometer, the last outer dimension fastest, which is the order the output
        // is filled in. An index that reaches its count returns to 0 and carries outwards.
        for (std::size_t d = first; d-- > 0;) {
            if (++index[d] < count[d]) {
                break;
            }
            index[d] = 0;
        }
    }
}

} // namespace

const operator_rule strided_slice_rule = {
    .builtin_code = schema::strided_slice,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
};

} // namespace zyk::tflite::ops
