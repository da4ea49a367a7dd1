#pragma once

// What one operator's file gives the runtime (its `operator_rule`), and the
// helpers those files share: reading option fields, checking inputs and
// shaping outputs, addressing tensors in a plain kernel and defining XNNPACK
// nodes.

#include <zyk/tflite/internal/model.hpp>
#include <zyk/tflite/internal/nodes.hpp>
#include <zyk/tflite/internal/pool_order.hpp>
#include <zyk/tflite/internal/reference_kernels.hpp>

#include <pthreadpool.h>
#include <xnnpack.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace zyk::tflite {

constexpr std::size_t max_rank = 6;

// The fields of one operator's option table. Each call verifies the field
// before reading it and gives false when it does not verify (the model is
// then refused); a field left out of the file reads as `fallback`.
class option_fields {
public:
    virtual bool i8(int id, std::int8_t fallback, std::int8_t& out) = 0;
    virtual bool i32(int id, std::int32_t fallback, std::int32_t& out) = 0;
    virtual bool f32(int id, float fallback, float& out) = 0;
    virtual bool flag(int id, bool& out) = 0;
    // An int32 vector; `present` tells whether the file holds it.
    virtual bool ints(int id, bool& present, std::vector<std::int32_t>& out) = 0;

    bool padding(int id, padding_kind& out);
    bool fused_activation(int id, activation& out);

protected:
    ~option_fields() = default;
};

// Checks one operator against the current tensor shapes while its node is
// made: failures throw model_error naming the operator and node.
class node_preparer {
public:
    node_preparer(const model_def& model, std::size_t index, std::vector<shape_t>& shapes);

    [[nodiscard]] const operator_def& op() const noexcept { return m_op; }
    [[nodiscard]] const op_options& options() const noexcept { return m_op.options; }
    // The node being made: parameters resolved here are stored in it.
    [[nodiscard]] node& made() noexcept { return m_node; }
    [[nodiscard]] node take() { return std::move(m_node); }

    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void unsupported() const;

    void expect_counts(std::size_t min_inputs, std::size_t max_inputs, std::size_t outputs) const;
    // Tensor index of input `k`, which must be present.
    [[nodiscard]] std::int32_t input(std::size_t k) const;
    // Tensor index of an optional input, -1 when left out.
    [[nodiscard]] std::int32_t optional_input(std::size_t k) const
    {
        return k < m_op.inputs.size() ? m_op.inputs[k] : -1;
    }
    [[nodiscard]] std::int32_t output(std::size_t k) const { return m_op.outputs[k]; }
    // One float input and one float output: the input's tensor index.
    [[nodiscard]] std::int32_t single_float_input() const;

    [[nodiscard]] const tensor_def& tensor(std::int32_t index) const
    {
        return m_model.tensors[static_cast<std::size_t>(index)];
    }
    [[nodiscard]] const shape_t& shape(std::int32_t index) const { return m_shapes[static_cast<std::size_t>(index)]; }

    void require_type(std::int32_t index, element_type type) const;
    void require_float(std::int32_t index) const { require_type(index, element_type::float32); }
    void require_rank(std::int32_t index, std::size_t rank) const;
    // Element types of a fixed size only (no strings).
    void require_sized_type(std::int32_t index) const;
    void output_like_input_type(std::size_t k, std::int32_t input_index) const;
    // Values of a constant int32 tensor.
    [[nodiscard]] std::vector<std::int32_t> constant_ints(std::int32_t index) const;
    // A bias (when given): float, one value per output channel.
    void check_bias(std::int32_t bias, std::int32_t channels) const;

    void set_output(std::size_t k, shape_t out) const;
    // The fused activation as the node's output range.
    void fused_activation(activation act);

    // The broadcast shape of two inputs; `ok` is false when they do not
    // broadcast.
    [[nodiscard]] static shape_t broadcast(const shape_t& a, const shape_t& b, bool& ok);

    // Output size and padding of a window sliding over `in` elements, by the
    // operator's padding option.
    void window(std::int32_t in, std::int32_t kernel, std::int32_t stride, std::int32_t dilation,
                std::int32_t& out, std::int32_t& before, std::int32_t& after) const;
    // Kernel size, padding and output height and width of a 2D window over
    // NHWC input `in`, with the node's strides and dilations.
    void spatial_window(const shape_t& in, std::int32_t kh, std::int32_t kw, std::int32_t& oh, std::int32_t& ow);

private:
    const model_def& m_model;
    const operator_def& m_op;
    std::vector<shape_t>& m_shapes;
    node m_node;
};

// One node's tensors inside a plain kernel.
class kernel_args {
public:
    kernel_args(const node& n, const kernel_context& c) : m_node(n), m_context(c) {}

    [[nodiscard]] const node& n() const noexcept { return m_node; }
    [[nodiscard]] pthreadpool_t pool() const noexcept { return m_context.pool; }
    [[nodiscard]] std::int32_t in_index(std::size_t k) const { return m_node.inputs[k]; }
    [[nodiscard]] std::int32_t out_index() const { return m_node.outputs[0]; }
    [[nodiscard]] const shape_t& shape_of(std::int32_t t) const { return m_context.shapes[static_cast<std::size_t>(t)]; }
    [[nodiscard]] const shape_t& in_shape(std::size_t k) const { return shape_of(in_index(k)); }
    [[nodiscard]] const shape_t& out_shape() const { return shape_of(out_index()); }
    [[nodiscard]] std::uint8_t* bytes_of(std::int32_t t) const { return m_context.data[static_cast<std::size_t>(t)]; }
    [[nodiscard]] const float* in(std::size_t k) const { return reinterpret_cast<const float*>(bytes_of(in_index(k))); }
    // Null when the optional input is left out.
    [[nodiscard]] const float* optional_in(std::size_t k) const
    {
        return k < m_node.inputs.size() && in_index(k) >= 0 ? in(k) : nullptr;
    }
    [[nodiscard]] float* out() const { return reinterpret_cast<float*>(bytes_of(out_index())); }
    [[nodiscard]] std::size_t element_bytes(std::int32_t t) const
    {
        return element_size(m_context.model.tensors[static_cast<std::size_t>(t)].type);
    }
    // The fused activation.
    [[nodiscard]] float clamp(float v) const { return std::min(std::max(v, m_node.output_min), m_node.output_max); }
    [[nodiscard]] bool has_activation() const
    {
        return std::isfinite(m_node.output_min) || std::isfinite(m_node.output_max);
    }

private:
    const node& m_node;
    const kernel_context& m_context;
};

[[nodiscard]] inline float dot(const float* a, const float* b, std::size_t n)
{
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

// A node offered to XNNPACK, for the operator's check.
struct xnnpack_candidate {
    const node& n;
    const model_def& model;
    const std::vector<shape_t>& shapes;

    [[nodiscard]] const shape_t& shape(std::int32_t t) const { return shapes[static_cast<std::size_t>(t)]; }
    [[nodiscard]] element_type type(std::int32_t t) const { return model.tensors[static_cast<std::size_t>(t)].type; }
    // Whether input `k` is a constant.
    [[nodiscard]] bool constant(std::size_t k) const;
    // Whether optional input `k` is left out or a constant.
    [[nodiscard]] bool optional_constant(std::size_t k) const;
    // A runtime float input 0, and input 0 and output 0 of no more
    // dimensions than XNNPACK takes (for operators that move data).
    [[nodiscard]] bool runtime_float_within_xnnpack_rank() const;
};

// Values private to a partition's subgraph, made while a node is defined.
class xnnpack_values {
public:
    // A value of shape `dims`: static when `data` is given (it must outlive
    // the runtime). XNN_INVALID_VALUE_ID when XNNPACK refuses it.
    virtual std::uint32_t internal_value(const std::vector<std::size_t>& dims, const void* data) = 0;
    // A static bias of zeros.
    virtual std::uint32_t zero_bias(std::size_t channels) = 0;

protected:
    ~xnnpack_values() = default;
};

// A node being defined in an XNNPACK subgraph. Its tensor inputs and its
// output are defined already; inputs the rule declares as parameters are not.
struct xnnpack_node {
    xnn_subgraph_t subgraph;
    const node& n;
    const model_def& model;
    const std::vector<shape_t>& shapes;
    // Per input: its value; XNN_INVALID_VALUE_ID when left out or a parameter.
    std::vector<std::uint32_t> inputs;
    std::uint32_t output;
    xnnpack_values& values;

    [[nodiscard]] const shape_t& shape(std::int32_t t) const { return shapes[static_cast<std::size_t>(t)]; }
    [[nodiscard]] std::uint32_t input(std::size_t k) const
    {
        return k < inputs.size() ? inputs[k] : XNN_INVALID_VALUE_ID;
    }
    [[nodiscard]] float lo() const { return n.output_min; }
    [[nodiscard]] float hi() const { return n.output_max; }
};

[[nodiscard]] inline std::vector<std::size_t> xnnpack_dims(const shape_t& shape)
{
    return {shape.begin(), shape.end()};
}

// Everything the runtime knows of one operator kind. Null members: the
// operator has none of that (no options, never on XNNPACK, ...).
struct operator_rule {
    // How the file names the operator: a builtin code, and for CUSTOM (32)
    // the custom code.
    std::int32_t builtin_code = -1;
    const char* custom_code = nullptr;

    // Reads the builtin option table (when the file has one for the node).
    bool (*read_options)(option_fields& fields, op_options& options) = nullptr;
    // Reads the custom options instead, for custom operators.
    void (*read_custom_options)(std::span<const std::uint8_t> bytes, op_options& options) = nullptr;

    // Replaces the operator at load time by a constant (its output's data);
    // true when it did. `dense_budget` is what the model's expanded sparse
    // constants may still take.
    bool (*fold)(model_def& model, const operator_def& op, std::size_t& dense_budget) = nullptr;

    // Checks the inputs, resolves the node's parameters and sets the shapes
    // of its outputs.
    void (*prepare)(node_preparer& p) = nullptr;

    // The plain kernel, called only when the output is not empty.
    void (*run)(const kernel_args& args) = nullptr;
    // The plain kernel spreads its work over the interpreter's pool.
    bool uses_pool = false;

    // Whether XNNPACK can run the node (it has no empty tensors: those are
    // refused before this is asked).
    bool (*xnnpack_can_run)(const xnnpack_candidate& c) = nullptr;
    // Inputs from this position on are parameters, not XNNPACK values.
    std::size_t xnnpack_value_inputs = std::numeric_limits<std::size_t>::max();
    xnn_status (*xnnpack_define)(xnnpack_node& x) = nullptr;
};

} // namespace zyk::tflite
