#include <zyk/tflite/internal/xnnpack_graph.hpp>

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zyk::tflite {

xnnpack_partition::xnnpack_partition(xnn_runtime* runtime, std::vector<std::int32_t> externals,
                                     std::vector<std::unique_ptr<byte_buffer>> owned, std::size_t node_count)
    : m_runtime(runtime), m_externals(std::move(externals)), m_owned(std::move(owned)), m_node_count(node_count)
{
}

xnnpack_partition::~xnnpack_partition()
{
    xnn_delete_runtime(m_runtime);
}

bool xnnpack_partition::setup(const std::vector<std::uint8_t*>& data)
{
    std::vector<xnn_external_value> values;
    values.reserve(m_externals.size());
    for (const auto t : m_externals) {
        values.push_back({static_cast<std::uint32_t>(t), data[static_cast<std::size_t>(t)]});
    }
    return xnn_setup_runtime(m_runtime, values.size(), values.data()) == xnn_status_success;
}

bool xnnpack_partition::invoke()
{
    return xnn_invoke_runtime(m_runtime) == xnn_status_success;
}

namespace {

bool is_constant(const model_def& model, std::int32_t t)
{
    return t >= 0 && model.tensors[static_cast<std::size_t>(t)].is_constant();
}

bool optional_constant(const model_def& model, const node& n, std::size_t k)
{
    return k >= n.inputs.size() || n.inputs[k] < 0 || is_constant(model, n.inputs[k]);
}

} // namespace

bool xnnpack_can_run(const node& n, const model_def& model, const std::vector<shape_t>& shapes)
{
    auto shape = [&](std::int32_t t) -> const shape_t& { return shapes[static_cast<std::size_t>(t)]; };
    auto constant = [&](std::size_t k) { return is_constant(model, n.inputs[k]); };
    // XNNPACK has no empty tensors.
    for (const auto& list : {n.inputs, n.outputs}) {
        for (const auto t : list) {
            if (t >= 0 && element_count(shape(t)) == 0) {
                return false;
            }
        }
    }
    switch (n.kind) {
    case op_kind::add:
    case op_kind::sub:
    case op_kind::mul:
    case op_kind::div: return !(constant(0) && constant(1));
    case op_kind::conv_2d:
    case op_kind::depthwise_conv_2d:
    case op_kind::fully_connected: return !constant(0) && constant(1) && optional_constant(model, n, 2);
    case op_kind::transpose_conv_bias: {
        if (constant(0) || !constant(1) || !constant(2)) {
            return false;
        }
        // XNNPACK adds the extra output rows and columns ("adjustment") below
        // the stride only.
        const auto& is = shape(n.inputs[0]);
        const auto& os = shape(n.outputs[0]);
        const auto adjust_h = os[1] - ((is[1] - 1) * n.stride_h + n.kernel_h - n.pad_top - n.pad_bottom);
        const auto adjust_w = os[2] - ((is[2] - 1) * n.stride_w + n.kernel_w - n.pad_left - n.pad_right);
        return adjust_h >= 0 && adjust_h < n.stride_h && adjust_w >= 0 && adjust_w < n.stride_w;
    }
    case op_kind::max_pool_2d:
    case op_kind::average_pool_2d:
        // A 1x1 window is a clamp, which XNNPACK has only without striding.
        return !constant(0)
               && (n.kernel_h != 1 || n.kernel_w != 1 || (n.stride_h == 1 && n.stride_w == 1));
    case op_kind::mean:
        return !constant(0) && shape(n.inputs[0]).size() == 4 && n.axes == std::vector<std::int32_t>{1, 2};
    case op_kind::pad:
    case op_kind::reshape:
        return !constant(0) && model.tensors[static_cast<std::size_t>(n.inputs[0])].type == element_type::float32
               && shape(n.inputs[0]).size() <= XNN_MAX_TENSOR_DIMS
               && shape(n.outputs[0]).size() <= XNN_MAX_TENSOR_DIMS;
    case op_kind::resize_bilinear:
    case op_kind::logistic:
    case op_kind::relu:
    case op_kind::relu6:
    case op_kind::hard_swish:
    case op_kind::depth_to_space: return !constant(0);
    case op_kind::prelu: {
        // XNNPACK's slope is one value per channel of a 4D input.
        const auto& is = shape(n.inputs[0]);
        const auto& as = shape(n.inputs[1]);
        if (constant(0) || !constant(1) || is.size() != 4 || as.empty() || as.back() != is[3]) {
            return false;
        }
        return std::all_of(as.begin(), as.end() - 1, [](std::int32_t d) { return d == 1; });
    }
    case op_kind::softmax: return !constant(0) && n.beta == 1.0F;
    case op_kind::concatenation:
    case op_kind::strided_slice:
    case op_kind::dequantize:
    case op_kind::densify:
    case op_kind::unsupported: return false;
    }
    return false;
}

namespace {

struct subgraph_deleter {
    void operator()(xnn_subgraph* s) const noexcept { xnn_delete_subgraph(s); }
};

// Builds the subgraph of some nodes; remembers which node XNNPACK refused.
class partition_builder {
public:
    partition_builder(const model_def& model, const std::vector<shape_t>& shapes) : m_model(model), m_shapes(shapes) {}

    // `external[t]` marks tensors crossing the partition's border.
    std::unique_ptr<xnnpack_partition> build(const std::vector<const node*>& nodes, const std::vector<char>& external,
                                             pthreadpool_t pool, std::optional<std::size_t>& refused)
    {
        refused.reset();
        xnn_subgraph_t raw = nullptr;
        if (xnn_create_subgraph(static_cast<std::uint32_t>(m_model.tensors.size()), 0, &raw) != xnn_status_success) {
            return nullptr;
        }
        std::unique_ptr<xnn_subgraph, subgraph_deleter> subgraph(raw);
        m_subgraph = raw;
        m_external = &external;
        m_ids.assign(m_model.tensors.size(), XNN_INVALID_VALUE_ID);
        m_owned.clear();
        m_externals.clear();
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (define(*nodes[k]) != xnn_status_success) {
                refused = k;
                return nullptr;
            }
        }
        xnn_runtime_t runtime = nullptr;
        if (xnn_create_runtime_v2(raw, pool, 0, &runtime) != xnn_status_success) {
            return nullptr;
        }
        auto partition = std::make_unique<xnnpack_partition>(runtime, std::move(m_externals), std::move(m_owned),
                                                             nodes.size());
        // Try the runtime once on scratch buffers: some parameters are only
        // refused when the runtime is set up.
        std::vector<std::unique_ptr<byte_buffer>> scratch;
        std::vector<std::uint8_t*> data(m_model.tensors.size(), nullptr);
        for (const auto t : partition->external_tensors()) {
            scratch.push_back(std::make_unique<byte_buffer>(
                std::max<std::size_t>(element_count(m_shapes[static_cast<std::size_t>(t)]) * sizeof(float), 1)));
            data[static_cast<std::size_t>(t)] = scratch.back()->data();
        }
        if (!partition->setup(data)) {
            return nullptr;
        }
        return partition;
    }

private:
    std::vector<std::size_t> dims(const shape_t& shape) const { return {shape.begin(), shape.end()}; }

    std::uint32_t value(std::int32_t t)
    {
        const auto index = static_cast<std::size_t>(t);
        if (m_ids[index] != XNN_INVALID_VALUE_ID) {
            return m_ids[index];
        }
        const auto& def = m_model.tensors[index];
        const auto d = dims(m_shapes[index]);
        std::uint32_t flags = 0;
        const void* data = nullptr;
        if (def.is_constant()) {
            data = def.data->data();
        } else if ((*m_external)[index] != 0) {
            flags = (*m_external)[index] == 'i' ? XNN_VALUE_FLAG_EXTERNAL_INPUT : XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
            m_externals.push_back(t);
        }
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        if (xnn_define_tensor_value(m_subgraph, xnn_datatype_fp32, d.size(), d.data(), data,
                                    static_cast<std::uint32_t>(t), flags, &id)
            != xnn_status_success) {
            return XNN_INVALID_VALUE_ID;
        }
        m_ids[index] = id;
        return id;
    }

    // A value private to the subgraph: static when `data` is given.
    std::uint32_t internal_value(const std::vector<std::size_t>& d, const void* data)
    {
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        if (xnn_define_tensor_value(m_subgraph, xnn_datatype_fp32, d.size(), d.data(), data, XNN_INVALID_VALUE_ID, 0,
                                    &id)
            != xnn_status_success) {
            return XNN_INVALID_VALUE_ID;
        }
        return id;
    }

    std::uint32_t optional_value(const node& n, std::size_t k)
    {
        return k < n.inputs.size() && n.inputs[k] >= 0 ? value(n.inputs[k]) : XNN_INVALID_VALUE_ID;
    }

    const shape_t& shape(std::int32_t t) const { return m_shapes[static_cast<std::size_t>(t)]; }

    xnn_status define(const node& n)
    {
        // Every value the node needs must exist before the node.
        std::vector<std::uint32_t> in;
        for (std::size_t k = 0; k < n.inputs.size(); ++k) {
            const bool parameter = (n.kind == op_kind::mean || n.kind == op_kind::pad || n.kind == op_kind::reshape
                                    || n.kind == op_kind::resize_bilinear)
                                   && k > 0;
            if (parameter || n.inputs[k] < 0) {
                in.push_back(XNN_INVALID_VALUE_ID);
                continue;
            }
            if (n.kind == op_kind::prelu && k == 1) {
                in.push_back(XNN_INVALID_VALUE_ID); // defined below as a 1D slope
                continue;
            }
            in.push_back(value(n.inputs[k]));
            if (in.back() == XNN_INVALID_VALUE_ID) {
                return xnn_status_invalid_parameter;
            }
        }
        const std::uint32_t out = value(n.outputs[0]);
        if (out == XNN_INVALID_VALUE_ID) {
            return xnn_status_invalid_parameter;
        }
        const float lo = n.output_min;
        const float hi = n.output_max;
        switch (n.kind) {
        case op_kind::add: return xnn_define_add2(m_subgraph, lo, hi, in[0], in[1], out, 0);
        case op_kind::sub: return xnn_define_subtract(m_subgraph, lo, hi, in[0], in[1], out, 0);
        case op_kind::mul: return xnn_define_multiply2(m_subgraph, lo, hi, in[0], in[1], out, 0);
        case op_kind::div: return xnn_define_divide(m_subgraph, lo, hi, in[0], in[1], out, 0);
        case op_kind::conv_2d: {
            const auto& fs = shape(n.inputs[1]);
            std::uint32_t bias = optional_value(n, 2);
            if (bias == XNN_INVALID_VALUE_ID) {
                bias = zero_bias(static_cast<std::size_t>(fs[0]));
            }
            return xnn_define_convolution_2d(
                m_subgraph, static_cast<std::uint32_t>(n.pad_top), static_cast<std::uint32_t>(n.pad_right),
                static_cast<std::uint32_t>(n.pad_bottom), static_cast<std::uint32_t>(n.pad_left),
                static_cast<std::uint32_t>(n.kernel_h), static_cast<std::uint32_t>(n.kernel_w),
                static_cast<std::uint32_t>(n.stride_h), static_cast<std::uint32_t>(n.stride_w),
                static_cast<std::uint32_t>(n.dilation_h), static_cast<std::uint32_t>(n.dilation_w),
                static_cast<std::uint32_t>(n.groups), static_cast<std::size_t>(fs[3]),
                static_cast<std::size_t>(fs[0] / n.groups), lo, hi, in[0], in[1], bias, out, 0);
        }
        case op_kind::depthwise_conv_2d: {
            const auto& is = shape(n.inputs[0]);
            return xnn_define_depthwise_convolution_2d(
                m_subgraph, static_cast<std::uint32_t>(n.pad_top), static_cast<std::uint32_t>(n.pad_right),
                static_cast<std::uint32_t>(n.pad_bottom), static_cast<std::uint32_t>(n.pad_left),
                static_cast<std::uint32_t>(n.kernel_h), static_cast<std::uint32_t>(n.kernel_w),
                static_cast<std::uint32_t>(n.stride_h), static_cast<std::uint32_t>(n.stride_w),
                static_cast<std::uint32_t>(n.dilation_h), static_cast<std::uint32_t>(n.dilation_w),
                static_cast<std::uint32_t>(n.depth_multiplier), static_cast<std::size_t>(is[3]), lo, hi, in[0], in[1],
                optional_value(n, 2), out, 0);
        }
        case op_kind::transpose_conv_bias: {
            const auto& is = shape(n.inputs[0]);
            const auto& fs = shape(n.inputs[1]);
            const auto& os = shape(n.outputs[0]);
            const auto adjust_h = os[1] - ((is[1] - 1) * n.stride_h + n.kernel_h - n.pad_top - n.pad_bottom);
            const auto adjust_w = os[2] - ((is[2] - 1) * n.stride_w + n.kernel_w - n.pad_left - n.pad_right);
            return xnn_define_deconvolution_2d(
                m_subgraph, static_cast<std::uint32_t>(n.pad_top), static_cast<std::uint32_t>(n.pad_right),
                static_cast<std::uint32_t>(n.pad_bottom), static_cast<std::uint32_t>(n.pad_left),
                static_cast<std::uint32_t>(adjust_h), static_cast<std::uint32_t>(adjust_w),
                static_cast<std::uint32_t>(n.kernel_h), static_cast<std::uint32_t>(n.kernel_w),
                static_cast<std::uint32_t>(n.stride_h), static_cast<std::uint32_t>(n.stride_w), 1, 1, 1,
                static_cast<std::size_t>(is[3]), static_cast<std::size_t>(fs[0]), lo, hi, in[0], in[1], in[2], out, 0);
        }
        case op_kind::fully_connected:
            return xnn_define_fully_connected(m_subgraph, lo, hi, in[0], in[1], optional_value(n, 2), out,
                                              n.keep_num_dims ? 0 : XNN_FLAG_TENSORFLOW_RESHAPE_2D);
        case op_kind::max_pool_2d:
        case op_kind::average_pool_2d: {
            if (n.kernel_h == 1 && n.kernel_w == 1) {
                return xnn_define_clamp(m_subgraph, lo, hi, in[0], out, 0);
            }
            const std::uint32_t flags = n.same_padding ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
            const auto kh = static_cast<std::uint32_t>(n.kernel_h);
            const auto kw = static_cast<std::uint32_t>(n.kernel_w);
            const auto sh = static_cast<std::uint32_t>(n.stride_h);
            const auto sw = static_cast<std::uint32_t>(n.stride_w);
            if (n.kind == op_kind::max_pool_2d) {
                return xnn_define_max_pooling_2d(m_subgraph, 0, 0, 0, 0, kh, kw, sh, sw, 1, 1, lo, hi, in[0], out,
                                                 flags);
            }
            return xnn_define_average_pooling_2d(m_subgraph, 0, 0, 0, 0, kh, kw, sh, sw, lo, hi, in[0], out, flags);
        }
        case op_kind::mean: {
            const float inf = std::numeric_limits<float>::infinity();
            if (n.keep_dims) {
                return xnn_define_global_average_pooling_2d(m_subgraph, -inf, inf, in[0], out, 0);
            }
            const auto& is = shape(n.inputs[0]);
            const std::uint32_t pooled = internal_value({static_cast<std::size_t>(is[0]), 1, 1,
                                                         static_cast<std::size_t>(is[3])},
                                                        nullptr);
            if (pooled == XNN_INVALID_VALUE_ID) {
                return xnn_status_invalid_parameter;
            }
            const auto status = xnn_define_global_average_pooling_2d(m_subgraph, -inf, inf, in[0], pooled, 0);
            if (status != xnn_status_success) {
                return status;
            }
            const auto d = dims(shape(n.outputs[0]));
            return xnn_define_static_reshape(m_subgraph, d.size(), d.data(), pooled, out, 0);
        }
        case op_kind::pad: {
            std::vector<std::size_t> before(n.pad_before.begin(), n.pad_before.end());
            std::vector<std::size_t> after(n.pad_after.begin(), n.pad_after.end());
            return xnn_define_static_constant_pad(m_subgraph, before.data(), after.data(), 0.0F, in[0], out, 0);
        }
        case op_kind::reshape: {
            const auto d = dims(shape(n.outputs[0]));
            return xnn_define_static_reshape(m_subgraph, d.size(), d.data(), in[0], out, 0);
        }
        case op_kind::resize_bilinear: {
            const auto& os = shape(n.outputs[0]);
            const std::uint32_t flags = n.resize == resize_mode::align_corners ? XNN_FLAG_ALIGN_CORNERS
                                        : n.resize == resize_mode::legacy      ? XNN_FLAG_TENSORFLOW_LEGACY_MODE
                                                                               : 0;
            return xnn_define_static_resize_bilinear_2d(m_subgraph, static_cast<std::size_t>(os[1]),
                                                        static_cast<std::size_t>(os[2]), in[0], out, flags);
        }
        case op_kind::logistic: return xnn_define_sigmoid(m_subgraph, in[0], out, 0);
        case op_kind::relu:
            return xnn_define_clamp(m_subgraph, 0.0F, std::numeric_limits<float>::infinity(), in[0], out, 0);
        case op_kind::relu6: return xnn_define_clamp(m_subgraph, 0.0F, 6.0F, in[0], out, 0);
        case op_kind::hard_swish: return xnn_define_hardswish(m_subgraph, in[0], out, 0);
        case op_kind::prelu: {
            const auto& alpha = m_model.tensors[static_cast<std::size_t>(n.inputs[1])];
            const std::uint32_t slope =
                internal_value({static_cast<std::size_t>(shape(n.inputs[1]).back())}, alpha.data->data());
            if (slope == XNN_INVALID_VALUE_ID) {
                return xnn_status_invalid_parameter;
            }
            return xnn_define_prelu(m_subgraph, in[0], slope, out, 0);
        }
        case op_kind::depth_to_space:
            return xnn_define_depth_to_space(m_subgraph, in[0], out, static_cast<std::uint32_t>(n.block_size), 0);
        case op_kind::softmax: return xnn_define_softmax(m_subgraph, in[0], out, 0);
        default: return xnn_status_unsupported_parameter;
        }
    }

    std::uint32_t zero_bias(std::size_t channels)
    {
        m_owned.push_back(std::make_unique<byte_buffer>(std::max<std::size_t>(channels, 1) * sizeof(float)));
        return internal_value({channels}, m_owned.back()->data());
    }

    const model_def& m_model;
    const std::vector<shape_t>& m_shapes;
    xnn_subgraph_t m_subgraph = nullptr;
    const std::vector<char>* m_external = nullptr;
    std::vector<std::uint32_t> m_ids;
    std::vector<std::unique_ptr<byte_buffer>> m_owned;
    std::vector<std::int32_t> m_externals;
};

// Marks the tensors that cross the border of nodes [first, last): 'i' for
// those read inside but made outside, 'o' for those made inside and read
// after it or by the caller. Results nobody reads are 'o' too: XNNPACK gives
// no memory to a value without readers.
std::vector<char> border_tensors(const model_def& model, const std::vector<node>& nodes, std::size_t first,
                                 std::size_t last, const std::vector<char>& graph_output)
{
    std::vector<char> made_inside(model.tensors.size(), 0);
    std::vector<char> read_inside(model.tensors.size(), 0);
    std::vector<char> border(model.tensors.size(), 0);
    for (std::size_t k = first; k < last; ++k) {
        for (const auto t : nodes[k].inputs) {
            if (t < 0) {
                continue;
            }
            read_inside[static_cast<std::size_t>(t)] = 1;
            if (made_inside[static_cast<std::size_t>(t)] == 0 && !is_constant(model, t)) {
                border[static_cast<std::size_t>(t)] = 'i';
            }
        }
        for (const auto t : nodes[k].outputs) {
            made_inside[static_cast<std::size_t>(t)] = 1;
        }
    }
    for (std::size_t k = last; k < nodes.size(); ++k) {
        for (const auto t : nodes[k].inputs) {
            if (t >= 0 && made_inside[static_cast<std::size_t>(t)] != 0) {
                border[static_cast<std::size_t>(t)] = 'o';
            }
        }
    }
    for (std::size_t t = 0; t < made_inside.size(); ++t) {
        if (made_inside[t] != 0 && (graph_output[t] != 0 || read_inside[t] == 0)) {
            border[t] = 'o';
        }
    }
    return border;
}

} // namespace

execution_plan plan_reference(const std::vector<node>& nodes)
{
    execution_plan plan;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        plan.steps.push_back({false, k});
    }
    return plan;
}

execution_plan plan_with_xnnpack(const model_def& model, const std::vector<node>& nodes,
                                 const std::vector<shape_t>& shapes, pthreadpool_t pool)
{
    std::vector<char> delegated(nodes.size(), 0);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        delegated[k] = xnnpack_can_run(nodes[k], model, shapes) ? 1 : 0;
    }
    std::vector<char> graph_output(model.tensors.size(), 0);
    for (const auto t : model.outputs) {
        graph_output[static_cast<std::size_t>(t)] = 1;
    }
    partition_builder builder(model, shapes);
    // Each refusal takes at least one node away from XNNPACK, so this ends.
    for (;;) {
        execution_plan plan;
        bool refused_any = false;
        std::size_t k = 0;
        while (k < nodes.size() && !refused_any) {
            if (delegated[k] == 0) {
                plan.steps.push_back({false, k});
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < nodes.size() && delegated[end] != 0) {
                ++end;
            }
            std::vector<const node*> members;
            for (std::size_t j = k; j < end; ++j) {
                members.push_back(&nodes[j]);
            }
            std::optional<std::size_t> refused;
            auto partition = builder.build(members, border_tensors(model, nodes, k, end, graph_output), pool, refused);
            if (partition) {
                plan.steps.push_back({true, plan.partitions.size()});
                plan.partitions.push_back(std::move(partition));
                k = end;
                continue;
            }
            refused_any = true;
            if (refused) {
                delegated[k + *refused] = 0;
                break;
            }
            // The runtime as a whole was refused: find the nodes XNNPACK
            // refuses on their own; if none, give up on the whole run.
            bool found = false;
            for (std::size_t j = k; j < end; ++j) {
                std::optional<std::size_t> single_refused;
                if (!builder.build({&nodes[j]}, border_tensors(model, nodes, j, j + 1, graph_output), pool,
                                   single_refused)) {
                    delegated[j] = 0;
                    found = true;
                }
            }
            if (!found) {
                std::fill(delegated.begin() + static_cast<std::ptrdiff_t>(k),
                          delegated.begin() + static_cast<std::ptrdiff_t>(end), 0);
            }
        }
        if (!refused_any) {
            return plan;
        }
    }
}

} // namespace zyk::tflite
