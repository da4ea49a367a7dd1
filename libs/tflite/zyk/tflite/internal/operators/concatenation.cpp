// CONCATENATION along one axis, for any element type of a fixed size (a fused
// activation only on floats). XNNPACK has no concatenation: always a plain
// kernel.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <cstring>

namespace zyk::tflite::ops {

namespace {

bool read_options(option_fields& fields, op_options& o)
{
    using namespace schema::concatenation_fields;
    // The axis is stored as read and may be negative until prepare resolves it. The activation
    // field is spelled in full because the bare name is also the enum used in prepare.
    return fields.i32(axis, 0, o.axis) && fields.fused_activation(schema::concatenation_fields::activation, o.fused_activation);
}

void prepare(node_preparer& p)
{
    // At least one input is required, since the first one supplies the reference type and shape
    // for the rest.
    p.expect_counts(1, std::numeric_limits<std::size_t>::max(), 1);
    const auto first = p.input(0);
    p.output_like_input_type(0, first);
    const auto type = p.tensor(first).type;
    p.require_sized_type(first);
    p.fused_activation(p.options().fused_activation);
    // The clamp in run goes over the output as floats, which would misread any other element type.
    if (type != element_type::float32 && p.options().fused_activation != activation::none) {
        p.fail("fused activation needs float tensors");
    }
    auto out = p.shape(first);
    const auto rank = static_cast<std::int32_t>(out.size());
    auto axis = p.options().axis;
    // For rank 4 the accepted range is -4 to 3, and -1 becomes 3. A scalar has rank 0, so no axis
    // passes and it is refused.
    if (axis < -rank || axis >= rank) {
        p.fail("axis out of range");
    }
    axis = axis < 0 ? axis + rank : axis;
    p.made().axis = axis;
    // Summed in 64 bits so that several large int32 lengths cannot overflow before the limit
    // check. The loop visits the first input too, hence the start at 0.
    std::int64_t total = 0;
    for (std::size_t k = 0; k < p.op().inputs.size(); ++k) {
        const auto in = p.input(k);
        if (p.tensor(in).type != type) {
            p.fail("inputs differ in type");
        }
        const auto& s = p.shape(in);
        // Equal rank must be established before the loop below indexes s by the dimensions of out.
        if (s.size() != out.size()) {
            p.fail("inputs differ in rank");
        }
        for (std::int32_t d = 0; d < rank; ++d) {
            if (d != axis && s[static_cast<std::size_t>(d)] != out[static_cast<std::size_t>(d)]) {
                p.fail("inputs differ outside the axis");
            }
        }
        total += s[static_cast<std::size_t>(axis)];
    }
    if (total > std::numeric_limits<std::int32_t>::max()) {
        p.fail("output is too large");
    }
    // Only the axis length changes from the first input's shape: {2,3} and {2,5} along axis 1 give
    // {2,8}.
    out[static_cast<std::size_t>(axis)] = static_cast<std::int32_t>(total);
    p.set_output(0, std::move(out));
}

// Copies one contiguous block per input for each combination of the dimensions before the axis.
// For float inputs {2,3} and {2,5} on axis 1, outer is 2 and the blocks are 12 and 20 bytes, so
// the second row starts at output offset 32.
void run(const kernel_args& k)
{
    const auto& os = k.out_shape();
    const auto axis = static_cast<std::size_t>(k.n().axis);
    const std::size_t esize = k.element_bytes(k.out_index());
    std::size_t outer = 1;
    for (std::size_t d = 0; d < axis; ++d) {
        outer *= static_cast<std::size_t>(os[d]);
    }
    auto* output = k.bytes_of(k.out_index());
    std::size_t offset = 0;
    for (std::size_t o = 0; o < outer; ++o) {
        for (std::size_t i = 0; i < k.n().inputs.size(); ++i) {
            const auto& s = k.in_shape(i);
            std::size_t block = esize;
            for (std::size_t d = axis; d < s.size(); ++d) {
                block *= static_cast<std::size_t>(s[d]);
            }
            // An input with a zero dimension adds nothing, and memcpy needs valid pointers even
            // for a size of 0.
            if (block != 0) {
                // Each input is read at o * block, which holds because prepare made the dimensions
                // before the axis equal in all inputs.
                std::memcpy(output + offset, k.bytes_of(k.in_index(i)) + o * block, block);
            }
            offset += block;
        }
    }
    // Clamping runs in place once everything is copied; prepare has already limited this case to
    // float tensors.
    if (k.has_activation()) {
        float* values = k.out();
        const std::size_t count = element_count(os);
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = k.clamp(values[i]);
        }
    }
}

} // namespace

const operator_rule concatenation_rule = {
    .builtin_code = schema::concatenation,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
};

} // namespace zyk::tflite::ops
