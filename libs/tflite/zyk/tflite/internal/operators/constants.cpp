// DEQUANTIZE of half-precision values and DENSIFY of sparse constants. Both
// usually expand a constant and are folded when the model is read: the
// output becomes a constant and the operator is dropped. A DEQUANTIZE of a
// runtime tensor stays and runs on the plain kernels; a DENSIFY left over is
// refused.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/half.hpp>
#include <zyk/tflite/internal/schema.hpp>
#include <zyk/tflite/internal/sparsity.hpp>

#include <cstring>

namespace zyk::tflite::ops {

namespace {

// The constant input and the output that a fold may fill; null when the
// operator does not take a constant into a plain tensor.
std::pair<const tensor_def*, tensor_def*> foldable(model_def& model, const operator_def& op)
{
    if (op.inputs.size() != 1 || op.outputs.size() != 1 || op.inputs[0] < 0) {
        return {nullptr, nullptr};
    }
    const auto& in = model.tensors[static_cast<std::size_t>(op.inputs[0])];
    auto& out = model.tensors[static_cast<std::size_t>(op.outputs[0])];
    if (!in.is_constant() || out.is_constant() || out.is_variable) {
        return {nullptr, nullptr};
    }
    return {&in, &out};
}

void half_to_floats(const std::uint8_t* src, float* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t h = 0;
        std::memcpy(&h, src + i * 2, 2);
        dst[i] = half_to_float(h);
    }
}

bool fold_dequantize(model_def& model, const operator_def& op, std::size_t& /*dense_budget*/)
{
    const auto [in, out] = foldable(model, op);
    if (in == nullptr || in->sparse || in->type != element_type::float16 || out->type != element_type::float32) {
        return false;
    }
    const auto count = element_count(in->shape);
    if (element_count(out->shape) != count) {
        throw model_error("DEQUANTIZE output '" + out->name + "' does not match its input");
    }
    auto values = std::make_shared<byte_buffer>(count * sizeof(float));
    half_to_floats(in->data->data(), reinterpret_cast<float*>(values->data()), count);
    out->data = std::move(values);
    out->shape = in->shape;
    return true;
}

void prepare_dequantize(node_preparer& p)
{
    p.expect_counts(1, 1, 1);
    const auto in = p.input(0);
    p.require_type(in, element_type::float16);
    p.require_float(p.output(0));
    p.set_output(0, p.shape(in));
}

void run_dequantize(const kernel_args& k)
{
    half_to_floats(k.bytes_of(k.in_index(0)), k.out(), element_count(k.out_shape()));
}

// The dense forms of one model's sparse constants share `dense_budget`: a
// small file must not expand into more memory than that.
bool fold_densify(model_def& model, const operator_def& op, std::size_t& dense_budget)
{
    const auto [in, out] = foldable(model, op);
    if (in == nullptr || !in->sparse) {
        return false;
    }
    if (out->type != in->type || element_count(out->shape) != element_count(in->shape)) {
        throw model_error("DENSIFY output '" + out->name + "' does not match its sparse input");
    }
    out->data = std::make_shared<const byte_buffer>(
        densify(in->shape, element_size(in->type), *in->sparse, *in->data, dense_budget));
    dense_budget -= out->data->size();
    out->shape = in->shape;
    return true;
}

void prepare_densify(node_preparer& p)
{
    p.fail("needs a constant sparse input");
}

} // namespace

const operator_rule dequantize_rule = {
    .builtin_code = schema::dequantize,
    .fold = fold_dequantize,
    .prepare = prepare_dequantize,
    .run = run_dequantize,
};

const operator_rule densify_rule = {
    .builtin_code = schema::densify,
    .fold = fold_densify,
    .prepare = prepare_densify,
};

} // namespace zyk::tflite::ops
