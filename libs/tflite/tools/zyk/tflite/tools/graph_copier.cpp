/*
 * Rebuilds a parsed model inside a model_builder in three passes: mark the tensors that operators
 * and graph ends refer to, create those tensors in the builder, then emit the operators again with
 * their indices translated. The tensors have to exist before the operators, because the
 * translation table is filled while they are created. A separate backward walk can first cut a
 * model down to what chosen outputs depend on. The source model is only read; results are new
 * indices or a new model.
 */
#include <zyk/tflite/internal/model_reader.hpp>
#include <zyk/tflite/internal/schema.hpp>
#include <zyk/tflite/tools/graph_copier.hpp>

#include <cstring>

namespace zyk::tflite::tools {
namespace {

// The result must be one byte wide: an option field is written with the type its variant holds, so
// passing an int would store a field of another width.
std::int8_t code(activation a)
{
    return static_cast<std::int8_t>(a);
}

// Emits one operator with its tensor indices sent through `map`. The builtin code passes through
// unchanged; `kind` only decides which options are written. `map` must hold a builder tensor for
// each index the operator names, which copy_graph ensures by marking them all first.
void copy_operator(const operator_def& op, const std::vector<int>& map, model_builder& out)
{
    std::vector<std::int32_t> inputs;
    for (const auto t : op.inputs) {
        // A negative index stands for an optional input left out. It stays -1 in its place, so
        // that the inputs after it keep their positions.
        inputs.push_back(t < 0 ? -1 : map[static_cast<std::size_t>(t)]);
    }
    std::vector<std::int32_t> outputs;
    for (const auto t : op.outputs) {
        outputs.push_back(map[static_cast<std::size_t>(t)]);
    }
    const auto& o = op.options;
    const auto builtin = op.builtin_code;
    switch (op.kind) {
    case op_kind::add:
        out.op(builtin, inputs, outputs, schema::add_options, activation_options(o.fused_activation));
        return;
    case op_kind::sub:
        out.op(builtin, inputs, outputs, schema::sub_options, activation_options(o.fused_activation));
        return;
    case op_kind::mul:
        out.op(builtin, inputs, outputs, schema::mul_options, activation_options(o.fused_activation));
        return;
    case op_kind::div:
        out.op(builtin, inputs, outputs, schema::div_options, activation_options(o.fused_activation));
        return;
    case op_kind::conv_2d:
        out.op(builtin, inputs, outputs, schema::conv_2d_options,
               conv_options(o.padding, o.stride_h, o.stride_w, o.fused_activation, o.dilation_h, o.dilation_w));
        return;
    case op_kind::depthwise_conv_2d: {
        // depthwise_options takes no dilation, so both dilation fields are appended here; without
        // them a dilated convolution would lose its dilation in the copy.
        auto fields = depthwise_options(o.padding, o.stride_h, o.stride_w, o.depth_multiplier, o.fused_activation);
        fields.push_back({schema::depthwise_fields::dilation_w, o.dilation_w});
        fields.push_back({schema::depthwise_fields::dilation_h, o.dilation_h});
        out.op(builtin, inputs, outputs, schema::depthwise_conv_2d_options, std::move(fields));
        return;
    }
    case op_kind::transpose_conv_bias:
        // Custom operators are identified by their name, and their options travel as raw bytes
        // instead of an option table.
        out.custom_op(op.custom_code, inputs, outputs, transpose_conv_options(o.padding, o.stride_h, o.stride_w));
        return;
    case op_kind::landmarks_to_matrix:
        out.custom_op(op.custom_code, inputs, outputs, landmark_crop_options(o.crop));
        return;
    case op_kind::crop_by_matrix:
        // With false only the crop's height and width are written; the remaining crop keys go to
        // landmarks_to_matrix alone.
        out.custom_op(op.custom_code, inputs, outputs, landmark_crop_options(o.crop, false));
        return;
    case op_kind::landmarks_by_matrix:
        out.custom_op(op.custom_code, inputs, outputs, {});
        return;
    case op_kind::fully_connected: {
        namespace f = schema::fully_connected_fields;
        out.op(builtin, inputs, outputs, schema::fully_connected_options,
               {{f::activation, code(o.fused_activation)},
                {f::weights_format, o.weights_format},
                {f::keep_num_dims, o.keep_num_dims}});
        return;
    }
    case op_kind::max_pool_2d:
    case op_kind::average_pool_2d:
        out.op(builtin, inputs, outputs, schema::pool_2d_options,
               pool_options(o.padding, o.stride_h, o.stride_w, o.filter_h, o.filter_w, o.fused_activation));
        return;
    case op_kind::mean:
        out.op(builtin, inputs, outputs, schema::reducer_options, {{schema::reducer_fields::keep_dims, o.keep_dims}});
        return;
    case op_kind::reshape:
        // When the source has no new_shape, the copy gets no option table either, so that an
        // absent attribute does not turn into an empty list.
        if (o.has_new_shape) {
            out.op(builtin, inputs, outputs, schema::reshape_options,
                   {{schema::reshape_fields::new_shape, o.new_shape}});
        } else {
            out.op(builtin, inputs, outputs);
        }
        return;
    case op_kind::resize_bilinear: {
        namespace f = schema::resize_bilinear_fields;
        out.op(builtin, inputs, outputs, schema::resize_bilinear_options,
               {{f::align_corners, o.align_corners}, {f::half_pixel_centers, o.half_pixel_centers}});
        return;
    }
    case op_kind::concatenation: {
        namespace f = schema::concatenation_fields;
        out.op(builtin, inputs, outputs, schema::concatenation_options,
               {{f::axis, o.axis}, {f::activation, code(o.fused_activation)}});
        return;
    }
    case op_kind::strided_slice: {
        namespace f = schema::strided_slice_fields;
        out.op(builtin, inputs, outputs, schema::strided_slice_options,
               {{f::begin_mask, o.begin_mask},
                {f::end_mask, o.end_mask},
                {f::ellipsis_mask, o.ellipsis_mask},
                {f::new_axis_mask, o.new_axis_mask},
                {f::shrink_axis_mask, o.shrink_axis_mask},
                {f::offset, o.offset}});
        return;
    }
    case op_kind::depth_to_space:
        out.op(builtin, inputs, outputs, schema::depth_to_space_options,
               {{schema::depth_to_space_fields::block_size, o.block_size}});
        return;
    case op_kind::softmax:
        out.op(builtin, inputs, outputs, schema::softmax_options, {{schema::softmax_fields::beta, o.beta}});
        return;
    case op_kind::hard_swish:
        out.op(builtin, inputs, outputs, schema::hard_swish_options);
        return;
    case op_kind::pad:
    case op_kind::logistic:
    case op_kind::relu:
    case op_kind::relu6:
    case op_kind::prelu:
    case op_kind::dequantize:
    case op_kind::densify:
        // Nothing is read from the options for these kinds, so they are written without an option
        // table.
        out.op(builtin, inputs, outputs);
        return;
    // Listed by name instead of under a default label, which lets a compiler warn when a new kind
    // has no case here. Both leave the switch and reach the throw.
    case op_kind::unsupported:
    case op_kind::count:
        break;
    }
    throw model_error("Cannot copy " + operator_name(op));
}

// Operators whose batch rows do not meet.
bool keeps_batch_rows(op_kind kind)
{
    // An allow list: a kind not named here is refused for batches above 1. Reshape shows why: its
    // target, say {1, 8}, is copied as it stands and would not fit four rows of input.
    switch (kind) {
    case op_kind::add:
    case op_kind::sub:
    case op_kind::mul:
    case op_kind::div:
    case op_kind::conv_2d:
    case op_kind::depthwise_conv_2d:
    case op_kind::transpose_conv_bias:
    case op_kind::max_pool_2d:
    case op_kind::average_pool_2d:
    case op_kind::pad:
    case op_kind::resize_bilinear:
    case op_kind::logistic:
    case op_kind::relu:
    case op_kind::relu6:
    case op_kind::prelu:
    case op_kind::hard_swish:
    case op_kind::depth_to_space:
    case op_kind::dequantize:
    case op_kind::densify: return true;
    default: return false;
    }
}

} // namespace

// The batch checks run before the builder is touched, so a refused batch leaves `out` as it was. A
// throw further down, for a sparse tensor or an operator that cannot be copied, comes after
// tensors may already have been added.
copied_graph copy_graph(const model_def& model, model_builder& out, int batch)
{
    if (batch < 1) {
        throw model_error("A batch must hold at least one input");
    }
    if (batch > 1) {
        for (const auto& op : model.operators) {
            if (!keeps_batch_rows(op.kind)) {
                throw model_error("Cannot copy " + operator_name(op) + " for a batch of " + std::to_string(batch));
            }
        }
    }
    std::vector<char> used(model.tensors.size(), 0);
    // Optional inputs left out are negative and have no tensor to mark.
    auto use = [&](std::int32_t t) {
        if (t >= 0) {
            used[static_cast<std::size_t>(t)] = 1;
        }
    };
    for (const auto& op : model.operators) {
        for (const auto t : op.inputs) {
            use(t);
        }
        for (const auto t : op.outputs) {
            use(t);
        }
    }
    // Graph ends are marked too, so that an input no operator reads still gets a builder tensor
    // and does not come back as -1.
    for (const auto t : model.inputs) {
        use(t);
    }
    for (const auto t : model.outputs) {
        use(t);
    }

    copied_graph graph;
    graph.tensors.assign(model.tensors.size(), -1);
    for (std::size_t i = 0; i < model.tensors.size(); ++i) {
        if (used[i] == 0) {
            continue;
        }
        const auto& t = model.tensors[i];
        // constant_bytes stores values as dense data, so a tensor still marked sparse has no valid
        // form to pass on.
        if (t.sparse) {
            throw model_error("Cannot copy the sparse tensor '" + t.name + "'");
        }
        // Constants keep their shape at any batch: weights have no batch dimension, and an operand
        // such as [1, 1, 1, C] broadcasts over the rows.
        if (t.is_constant()) {
            std::vector<std::uint8_t> bytes(t.data->data(), t.data->data() + t.data->size());
            graph.tensors[i] = out.constant_bytes(t.shape, t.type, bytes, t.name);
        } else if (t.is_variable) {
            graph.tensors[i] = out.variable(t.shape, t.name);
        } else {
            auto shape = t.shape;
            // Only a leading 1 is taken as the batch: with a batch of 4, [1, 64, 64, 3] becomes
            // [4, 64, 64, 3], while [2, 64] stays as it is.
            if (!shape.empty() && shape[0] == 1) {
                shape[0] = batch;
            }
            graph.tensors[i] = out.tensor(shape, t.type, t.name);
        }
    }
    // The source order is kept, since operators run in the order in which they are stored.
    for (const auto& op : model.operators) {
        copy_operator(op, graph.tensors, out);
    }
    for (const auto t : model.inputs) {
        graph.inputs.push_back(graph.tensors[static_cast<std::size_t>(t)]);
    }
    for (const auto t : model.outputs) {
        graph.outputs.push_back(graph.tensors[static_cast<std::size_t>(t)]);
    }
    return graph;
}

copied_graph copy_model_file(const std::vector<std::uint8_t>& bytes, model_builder& out, int batch)
{
    // The temporary shared pointer lives until the end of this full expression, so the model
    // outlives the copy. The result holds only indices and needs no model afterwards.
    return copy_graph(*read_model_file(bytes), out, batch);
}

std::shared_ptr<const model_def> read_model_file(const std::vector<std::uint8_t>& bytes)
{
    return read_model(bytes.data(), bytes.size());
}

// Tensors are taken over whole, so tensor indices mean the same in the result as in `model`;
// copy_graph later skips those nothing uses. The graph inputs are all kept as well, even one that
// no remaining operator reads.
model_def needed_for(const model_def& model, const std::vector<std::int32_t>& outputs)
{
    std::vector<char> needed(model.tensors.size(), 0);
    for (const auto t : outputs) {
        // at() rejects an output index outside the model with std::out_of_range; a negative one
        // turns into a huge index and is rejected too.
        needed.at(static_cast<std::size_t>(t)) = 1;
    }
    std::vector<char> kept(model.operators.size(), 0);
    // Going backwards meets an operator's readers before the operator itself, so one pass settles
    // everything. The test comes before the decrement, so index 0 is visited and an empty list
    // ends at once.
    for (std::size_t k = model.operators.size(); k-- > 0;) {
        const auto& op = model.operators[k];
        for (const auto t : op.outputs) {
            // One needed output is enough to keep an operator that has several.
            kept[k] = static_cast<char>(kept[k] | needed[static_cast<std::size_t>(t)]);
        }
        if (kept[k] == 0) {
            continue;
        }
        for (const auto t : op.inputs) {
            if (t >= 0) {
                needed[static_cast<std::size_t>(t)] = 1;
            }
        }
    }
    model_def trimmed{model.tensors, {}, model.inputs, outputs};
    // A forward pass, so that the kept operators stay in execution order.
    for (std::size_t k = 0; k < model.operators.size(); ++k) {
        if (kept[k] != 0) {
            trimmed.operators.push_back(model.operators[k]);
        }
    }
    return trimmed;
}

} // namespace zyk::tflite::tools
