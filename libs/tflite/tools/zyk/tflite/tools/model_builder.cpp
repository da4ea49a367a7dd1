/*
 * Collects tensors, constant data and operators in lists and serialises them as a TFLite
 * FlatBuffer at the end. Everything refers to everything else by list index: operators to tensors
 * and operator codes, tensors to buffers. Entries are therefore appended and keep their place,
 * except for operators, whose order is the execution order and may be changed. The graph's inputs
 * and outputs must be set before finish(), which leaves the builder unchanged. The free functions
 * at the end prepare the option fields and custom option bytes that operators carry.
 */
#include <zyk/tflite/tools/model_builder.hpp>

#include <zyk/tflite/internal/half.hpp>

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <cstring>

namespace zyk::tflite::tools {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using schema::field;

// The one place where tensors are added; the returned position is the tensor's index in the model.
// Data gets a buffer of its own, and equal constants are not merged. Without bytes the record
// keeps its default buffer index.
int model_builder::add(tensor_record record, const std::vector<std::uint8_t>& bytes)
{
    if (!bytes.empty()) {
        record.buffer = static_cast<std::uint32_t>(m_buffers.size());
        m_buffers.push_back(bytes);
    }
    m_tensors.push_back(std::move(record));
    return static_cast<int>(m_tensors.size() - 1);
}

int model_builder::tensor(const shape_t& shape, element_type type, const std::string& name)
{
    // A generated name uses the index the tensor is about to get, so the fourth tensor becomes
    // "t3". The other kinds do the same with their own letter.
    return add(tensor_record(shape, type, name.empty() ? "t" + std::to_string(m_tensors.size()) : name), {});
}

int model_builder::variable(const shape_t& shape, const std::string& name)
{
    tensor_record record{shape, element_type::float32, name.empty() ? "v" + std::to_string(m_tensors.size()) : name};
    // The flag is what sets it apart from a computed tensor in the file: TFLite keeps a variable
    // tensor's contents from one run to the next.
    record.is_variable = true;
    return add(std::move(record), {});
}

// Stores the bytes as they come. Their number is not compared with shape and type, so the caller
// must make them agree.
int model_builder::constant_bytes(const shape_t& shape, element_type type, const std::vector<std::uint8_t>& bytes,
                                  const std::string& name)
{
    return add(tensor_record(shape, type, name.empty() ? "c" + std::to_string(m_tensors.size()) : name), bytes);
}

int model_builder::constant(const shape_t& shape, const std::vector<float>& values, const std::string& name)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    // An empty vector's data() may be null, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return constant_bytes(shape, element_type::float32, bytes, name);
}

int model_builder::constant_ints(const shape_t& shape, const std::vector<std::int32_t>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(std::int32_t));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return constant_bytes(shape, element_type::int32, bytes);
}

int model_builder::constant_half(const shape_t& shape, const std::vector<float>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t h = float_to_half(values[i]);
        // Each value takes two bytes, so value i starts at 2 * i. Copying avoids writing through a
        // pointer of another type.
        std::memcpy(bytes.data() + i * 2, &h, 2);
    }
    return constant_bytes(shape, element_type::float16, bytes);
}

// `values` holds only the stored elements, while `dense_shape` is the full shape; the remaining
// arguments say where each element belongs. Index lists in `dimensions` are written as single
// bytes by finish(), so their entries must lie in 0..255.
int model_builder::sparse_constant(const shape_t& dense_shape, element_type type,
                                   const std::vector<std::int32_t>& traversal_order,
                                   const std::vector<std::int32_t>& block_map,
                                   const std::vector<sparse_dimension>& dimensions,
                                   const std::vector<std::uint8_t>& values)
{
    tensor_record record{dense_shape, type, "s" + std::to_string(m_tensors.size())};
    record.sparse = true;
    record.traversal_order = traversal_order;
    record.block_map = block_map;
    record.dimensions = dimensions;
    return add(std::move(record), values);
}

// Finds or adds the entry for a pair of code and name, so that a hundred convolutions share one.
// Custom operators have the same code and differ by name. Entries must not be reordered, since the
// operators hold these indices.
std::uint32_t model_builder::code_index(std::int32_t builtin, const std::string& custom)
{
    for (std::size_t i = 0; i < m_codes.size(); ++i) {
        if (m_codes[i].first == builtin && m_codes[i].second == custom) {
            return static_cast<std::uint32_t>(i);
        }
    }
    m_codes.emplace_back(builtin, custom);
    return static_cast<std::uint32_t>(m_codes.size() - 1);
}

void model_builder::op(std::int32_t builtin_code, const std::vector<std::int32_t>& inputs,
                       const std::vector<std::int32_t>& outputs, schema::options_type type,
                       std::vector<option_field> options)
{
    m_ops.push_back({code_index(builtin_code, {}), inputs, outputs, type, std::move(options), {}});
}

void model_builder::custom_op(const std::string& code, const std::vector<std::int32_t>& inputs,
                              const std::vector<std::int32_t>& outputs, const std::vector<std::uint8_t>& custom_options)
{
    // The code only says that the operator is custom; `code` is the name by which the runtime
    // finds it. Its bytes go to a field of their own, so no option table is written.
    m_ops.push_back({code_index(schema::custom, code), inputs, outputs, schema::no_options, {}, custom_options});
}

void model_builder::move_operators_to_front(std::size_t first)
{
    move_operators_before(first, 0);
}

// Lets operators that were appended late run early, such as preprocessing added in front of a
// copied graph. It moves everything from `first` to the end, so those operators must be the last
// ones added.
void model_builder::move_operators_before(std::size_t first, std::size_t position)
{
    // The two limits ensure position <= first <= size, which std::rotate needs; a `first` past the
    // end then moves nothing.
    first = std::min(first, m_ops.size());
    position = std::min(position, first);
    // With operators A B C D E, first = 3 and position = 1 the result is A D E B C: both groups
    // keep their inner order.
    std::rotate(m_ops.begin() + static_cast<std::ptrdiff_t>(position), m_ops.begin() + static_cast<std::ptrdiff_t>(first),
                m_ops.end());
}

// Makes the operators added so far read `to` in place of `from`. Operator outputs and the graph's
// own inputs and outputs are left alone. An operator that computes `to` out of `from` has to be
// added after this call, or it would end up reading its own output.
void model_builder::rewire(int from, int to)
{
    for (auto& op : m_ops) {
        std::replace(op.inputs.begin(), op.inputs.end(), from, to);
    }
}

namespace {

// Writes one option table. The type held by each field's variant decides how many bytes are
// stored, so callers must choose exactly the type that the schema gives the field.
Offset<void> write_options(FlatBufferBuilder& fbb, const std::vector<option_field>& fields)
{
    // Vectors first: nothing may be built while a table is open.
    std::vector<std::pair<int, Offset<flatbuffers::Vector<std::int32_t>>>> vectors;
    for (const auto& f : fields) {
        if (const auto* v = std::get_if<std::vector<std::int32_t>>(&f.value)) {
            vectors.emplace_back(f.id, fbb.CreateVector(*v));
        }
    }
    const auto start = fbb.StartTable();
    for (const auto& f : fields) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // FlatBuffers stores a bool as one byte. Vectors match neither branch, because
                // they are already written and only their offsets are added after this loop.
                if constexpr (std::is_same_v<T, bool>) {
                    fbb.AddElement<std::uint8_t>(field(f.id), v ? 1 : 0);
                } else if constexpr (!std::is_same_v<T, std::vector<std::int32_t>>) {
                    fbb.AddElement<T>(field(f.id), v);
                }
            },
            f.value);
    }
    for (const auto& [id, offset] : vectors) {
        fbb.AddOffset(field(id), offset);
    }
    return Offset<void>(fbb.EndTable(start));
}

// Wraps a list in the small table that sparse metadata refers to. Values are converted to T
// without a range check. The vector is created before the table is opened, as nesting is not
// allowed.
template<typename T>
Offset<void> index_vector(FlatBufferBuilder& fbb, const std::vector<std::int32_t>& values)
{
    const std::vector<T> narrow(values.begin(), values.end());
    const auto vec = fbb.CreateVector(narrow);
    const auto start = fbb.StartTable();
    fbb.AddOffset(field(schema::index_vector_fields::values), vec);
    return Offset<void>(fbb.EndTable(start));
}

} // namespace

std::vector<std::uint8_t> model_builder::finish() const
{
    FlatBufferBuilder fbb;
    // Stores fields that equal their default as well, so that a 0 or false is present in the file.
    fbb.ForceDefaults(true);

    std::vector<Offset<void>> buffers;
    for (const auto& bytes : m_buffers) {
        // Aligns the data to 16 bytes, so that tensor contents can be used in place from the file.
        // It applies to the vector created next, so the two calls must stay together.
        fbb.ForceVectorAlignment(bytes.size(), 1, 16);
        const auto data = fbb.CreateVector(bytes);
        const auto start = fbb.StartTable();
        // A buffer without a data field is how the format says that a tensor has no constant
        // contents. The table itself is still written, since later buffers would otherwise shift
        // to other indices.
        if (!bytes.empty()) {
            fbb.AddOffset(field(schema::buffer_fields::data), data);
        }
        buffers.push_back(Offset<void>(fbb.EndTable(start)));
    }

    std::vector<Offset<void>> tensors;
    for (const auto& t : m_tensors) {
        const auto shape = fbb.CreateVector(t.shape);
        const auto name = fbb.CreateString(t.name);
        Offset<void> sparsity;
        if (t.sparse) {
            std::vector<Offset<void>> dims;
            for (const auto& d : t.dimensions) {
                Offset<void> segments;
                Offset<void> indices;
                // Only compressed dimensions need segments and indices. Both are complete tables
                // and so must be finished before the dimension's own table is opened.
                if (!d.dense) {
                    segments = index_vector<std::int32_t>(fbb, d.segments);
                    indices = index_vector<std::uint8_t>(fbb, d.indices);
                }
                const auto start = fbb.StartTable();
                using namespace schema::dimension_fields;
                fbb.AddElement<std::int8_t>(field(format), d.dense ? schema::dense : schema::sparse_csr);
                fbb.AddElement<std::int32_t>(field(dense_size), d.dense_size);
                if (!d.dense) {
                    // The type tags have to match the template arguments used for index_vector
                    // above: 32-bit segments and 8-bit indices. Changing one without the other
                    // would make readers misinterpret the bytes.
                    fbb.AddElement<std::uint8_t>(field(segments_type), schema::index_int32);
                    fbb.AddOffset(field(schema::dimension_fields::segments), segments);
                    fbb.AddElement<std::uint8_t>(field(indices_type), schema::index_uint8);
                    fbb.AddOffset(field(schema::dimension_fields::indices), indices);
                }
                dims.push_back(Offset<void>(fbb.EndTable(start)));
            }
            // The vectors are finished first again, then the sparsity table that refers to them,
            // and last the tensor that refers to the table.
            const auto order = fbb.CreateVector(t.traversal_order);
            const auto blocks = fbb.CreateVector(t.block_map);
            const auto metadata = fbb.CreateVector(dims);
            const auto start = fbb.StartTable();
            fbb.AddOffset(field(schema::sparsity_fields::traversal_order), order);
            fbb.AddOffset(field(schema::sparsity_fields::block_map), blocks);
            fbb.AddOffset(field(schema::sparsity_fields::dim_metadata), metadata);
            sparsity = Offset<void>(fbb.EndTable(start));
        }
        const auto start = fbb.StartTable();
        using namespace schema::tensor_fields;
        // Fully qualified because the local variable `shape` hides the field constant of the same
        // name; the same goes for the other qualified names below.
        fbb.AddOffset(field(schema::tensor_fields::shape), shape);
        fbb.AddElement<std::int8_t>(field(type), static_cast<std::int8_t>(t.type));
        fbb.AddElement<std::uint32_t>(field(buffer), t.buffer);
        fbb.AddOffset(field(schema::tensor_fields::name), name);
        fbb.AddElement<std::uint8_t>(field(is_variable), t.is_variable ? 1 : 0);
        if (t.sparse) {
            fbb.AddOffset(field(schema::tensor_fields::sparsity), sparsity);
        }
        tensors.push_back(Offset<void>(fbb.EndTable(start)));
    }

    std::vector<Offset<void>> ops;
    for (const auto& o : m_ops) {
        const auto inputs = fbb.CreateVector(o.inputs);
        const auto outputs = fbb.CreateVector(o.outputs);
        Offset<void> options;
        // An operator with an option type but no fields, such as hard_swish, still gets an empty
        // table, so that its type is recorded. With neither, the offset stays null and both union
        // fields are left out below.
        if (o.type != schema::no_options || !o.options.empty()) {
            options = write_options(fbb, o.options);
        }
        Offset<flatbuffers::Vector<std::uint8_t>> custom;
        if (!o.custom_options.empty()) {
            custom = fbb.CreateVector(o.custom_options);
        }
        const auto start = fbb.StartTable();
        using namespace schema::operator_fields;
        // Points into the operator code list, which is written further down in the order of
        // m_codes.
        fbb.AddElement<std::uint32_t>(field(opcode_index), o.code);
        fbb.AddOffset(field(schema::operator_fields::inputs), inputs);
        fbb.AddOffset(field(schema::operator_fields::outputs), outputs);
        if (!options.IsNull()) {
            // The two halves of a FlatBuffers union: the tag tells readers which table the offset
            // leads to, so they are written together or not at all.
            fbb.AddElement<std::uint8_t>(field(builtin_options_type), o.type);
            fbb.AddOffset(field(builtin_options), options);
        }
        if (!custom.IsNull()) {
            fbb.AddOffset(field(custom_options), custom);
        }
        ops.push_back(Offset<void>(fbb.EndTable(start)));
    }

    const auto tensor_vector = fbb.CreateVector(tensors);
    const auto input_vector = fbb.CreateVector(m_inputs);
    const auto output_vector = fbb.CreateVector(m_outputs);
    const auto op_vector = fbb.CreateVector(ops);
    const auto graph_name = fbb.CreateString("main");
    Offset<void> graph;
    {
        const auto start = fbb.StartTable();
        using namespace schema::subgraph_fields;
        fbb.AddOffset(field(schema::subgraph_fields::tensors), tensor_vector);
        fbb.AddOffset(field(schema::subgraph_fields::inputs), input_vector);
        fbb.AddOffset(field(schema::subgraph_fields::outputs), output_vector);
        fbb.AddOffset(field(schema::subgraph_fields::operators), op_vector);
        fbb.AddOffset(field(schema::subgraph_fields::name), graph_name);
        graph = Offset<void>(fbb.EndTable(start));
    }

    std::vector<Offset<void>> codes;
    for (const auto& [builtin, custom] : m_codes) {
        Offset<flatbuffers::String> custom_name;
        // Only custom operators have a name; for builtin ones the field is left out.
        if (!custom.empty()) {
            custom_name = fbb.CreateString(custom);
        }
        const auto start = fbb.StartTable();
        using namespace schema::opcode_fields;
        // The older field is a single signed byte, so larger codes are capped: 150 is stored as
        // 127 here and in full in builtin_code below. TFLite readers take the larger of the two.
        fbb.AddElement<std::int8_t>(field(deprecated_builtin_code), static_cast<std::int8_t>(std::min(builtin, 127)));
        if (!custom_name.IsNull()) {
            fbb.AddOffset(field(custom_code), custom_name);
        }
        fbb.AddElement<std::int32_t>(field(version), 1);
        fbb.AddElement<std::int32_t>(field(builtin_code), builtin);
        codes.push_back(Offset<void>(fbb.EndTable(start)));
    }

    const auto code_vector = fbb.CreateVector(codes);
    // The model has exactly one subgraph, which holds all the tensors and operators.
    const auto graphs = fbb.CreateVector(std::vector<Offset<void>>{graph});
    const auto description = fbb.CreateString(m_description);
    const auto buffer_vector = fbb.CreateVector(buffers);
    const auto start = fbb.StartTable();
    using namespace schema::model_fields;
    fbb.AddElement<std::uint32_t>(field(version), 3);
    fbb.AddOffset(field(operator_codes), code_vector);
    fbb.AddOffset(field(subgraphs), graphs);
    fbb.AddOffset(field(schema::model_fields::description), description);
    fbb.AddOffset(field(schema::model_fields::buffers), buffer_vector);
    const auto root = fbb.EndTable(start);
    // The identifier goes into the header, where readers check it to recognise the file type.
    fbb.Finish(Offset<void>(root), schema::file_identifier);
    // Copies the bytes out, because the FlatBuffer builder releases its memory when this function
    // returns.
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

std::vector<option_field> conv_options(padding_kind padding, int stride_h, int stride_w, activation act,
                                       int dilation_h, int dilation_w)
{
    namespace f = schema::conv_fields;
    // Fields are matched by id, so their order here is free although width precedes height. The
    // braces make each variant hold a 32-bit integer and the casts a single byte, the widths in
    // which write_options stores them.
    return {{f::padding, static_cast<std::int8_t>(padding)},       {f::stride_w, std::int32_t{stride_w}},
            {f::stride_h, std::int32_t{stride_h}},                  {f::activation, static_cast<std::int8_t>(act)},
            {f::dilation_w, std::int32_t{dilation_w}},              {f::dilation_h, std::int32_t{dilation_h}}};
}

// Leaves dilation out; a caller that needs it appends the two fields, as the graph copier does.
std::vector<option_field> depthwise_options(padding_kind padding, int stride_h, int stride_w, int multiplier,
                                            activation act)
{
    namespace f = schema::depthwise_fields;
    return {{f::padding, static_cast<std::int8_t>(padding)},
            {f::stride_w, std::int32_t{stride_w}},
            {f::stride_h, std::int32_t{stride_h}},
            {f::depth_multiplier, std::int32_t{multiplier}},
            {f::activation, static_cast<std::int8_t>(act)}};
}

std::vector<option_field> pool_options(padding_kind padding, int stride_h, int stride_w, int filter_h, int filter_w,
                                       activation act)
{
    namespace f = schema::pool_fields;
    return {{f::padding, static_cast<std::int8_t>(padding)}, {f::stride_w, std::int32_t{stride_w}},
            {f::stride_h, std::int32_t{stride_h}},            {f::filter_w, std::int32_t{filter_w}},
            {f::filter_h, std::int32_t{filter_h}},            {f::activation, static_cast<std::int8_t>(act)}};
}

// One field list serves ADD, SUB, MUL and DIV, whose option tables are told apart by the type
// passed to op().
std::vector<option_field> activation_options(activation act)
{
    return {{schema::arithmetic_fields::activation, static_cast<std::int8_t>(act)}};
}

std::vector<std::uint8_t> transpose_conv_options(padding_kind padding, int stride_h, int stride_w)
{
    // Three 32-bit integers without names or tags, so their order is the format: padding, stride
    // width, stride height. The strides are swapped compared with the parameters. The result is 12
    // bytes long.
    const std::int32_t values[3] = {
        padding == padding_kind::same ? schema::transpose_padding_same : schema::transpose_padding_valid, stride_w,
        stride_h};
    std::vector<std::uint8_t> bytes(sizeof(values));
    std::memcpy(bytes.data(), values, sizeof(values));
    return bytes;
}

// Writes the options as a FlexBuffers map. Readers look entries up by key and the builder sorts
// the keys when the map ends, so the order of the calls does not matter.
std::vector<std::uint8_t> landmark_crop_options(const landmark_crop& crop, bool matrix_keys)
{
    namespace keys = schema::landmark_crop_keys;
    flexbuffers::Builder fbb;
    fbb.Map([&] {
        fbb.Int(keys::height, crop.height);
        fbb.Int(keys::width, crop.width);
        // False leaves a map of just height and width, for the operator that receives a finished
        // matrix and does not compute one.
        if (matrix_keys) {
            fbb.Int(keys::left, crop.left);
            fbb.Int(keys::right, crop.right);
            fbb.Float(keys::target_rotation, crop.target_rotation);
            fbb.Float(keys::scale_x, crop.scale_x);
            fbb.Float(keys::scale_y, crop.scale_y);
            // A typed vector stores its element type once, so it may contain integers only.
            fbb.TypedVector(keys::subset, [&] {
                for (const auto i : crop.subset) {
                    fbb.Int(i);
                }
            });
        }
    });
    // Must come before GetBuffer(), which gives out the bytes only of a finished buffer.
    fbb.Finish();
    return fbb.GetBuffer();
}

} // namespace zyk::tflite::tools
