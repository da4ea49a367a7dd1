/*
 * Turns an operator from the model into a checked node and answers the questions asked before a
 * node goes to XNNPACK. A node_preparer copies the operator's tensor indices into its node, and an
 * operator's prepare function then calls the checks, stores resolved parameters in that node and
 * sets the output shapes. Shapes live in a vector the caller owns, so what set_output writes is
 * what later lookups through the same vector see. Checks report problems by throwing model_error,
 * so code after a failed check does not run. The order of calls matters: counts are checked before
 * outputs are indexed, and strides and dilations must be in the node before spatial_window.
 */
#include <zyk/tflite/internal/operators/operator.hpp>

#include <algorithm>
#include <cstring>

namespace zyk::tflite {

// The byte is cast without a range check, so out may hold a value outside the enum's names. The
// window method refuses such a value when it picks the padding rule. A field left out of the file
// reads as 0.
bool option_fields::padding(int id, padding_kind& out)
{
    std::int8_t raw = 0;
    if (!i8(id, 0, raw)) {
        return false;
    }
    out = static_cast<padding_kind>(raw);
    return true;
}

// As with padding, an unknown byte passes through here and is refused later, by
// node_preparer::fused_activation.
bool option_fields::fused_activation(int id, activation& out)
{
    std::int8_t raw = 0;
    if (!i8(id, 0, raw)) {
        return false;
    }
    out = static_cast<activation>(raw);
    return true;
}

// The model and the shapes are held by reference and must outlive the preparer. The node gets its
// own copies of the input and output indices.
node_preparer::node_preparer(const model_def& model, std::size_t index, std::vector<shape_t>& shapes)
    : m_model(model), m_op(model.operators[index]), m_shapes(shapes)
{
    m_node.kind = m_op.kind;
    m_node.index = index;
    m_node.inputs = m_op.inputs;
    m_node.outputs = m_op.outputs;
}

void node_preparer::fail(const std::string& what) const
{
    throw model_error(operator_name(m_op) + " (node " + std::to_string(m_node.index) + "): " + what);
}

void node_preparer::unsupported() const
{
    throw model_error("Unsupported operator " + operator_name(m_op) + " (node " + std::to_string(m_node.index) + ")");
}

// Checks that read m_op.outputs[k] directly do not test k themselves, so this has to come first.
void node_preparer::expect_counts(std::size_t min_inputs, std::size_t max_inputs, std::size_t outputs) const
{
    if (m_op.inputs.size() < min_inputs || m_op.inputs.size() > max_inputs) {
        fail("wrong number of inputs");
    }
    if (m_op.outputs.size() != outputs) {
        fail("wrong number of outputs");
    }
}

std::int32_t node_preparer::input(std::size_t k) const
{
    // A negative index marks an input that was left out, so a position within the list can still
    // be missing.
    if (k >= m_op.inputs.size() || m_op.inputs[k] < 0) {
        fail("input " + std::to_string(k) + " is missing");
    }
    return m_op.inputs[k];
}

std::int32_t node_preparer::single_float_input() const
{
    expect_counts(1, 1, 1);
    const auto in = input(0);
    require_float(in);
    require_float(m_op.outputs[0]);
    return in;
}

void node_preparer::require_type(std::int32_t index, element_type type) const
{
    if (tensor(index).type != type) {
        fail(std::string("tensor '") + tensor(index).name + "' must be " + element_type_name(type) + ", not "
             + element_type_name(tensor(index).type));
    }
}

void node_preparer::require_rank(std::int32_t index, std::size_t rank) const
{
    if (shape(index).size() != rank) {
        fail("tensor '" + tensor(index).name + "' must have " + std::to_string(rank) + " dimensions");
    }
}

void node_preparer::require_sized_type(std::int32_t index) const
{
    // A size of 0 stands for a type without a fixed element size, which cannot be copied by
    // element count.
    if (element_size(tensor(index).type) == 0) {
        fail("unsupported element type");
    }
}

void node_preparer::output_like_input_type(std::size_t k, std::int32_t input_index) const
{
    if (tensor(m_op.outputs[k]).type != tensor(input_index).type) {
        fail("output type differs from the input type");
    }
}

// Returns the values as one flat list whatever the tensor's rank; callers check the count
// themselves. A tensor without elements gives an empty list before the constant check, so it need
// not hold data.
std::vector<std::int32_t> node_preparer::constant_ints(std::int32_t index) const
{
    const auto& t = tensor(index);
    require_type(index, element_type::int32);
    if (element_count(shape(index)) == 0) {
        return {};
    }
    if (!t.is_constant() || t.sparse) {
        fail("tensor '" + t.name + "' must be constant");
    }
    // The count comes from the bytes held, not from the shape. The bytes are copied rather than
    // read through an int32 pointer, which would need them to be aligned.
    std::vector<std::int32_t> values(t.data->size() / sizeof(std::int32_t));
    if (!values.empty()) {
        std::memcpy(values.data(), t.data->data(), values.size() * sizeof(std::int32_t));
    }
    return values;
}

void node_preparer::check_bias(std::int32_t bias, std::int32_t channels) const
{
    // A negative index means the operator has no bias, which is allowed.
    if (bias < 0) {
        return;
    }
    require_float(bias);
    if (shape(bias).size() != 1 || shape(bias)[0] != channels) {
        fail("bias must hold one value per output channel");
    }
}

void node_preparer::set_output(std::size_t k, shape_t out) const
{
    // The shape goes through element_count before it is stored and the count is dropped; should
    // that call throw, the shared shapes stay as they were.
    const auto index = m_op.outputs[k];
    (void)element_count(out);
    m_shapes[static_cast<std::size_t>(index)] = std::move(out);
}

void node_preparer::fused_activation(activation act)
{
    // Sets only the bounds the activation has: relu leaves output_max as it was in the node, and
    // none leaves both.
    switch (act) {
    case activation::none: return;
    case activation::relu: m_node.output_min = 0.0F; return;
    case activation::relu_n1_to_1:
        m_node.output_min = -1.0F;
        m_node.output_max = 1.0F;
        return;
    case activation::relu6:
        m_node.output_min = 0.0F;
        m_node.output_max = 6.0F;
        return;
    case activation::tanh:
    case activation::sign_bit: break;
    }
    // Also any other value the file may hold.
    fail("unsupported fused activation " + std::to_string(static_cast<int>(act)));
}

// Aligns the shapes at their last dimension and treats missing leading ones as 1: [4, 1, 3] with
// [5, 3] gives [4, 5, 3]. A 1 yields to the other size even when that is 0. When ok is false the
// returned shape is not a usable result.
shape_t node_preparer::broadcast(const shape_t& a, const shape_t& b, bool& ok)
{
    const std::size_t rank = std::max(a.size(), b.size());
    shape_t out(rank, 1);
    ok = true;
    for (std::size_t i = 0; i < rank; ++i) {
        const auto da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const auto db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) {
            ok = false;
        }
        out[i] = da == 1 ? db : da;
    }
    return out;
}

void node_preparer::window(std::int32_t in, std::int32_t kernel, std::int32_t stride, std::int32_t dilation,
                           std::int32_t& out, std::int32_t& before, std::int32_t& after) const
{
    if (kernel <= 0 || stride <= 0 || dilation <= 0) {
        fail("window sizes, strides and dilations must be positive");
    }
    // The span of the dilated window: kernel 3 with dilation 2 covers 5 elements. It is computed
    // in 64 bits because the product can exceed 32.
    const std::int64_t effective = static_cast<std::int64_t>(kernel - 1) * dilation + 1;
    std::int64_t size = 0;
    // SAME rounds in / stride up, so 6 elements at stride 2 give 3. VALID counts only windows that
    // fit whole: with kernel 3 that is (6 - 3) / 2 + 1 = 2.
    if (m_op.options.padding == padding_kind::same) {
        size = (static_cast<std::int64_t>(in) + stride - 1) / stride;
    } else if (m_op.options.padding == padding_kind::valid) {
        size = in >= effective ? (in - effective) / stride + 1 : 0;
    } else {
        fail("unknown padding");
    }
    if (size <= 0) {
        fail("the window does not fit the input");
    }
    // How far the last window reaches past the input. For SAME with 6 elements, kernel 3 and
    // stride 2 it is 2 * 2 + 3 - 6 = 1, split as 0 before and 1 after, so an odd element goes
    // after. For VALID it comes to 0.
    const std::int64_t total = std::max<std::int64_t>((size - 1) * stride + effective - in, 0);
    out = static_cast<std::int32_t>(size);
    before = static_cast<std::int32_t>(total / 2);
    after = static_cast<std::int32_t>(total - total / 2);
}

// Takes strides and dilations from the node, not from the options, so the caller must store them
// there first. It also records same_padding for defining the node in XNNPACK later.
void node_preparer::spatial_window(const shape_t& in, std::int32_t kh, std::int32_t kw, std::int32_t& oh,
                                   std::int32_t& ow)
{
    m_node.kernel_h = kh;
    m_node.kernel_w = kw;
    m_node.same_padding = m_op.options.padding == padding_kind::same;
    window(in[1], kh, m_node.stride_h, m_node.dilation_h, oh, m_node.pad_top, m_node.pad_bottom);
    window(in[2], kw, m_node.stride_w, m_node.dilation_w, ow, m_node.pad_left, m_node.pad_right);
}

bool xnnpack_candidate::constant(std::size_t k) const
{
    const auto t = n.inputs[k];
    // The sign test comes first because a left-out input has no tensor to look up.
    return t >= 0 && model.tensors[static_cast<std::size_t>(t)].is_constant();
}

bool xnnpack_candidate::optional_constant(std::size_t k) const
{
    // The tests run in this order so that constant is reached only with a position that exists.
    return k >= n.inputs.size() || n.inputs[k] < 0 || constant(k);
}

bool xnnpack_candidate::runtime_float_within_xnnpack_rank() const
{
    return !constant(0) && type(n.inputs[0]) == element_type::float32
           && shape(n.inputs[0]).size() <= XNN_MAX_TENSOR_DIMS && shape(n.outputs[0]).size() <= XNN_MAX_TENSOR_DIMS;
}

} // namespace zyk::tflite
