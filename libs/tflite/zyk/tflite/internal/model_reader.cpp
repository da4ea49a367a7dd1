#include <zyk/tflite/internal/model_reader.hpp>

#include <zyk/tflite/internal/half.hpp>
#include <zyk/tflite/internal/schema.hpp>
#include <zyk/tflite/internal/sparsity.hpp>

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstring>

namespace zyk::tflite {

namespace {

using flatbuffers::Verifier;

using schema::field;
template<typename T>
using fb_vector = flatbuffers::Vector<T>;
template<typename T>
using fb_tables = flatbuffers::Vector<flatbuffers::Offset<T>>;

// Largest total of dense constants that the sparse ones of one model may
// expand to.
constexpr std::size_t max_dense_bytes = std::size_t{256} << 20;

// Views of the tables we read. Each verifies the fields that its readers
// touch; the rest of the file is never looked at.
class table : protected flatbuffers::Table {
public:
    template<typename T>
    [[nodiscard]] T scalar(int id, T fallback) const
    {
        return GetField<T>(field(id), fallback);
    }
    template<typename T>
    [[nodiscard]] const T* pointer(int id) const
    {
        return GetPointer<const T*>(field(id));
    }

protected:
    template<typename T>
    bool verify_scalar(Verifier& v, int id) const
    {
        return VerifyField<T>(v, field(id), sizeof(T));
    }
    template<typename T>
    bool verify_vector(Verifier& v, int id) const
    {
        return VerifyOffset(v, field(id)) && v.VerifyVector(pointer<fb_vector<T>>(id));
    }
    bool verify_string(Verifier& v, int id) const
    {
        return VerifyOffset(v, field(id)) && v.VerifyString(pointer<flatbuffers::String>(id));
    }
    template<typename T>
    bool verify_tables(Verifier& v, int id) const
    {
        if (!VerifyOffset(v, field(id))) {
            return false;
        }
        const auto* tables = pointer<fb_tables<T>>(id);
        return v.VerifyVector(tables) && v.VerifyVectorOfTables(tables);
    }
    template<typename T>
    bool verify_table(Verifier& v, int id) const
    {
        return VerifyOffset(v, field(id)) && v.VerifyTable(pointer<T>(id));
    }
    bool start(Verifier& v) const { return VerifyTableStart(v); }
};

// Int32Vector, Uint16Vector or Uint8Vector, by the union tag beside it.
class index_vector_view : public table {
public:
    bool verify_as(Verifier& v, std::uint8_t type) const
    {
        using namespace schema::index_vector_fields;
        if (!start(v)) {
            return false;
        }
        bool ok = true;
        switch (type) {
        case schema::index_int32: ok = verify_vector<std::int32_t>(v, values); break;
        case schema::index_uint16: ok = verify_vector<std::uint16_t>(v, values); break;
        case schema::index_uint8: ok = verify_vector<std::uint8_t>(v, values); break;
        default: break;
        }
        return ok && v.EndTable();
    }

    [[nodiscard]] std::vector<std::int32_t> values_as(std::uint8_t type) const
    {
        using namespace schema::index_vector_fields;
        std::vector<std::int32_t> out;
        auto copy = [&out](const auto* vec) {
            if (vec != nullptr) {
                out.assign(vec->begin(), vec->end());
            }
        };
        switch (type) {
        case schema::index_int32: copy(pointer<fb_vector<std::int32_t>>(values)); break;
        case schema::index_uint16: copy(pointer<fb_vector<std::uint16_t>>(values)); break;
        case schema::index_uint8: copy(pointer<fb_vector<std::uint8_t>>(values)); break;
        default: throw model_error("Sparse tensor: missing index array");
        }
        return out;
    }
};

class dimension_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::dimension_fields;
        return start(v) && verify_scalar<std::int8_t>(v, format) && verify_scalar<std::int32_t>(v, dense_size)
               && verify_scalar<std::uint8_t>(v, segments_type) && verify_scalar<std::uint8_t>(v, indices_type)
               && verify_union(v, segments_type, segments) && verify_union(v, indices_type, indices) && v.EndTable();
    }

private:
    bool verify_union(Verifier& v, int type_id, int value_id) const
    {
        if (!VerifyOffset(v, field(value_id))) {
            return false;
        }
        const auto* value = pointer<index_vector_view>(value_id);
        return value == nullptr || value->verify_as(v, scalar<std::uint8_t>(type_id, 0));
    }
};

class sparsity_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::sparsity_fields;
        return start(v) && verify_vector<std::int32_t>(v, traversal_order) && verify_vector<std::int32_t>(v, block_map)
               && verify_tables<dimension_view>(v, dim_metadata) && v.EndTable();
    }
};

class tensor_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::tensor_fields;
        return start(v) && verify_vector<std::int32_t>(v, shape) && verify_scalar<std::int8_t>(v, type)
               && verify_scalar<std::uint32_t>(v, buffer) && verify_string(v, name)
               && verify_scalar<std::uint8_t>(v, is_variable) && verify_table<sparsity_view>(v, schema::tensor_fields::sparsity)
               && v.EndTable();
    }
};

class operator_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::operator_fields;
        return start(v) && verify_scalar<std::uint32_t>(v, opcode_index) && verify_vector<std::int32_t>(v, inputs)
               && verify_vector<std::int32_t>(v, outputs) && verify_scalar<std::uint8_t>(v, builtin_options_type)
               && VerifyOffset(v, field(builtin_options)) && verify_vector<std::uint8_t>(v, custom_options)
               && v.EndTable();
    }
};

// The options table of one operator, verified field by field as it is read.
class options_view : public table {
public:
    bool verify_start(Verifier& v) const { return start(v); }
    template<typename T>
    bool verify(Verifier& v, int id) const
    {
        return verify_scalar<T>(v, id);
    }
    bool verify_int_vector(Verifier& v, int id) const { return verify_vector<std::int32_t>(v, id); }
};

class subgraph_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::subgraph_fields;
        return start(v) && verify_tables<tensor_view>(v, tensors) && verify_vector<std::int32_t>(v, inputs)
               && verify_vector<std::int32_t>(v, outputs) && verify_tables<operator_view>(v, operators)
               && v.EndTable();
    }
};

class opcode_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::opcode_fields;
        return start(v) && verify_scalar<std::int8_t>(v, deprecated_builtin_code) && verify_string(v, custom_code)
               && verify_scalar<std::int32_t>(v, builtin_code) && v.EndTable();
    }
};

class buffer_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::buffer_fields;
        return start(v) && verify_vector<std::uint8_t>(v, data) && verify_scalar<std::uint64_t>(v, offset)
               && verify_scalar<std::uint64_t>(v, size) && v.EndTable();
    }
};

class model_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::model_fields;
        return start(v) && verify_tables<opcode_view>(v, operator_codes) && verify_tables<subgraph_view>(v, subgraphs)
               && verify_tables<buffer_view>(v, buffers) && v.EndTable();
    }
};

template<typename T>
std::vector<std::int32_t> int_vector(const table& t, int id)
{
    std::vector<std::int32_t> out;
    if (const auto* vec = t.pointer<fb_vector<T>>(id)) {
        out.assign(vec->begin(), vec->end());
    }
    return out;
}

op_kind kind_of(std::int32_t code, const std::string& custom_code)
{
    switch (code) {
    case schema::add: return op_kind::add;
    case schema::sub: return op_kind::sub;
    case schema::mul: return op_kind::mul;
    case schema::div: return op_kind::div;
    case schema::conv_2d: return op_kind::conv_2d;
    case schema::depthwise_conv_2d: return op_kind::depthwise_conv_2d;
    case schema::fully_connected: return op_kind::fully_connected;
    case schema::max_pool_2d: return op_kind::max_pool_2d;
    case schema::average_pool_2d: return op_kind::average_pool_2d;
    case schema::mean: return op_kind::mean;
    case schema::pad: return op_kind::pad;
    case schema::reshape: return op_kind::reshape;
    case schema::resize_bilinear: return op_kind::resize_bilinear;
    case schema::logistic: return op_kind::logistic;
    case schema::relu: return op_kind::relu;
    case schema::relu6: return op_kind::relu6;
    case schema::prelu: return op_kind::prelu;
    case schema::hard_swish: return op_kind::hard_swish;
    case schema::concatenation: return op_kind::concatenation;
    case schema::strided_slice: return op_kind::strided_slice;
    case schema::depth_to_space: return op_kind::depth_to_space;
    case schema::softmax: return op_kind::softmax;
    case schema::dequantize: return op_kind::dequantize;
    case schema::densify: return op_kind::densify;
    case schema::custom:
        return custom_code == schema::transpose_conv_bias_code ? op_kind::transpose_conv_bias : op_kind::unsupported;
    default: return op_kind::unsupported;
    }
}

class reader {
public:
    reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_verifier(data, size) {}

    std::shared_ptr<const model_def> read()
    {
        if (!flatbuffers::BufferHasIdentifier(m_data, schema::file_identifier)) {
            throw model_error("The model file has no \"TFL3\" identifier");
        }
        if (!m_verifier.VerifyBuffer<model_view>(schema::file_identifier)) {
            throw model_error("The model file is not a valid flatbuffer");
        }
        const auto* model = flatbuffers::GetRoot<model_view>(m_data);
        const auto* subgraphs = model->pointer<fb_tables<subgraph_view>>(schema::model_fields::subgraphs);
        if (subgraphs == nullptr || subgraphs->size() == 0) {
            throw model_error("The model has no subgraph");
        }
        m_codes = model->pointer<fb_tables<opcode_view>>(schema::model_fields::operator_codes);
        m_buffers = model->pointer<fb_tables<buffer_view>>(schema::model_fields::buffers);

        auto out = std::make_shared<model_def>();
        const auto* graph = subgraphs->Get(0);
        read_tensors(*graph, *out);
        out->inputs = int_vector<std::int32_t>(*graph, schema::subgraph_fields::inputs);
        out->outputs = int_vector<std::int32_t>(*graph, schema::subgraph_fields::outputs);
        for (const auto index : out->inputs) {
            check_tensor_index(*out, index, "graph input");
        }
        for (const auto index : out->outputs) {
            check_tensor_index(*out, index, "graph output");
        }
        read_operators(*graph, *out);
        fold_constants(*out);
        return out;
    }

private:
    static void check_tensor_index(const model_def& model, std::int32_t index, const char* what)
    {
        if (index < 0 || static_cast<std::size_t>(index) >= model.tensors.size()) {
            throw model_error(std::string("The model refers to a missing tensor as ") + what);
        }
    }

    // The bytes of buffer `index`: inline data, or a range after the
    // flatbuffer (offset and size, for large models).
    std::pair<const std::uint8_t*, std::size_t> buffer_bytes(std::uint32_t index) const
    {
        if (m_buffers == nullptr || index >= m_buffers->size()) {
            throw model_error("A tensor refers to a missing buffer");
        }
        const auto* buffer = m_buffers->Get(index);
        if (const auto* data = buffer->pointer<fb_vector<std::uint8_t>>(schema::buffer_fields::data)) {
            if (data->size() != 0) {
                return {data->data(), data->size()};
            }
        }
        const auto offset = buffer->scalar<std::uint64_t>(schema::buffer_fields::offset, 0);
        const auto size = buffer->scalar<std::uint64_t>(schema::buffer_fields::size, 0);
        if (offset > 1 && size != 0) {
            if (offset > m_size || size > m_size - offset) {
                throw model_error("A buffer lies outside the model file");
            }
            return {m_data + offset, static_cast<std::size_t>(size)};
        }
        return {nullptr, 0};
    }

    void read_tensors(const subgraph_view& graph, model_def& model) const
    {
        using namespace schema::tensor_fields;
        const auto* tensors = graph.pointer<fb_tables<tensor_view>>(schema::subgraph_fields::tensors);
        if (tensors == nullptr) {
            return;
        }
        model.tensors.reserve(tensors->size());
        for (const auto* t : *tensors) {
            tensor_def def;
            def.shape = int_vector<std::int32_t>(*t, shape);
            const auto raw_type = t->scalar<std::int8_t>(type, 0);
            if (raw_type < 0 || raw_type > static_cast<std::int8_t>(element_type::float64)) {
                throw model_error("A tensor has an unknown element type " + std::to_string(raw_type));
            }
            def.type = static_cast<element_type>(raw_type);
            if (const auto* n = t->pointer<flatbuffers::String>(name)) {
                def.name = n->str();
            }
            def.is_variable = t->scalar<std::uint8_t>(is_variable, 0) != 0;
            const auto count = element_count(def.shape);
            if (const auto* s = t->pointer<sparsity_view>(schema::tensor_fields::sparsity)) {
                def.sparse = read_sparsity(*s);
            }
            const auto [bytes, size] = buffer_bytes(t->scalar<std::uint32_t>(buffer, 0));
            if (bytes != nullptr && !def.is_variable) {
                const auto esize = element_size(def.type);
                if (esize == 0) {
                    throw model_error("Constant tensor '" + def.name + "' has an unsupported element type");
                }
                if (def.sparse ? size % esize != 0 : size != count * esize) {
                    throw model_error("Constant tensor '" + def.name + "' has " + std::to_string(size)
                                      + " bytes, which does not match its shape");
                }
                def.data = std::make_shared<const byte_buffer>(bytes, size);
            } else if (def.sparse) {
                throw model_error("Sparse tensor '" + def.name + "' has no values");
            }
            model.tensors.push_back(std::move(def));
        }
    }

    static std::shared_ptr<const sparsity> read_sparsity(const sparsity_view& view)
    {
        using namespace schema::sparsity_fields;
        using namespace schema::dimension_fields;
        auto out = std::make_shared<sparsity>();
        out->traversal_order = int_vector<std::int32_t>(view, traversal_order);
        out->block_map = int_vector<std::int32_t>(view, block_map);
        if (const auto* dims = view.pointer<fb_tables<dimension_view>>(dim_metadata)) {
            for (const auto* d : *dims) {
                sparsity::dimension dim;
                dim.dense = d->scalar<std::int8_t>(format, schema::dense) == schema::dense;
                dim.dense_size = d->scalar<std::int32_t>(dense_size, 0);
                if (!dim.dense) {
                    const auto* seg = d->pointer<index_vector_view>(segments);
                    const auto* idx = d->pointer<index_vector_view>(indices);
                    if (seg == nullptr || idx == nullptr) {
                        throw model_error("Sparse tensor: missing segment or index array");
                    }
                    dim.segments = seg->values_as(d->scalar<std::uint8_t>(segments_type, 0));
                    dim.indices = idx->values_as(d->scalar<std::uint8_t>(indices_type, 0));
                }
                out->dimensions.push_back(std::move(dim));
            }
        }
        return out;
    }

    void read_operators(const subgraph_view& graph, model_def& model)
    {
        using namespace schema::operator_fields;
        const auto* ops = graph.pointer<fb_tables<operator_view>>(schema::subgraph_fields::operators);
        if (ops == nullptr) {
            return;
        }
        model.operators.reserve(ops->size());
        for (const auto* op : *ops) {
            operator_def def;
            const auto code_index = op->scalar<std::uint32_t>(opcode_index, 0);
            if (m_codes == nullptr || code_index >= m_codes->size()) {
                throw model_error("An operator refers to a missing operator code");
            }
            const auto* code = m_codes->Get(code_index);
            using namespace schema::opcode_fields;
            def.builtin_code = std::max<std::int32_t>(code->scalar<std::int8_t>(deprecated_builtin_code, 0),
                                                      code->scalar<std::int32_t>(builtin_code, 0));
            if (const auto* custom = code->pointer<flatbuffers::String>(custom_code)) {
                def.custom_code = custom->str();
            }
            def.kind = kind_of(def.builtin_code, def.custom_code);
            def.inputs = int_vector<std::int32_t>(*op, inputs);
            def.outputs = int_vector<std::int32_t>(*op, schema::operator_fields::outputs);
            for (const auto index : def.inputs) {
                if (index != -1) {
                    check_tensor_index(model, index, "operator input");
                }
            }
            for (const auto index : def.outputs) {
                check_tensor_index(model, index, "operator output");
            }
            if (def.kind == op_kind::transpose_conv_bias) {
                read_transpose_conv_options(*op, def.options);
            } else if (const auto* options = op->pointer<options_view>(builtin_options)) {
                if (!options->verify_start(m_verifier) || !read_options(*options, def.kind, def.options)
                    || !m_verifier.EndTable()) {
                    throw model_error("The options of " + operator_name(def) + " are not valid");
                }
            }
            model.operators.push_back(std::move(def));
        }
    }

    static void read_transpose_conv_options(const operator_view& op, op_options& options)
    {
        const auto* bytes = op.pointer<fb_vector<std::uint8_t>>(schema::operator_fields::custom_options);
        std::int32_t values[3] = {0, 0, 0};
        if (bytes != nullptr && bytes->size() >= sizeof(values)) {
            std::memcpy(values, bytes->data(), sizeof(values));
        }
        switch (values[0]) {
        case schema::transpose_padding_same: options.padding = padding_kind::same; break;
        case schema::transpose_padding_valid: options.padding = padding_kind::valid; break;
        default: options.padding = static_cast<padding_kind>(-1); break;
        }
        options.stride_w = values[1];
        options.stride_h = values[2];
    }

    // Reads the fields of one option table; false when a field does not
    // verify.
    bool read_options(const options_view& t, op_kind kind, op_options& o)
    {
        Verifier& v = m_verifier;
        // Each field is verified before it is read.
        auto i8 = [&](int id, std::int8_t fallback, std::int8_t& out) {
            if (!t.verify<std::int8_t>(v, id)) {
                return false;
            }
            out = t.scalar<std::int8_t>(id, fallback);
            return true;
        };
        auto i32 = [&](int id, std::int32_t fallback, std::int32_t& out) {
            if (!t.verify<std::int32_t>(v, id)) {
                return false;
            }
            out = t.scalar<std::int32_t>(id, fallback);
            return true;
        };
        auto flag = [&](int id, bool& out) {
            if (!t.verify<std::uint8_t>(v, id)) {
                return false;
            }
            out = t.scalar<std::uint8_t>(id, 0) != 0;
            return true;
        };
        std::int8_t padding = 0;
        std::int8_t act = 0;
        bool ok = true;
        switch (kind) {
        case op_kind::conv_2d: {
            using namespace schema::conv_fields;
            ok = i8(schema::conv_fields::padding, 0, padding)
                 && i32(stride_w, 0, o.stride_w) && i32(stride_h, 0, o.stride_h)
                 && i8(schema::conv_fields::activation, 0, act) && i32(dilation_w, 1, o.dilation_w)
                 && i32(dilation_h, 1, o.dilation_h);
            break;
        }
        case op_kind::depthwise_conv_2d: {
            using namespace schema::depthwise_fields;
            ok = i8(schema::depthwise_fields::padding, 0, padding) && i32(stride_w, 0, o.stride_w)
                 && i32(stride_h, 0, o.stride_h) && i32(depth_multiplier, 0, o.depth_multiplier)
                 && i8(schema::depthwise_fields::activation, 0, act) && i32(dilation_w, 1, o.dilation_w)
                 && i32(dilation_h, 1, o.dilation_h);
            break;
        }
        case op_kind::max_pool_2d:
        case op_kind::average_pool_2d: {
            using namespace schema::pool_fields;
            ok = i8(schema::pool_fields::padding, 0, padding) && i32(stride_w, 0, o.stride_w)
                 && i32(stride_h, 0, o.stride_h) && i32(filter_w, 0, o.filter_w) && i32(filter_h, 0, o.filter_h)
                 && i8(schema::pool_fields::activation, 0, act);
            break;
        }
        case op_kind::fully_connected: {
            using namespace schema::fully_connected_fields;
            ok = i8(schema::fully_connected_fields::activation, 0, act) && i8(weights_format, 0, o.weights_format)
                 && flag(keep_num_dims, o.keep_num_dims);
            break;
        }
        case op_kind::softmax:
            ok = t.verify<float>(v, schema::softmax_fields::beta);
            if (ok) {
                o.beta = t.scalar<float>(schema::softmax_fields::beta, 0.0F);
            }
            break;
        case op_kind::concatenation:
            ok = i32(schema::concatenation_fields::axis, 0, o.axis)
                 && i8(schema::concatenation_fields::activation, 0, act);
            break;
        case op_kind::add:
        case op_kind::sub:
        case op_kind::mul:
        case op_kind::div:
            ok = i8(schema::arithmetic_fields::activation, 0, act);
            break;
        case op_kind::resize_bilinear:
            ok = flag(schema::resize_bilinear_fields::align_corners, o.align_corners)
                 && flag(schema::resize_bilinear_fields::half_pixel_centers, o.half_pixel_centers);
            break;
        case op_kind::reshape:
            ok = t.verify_int_vector(v, schema::reshape_fields::new_shape);
            if (ok) {
                if (const auto* shape = t.pointer<fb_vector<std::int32_t>>(schema::reshape_fields::new_shape)) {
                    o.has_new_shape = true;
                    o.new_shape.assign(shape->begin(), shape->end());
                }
            }
            break;
        case op_kind::mean:
            ok = flag(schema::reducer_fields::keep_dims, o.keep_dims);
            break;
        case op_kind::strided_slice: {
            using namespace schema::strided_slice_fields;
            ok = i32(begin_mask, 0, o.begin_mask) && i32(end_mask, 0, o.end_mask)
                 && i32(ellipsis_mask, 0, o.ellipsis_mask) && i32(new_axis_mask, 0, o.new_axis_mask)
                 && i32(shrink_axis_mask, 0, o.shrink_axis_mask) && flag(offset, o.offset);
            break;
        }
        case op_kind::depth_to_space:
            ok = i32(schema::depth_to_space_fields::block_size, 0, o.block_size);
            break;
        default: break;
        }
        o.padding = static_cast<padding_kind>(padding);
        o.fused_activation = static_cast<activation>(act);
        return ok;
    }

    // Expands DENSIFY and half-precision DEQUANTIZE of constants and drops
    // those operators. The dense forms of one model's sparse constants share
    // one limit: a small file must not expand into more memory than that.
    static void fold_constants(model_def& model)
    {
        std::size_t dense_budget = max_dense_bytes;
        std::vector<operator_def> kept;
        kept.reserve(model.operators.size());
        for (auto& op : model.operators) {
            if (!fold(model, op, dense_budget)) {
                kept.push_back(std::move(op));
            }
        }
        model.operators = std::move(kept);
        // The stored forms of expanded constants are no longer needed.
        std::vector<char> used(model.tensors.size(), 0);
        for (const auto& op : model.operators) {
            for (const auto t : op.inputs) {
                if (t >= 0) {
                    used[static_cast<std::size_t>(t)] = 1;
                }
            }
        }
        for (const auto t : model.outputs) {
            used[static_cast<std::size_t>(t)] = 1;
        }
        for (std::size_t t = 0; t < model.tensors.size(); ++t) {
            auto& tensor = model.tensors[t];
            if (used[t] == 0 && (tensor.sparse || tensor.type == element_type::float16)) {
                tensor.data.reset();
                tensor.sparse.reset();
            }
        }
    }

    static bool fold(model_def& model, const operator_def& op, std::size_t& dense_budget)
    {
        if ((op.kind != op_kind::densify && op.kind != op_kind::dequantize) || op.inputs.size() != 1
            || op.outputs.size() != 1 || op.inputs[0] < 0) {
            return false;
        }
        const auto& in = model.tensors[static_cast<std::size_t>(op.inputs[0])];
        auto& out = model.tensors[static_cast<std::size_t>(op.outputs[0])];
        if (!in.is_constant() || out.is_constant() || out.is_variable) {
            return false;
        }
        if (op.kind == op_kind::densify) {
            if (!in.sparse) {
                return false;
            }
            if (out.type != in.type || element_count(out.shape) != element_count(in.shape)) {
                throw model_error("DENSIFY output '" + out.name + "' does not match its sparse input");
            }
            out.data = std::make_shared<const byte_buffer>(
                densify(in.shape, element_size(in.type), *in.sparse, *in.data, dense_budget));
            dense_budget -= out.data->size();
            out.shape = in.shape;
            return true;
        }
        if (in.sparse || in.type != element_type::float16 || out.type != element_type::float32) {
            return false;
        }
        const auto count = element_count(in.shape);
        if (element_count(out.shape) != count) {
            throw model_error("DEQUANTIZE output '" + out.name + "' does not match its input");
        }
        auto values = std::make_shared<byte_buffer>(count * sizeof(float));
        const auto* src = in.data->data();
        auto* dst = reinterpret_cast<float*>(values->data());
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t h = 0;
            std::memcpy(&h, src + i * 2, 2);
            dst[i] = half_to_float(h);
        }
        out.data = std::move(values);
        out.shape = in.shape;
        return true;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    Verifier m_verifier;
    const fb_tables<opcode_view>* m_codes = nullptr;
    const fb_tables<buffer_view>* m_buffers = nullptr;
};

} // namespace

std::shared_ptr<const model_def> read_model(const void* data, std::size_t size)
{
    if (data == nullptr || size < 8) {
        throw model_error("The model file is too short");
    }
    if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        throw model_error("The model file is too large");
    }
    // Scalars are read in place: work on an aligned copy when the caller's
    // bytes are not aligned.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t) != 0) {
        const byte_buffer copy(data, size);
        return reader(copy.data(), size).read();
    }
    return reader(static_cast<const std::uint8_t*>(data), size).read();
}

} // namespace zyk::tflite
