// RESHAPE: the same elements under a new shape, from the constant shape
// input, else the option, else the shape the file gives the output; one
// dimension may be -1 (what is left).

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <cstring>

namespace zyk::tflite::ops {

namespace {

bool read_options(option_fields& fields, op_options& o)
{
    return fields.ints(schema::reshape_fields::new_shape, o.has_new_shape, o.new_shape);
}

void prepare(node_preparer& p)
{
    p.expect_counts(1, 2, 1);
    const auto in = p.input(0);
    p.output_like_input_type(0, in);
    p.require_sized_type(in);
    shape_t wanted;
    const auto shape_input = p.optional_input(1);
    // A shape input without elements is read even when it is not constant. One whose values are
    // only known at run time falls through to the option, or else to the output's shape from the
    // file.
    if (shape_input >= 0 && (p.tensor(shape_input).is_constant() || element_count(p.shape(shape_input)) == 0)) {
        wanted = p.constant_ints(shape_input);
    } else if (p.options().has_new_shape) {
        wanted = p.options().new_shape;
    } else {
        wanted = p.tensor(p.output(0)).shape;
    }
    const auto count = element_count(p.shape(in));
    // The product of no dimensions is 1, so an empty wanted shape (a scalar) fits an input of
    // exactly one element.
    std::size_t known = 1;
    int unknown = -1;
    for (std::size_t d = 0; d < wanted.size(); ++d) {
        // Only the first -1 becomes the unknown; a second one fails in the next branch as
        // negative.
        if (wanted[d] == -1 && unknown < 0) {
            unknown = static_cast<int>(d);
        } else if (wanted[d] < 0) {
            p.fail("invalid new shape");
        } else {
            known *= static_cast<std::size_t>(wanted[d]);
            // An empty input is exempt because a later 0 can still bring the product back down:
            // {4, 0} goes to 4, then to 0.
            if (known > count && count != 0) {
                p.fail("new shape does not match the input size");
            }
        }
    }
    if (unknown >= 0) {
        // A known product of 0 would divide by zero. With 12 elements, {3, -1} becomes {3, 4},
        // while {5, -1} fails because 12 % 5 is 2.
        if (known == 0 || count % known != 0) {
            p.fail("new shape does not match the input size");
        }
        wanted[static_cast<std::size_t>(unknown)] = static_cast<std::int32_t>(count / known);
    } else if (known != count) {
        p.fail("new shape does not match the input size");
    }
    p.set_output(0, std::move(wanted));
}

void run(const kernel_args& k)
{
    const auto bytes = element_count(k.out_shape()) * k.element_bytes(k.out_index());
    const auto* src = k.bytes_of(k.in_index(0));
    auto* dst = k.bytes_of(k.out_index());
    // Equal pointers mean the data is already in place; memmove also allows a partial overlap.
    if (src != dst && bytes != 0) {
        std::memmove(dst, src, bytes);
    }
}

xnn_status define(xnnpack_node& x)
{
    const auto d = xnnpack_dims(x.shape(x.n.outputs[0]));
    return xnn_define_static_reshape(x.subgraph, d.size(), d.data(), x.input(0), x.output, 0);
}

} // namespace

const operator_rule reshape_rule = {
    .builtin_code = schema::reshape,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
    .xnnpack_can_run = [](const xnnpack_candidate& c) { return c.runtime_float_within_xnnpack_rank(); },
    .xnnpack_value_inputs = 1,
    .xnnpack_define = define,
};

} // namespace zyk::tflite::ops
