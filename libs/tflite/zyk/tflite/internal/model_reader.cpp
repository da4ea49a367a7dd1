/*
 * Turns the bytes of a model file into a model_def that owns copies of all it needs. read_model
 * checks the size and alignment, then a reader verifies the flatbuffer through view classes laid
 * over the raw tables, and only afterwards follows its pointers. Tensors are read first, since
 * graph inputs, outputs and operators are checked against the tensor count; constant folding comes
 * last, when the operators are complete. Operator option tables are the exception to the
 * verification up front: their layout depends on the operator, so they are verified with the same
 * verifier while being read. Failures surface as model_error.
 */
#include <zyk/tflite/internal/model_reader.hpp>

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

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
    // A field left out of the table yields `fallback`, so the fallbacks passed by callers have to
    // equal the schema's defaults.
    template<typename T>
    [[nodiscard]] T scalar(int id, T fallback) const
    {
        return GetField<T>(field(id), fallback);
    }
    // Gives null for a field left out of the table, and callers test for that. The result points
    // into the file's bytes, so it lives only as long as they do.
    template<typename T>
    [[nodiscard]] const T* pointer(int id) const
    {
        return GetPointer<const T*>(field(id));
    }

protected:
    // The verify helpers accept a field that is absent: they prove that a present field lies
    // within the buffer, not that it exists. Readers still have to handle fallbacks and null
    // pointers.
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
    // Checks the vector of offsets first and then calls Verify on each table it points to.
    // Together with verify_table this makes one call on the root descend through the nested views.
    // FlatBuffers looks the method up by name, which is why the views spell it `Verify`.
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
    // Has to come before the field checks, because those look fields up through the vtable that
    // this call verifies. Each successful start is paired with EndTable, which takes the table off
    // the verifier's nesting depth.
    bool start(Verifier& v) const { return VerifyTableStart(v); }
};

// Int32Vector, Uint16Vector or Uint8Vector, by the union tag beside it.
class index_vector_view : public table {
public:
    // The element type is not stored in this table, so the caller passes the tag it read next to
    // the offset. An unknown tag passes here with `values` left unread; values_as refuses it if a
    // compressed dimension turns out to need the array.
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

    // Widens the stored integers to int32, so later code handles one type whatever width the file
    // chose. The tag must be the one given to verify_as, or the vector would be read with an
    // element size that was not verified. A known tag without a vector gives an empty result.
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
        // Both type tags are verified before the verify_union calls, which read them to pick the
        // element width of the arrays.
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
        // The union value is an ordinary table offset, so a null one is accepted here;
        // read_sparsity throws for it only when the dimension is compressed.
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
        // For the built-in options only the offset is checked, not the table behind it.
        // read_operators verifies that table once the operator's kind has told it which fields to
        // expect.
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
        // The operator code exists in two widths, an int8 and an int32 field; both are verified
        // because read_operators combines them.
        return start(v) && verify_scalar<std::int8_t>(v, deprecated_builtin_code) && verify_string(v, custom_code)
               && verify_scalar<std::int32_t>(v, builtin_code) && v.EndTable();
    }
};

class buffer_view : public table {
public:
    bool Verify(Verifier& v) const
    {
        using namespace schema::buffer_fields;
        // The offset and size are checked only as fields here. Whether the range they describe
        // lies inside the file is decided in buffer_bytes, which knows the file's size.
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

// Copies the vector out of the file, so the result does not depend on the file's bytes. An absent
// vector and an empty one both come back empty; code that must tell them apart uses
// table_option_fields::ints.
template<typename T>
std::vector<std::int32_t> int_vector(const table& t, int id)
{
    std::vector<std::int32_t> out;
    if (const auto* vec = t.pointer<fb_vector<T>>(id)) {
        out.assign(vec->begin(), vec->end());
    }
    return out;
}

// The fields of one operator's option table, each verified before it is read.
class table_option_fields final : public option_fields {
public:
    // Keeps references only, so the table and the verifier must outlive this object.
    // read_operators creates one per option table and drops it in the same loop pass.
    table_option_fields(const options_view& table, Verifier& verifier) : m_table(table), m_verifier(verifier) {}

    bool i8(int id, std::int8_t fallback, std::int8_t& out) override { return scalar(id, fallback, out); }
    bool i32(int id, std::int32_t fallback, std::int32_t& out) override { return scalar(id, fallback, out); }
    bool f32(int id, float fallback, float& out) override { return scalar(id, fallback, out); }
    bool flag(int id, bool& out) override
    {
        std::uint8_t raw = 0;
        // The fallback is spelled as a uint8 because the template deduces T from both the fallback
        // and `raw`; a plain 0 would be an int and the two would conflict.
        if (!scalar(id, std::uint8_t{0}, raw)) {
            return false;
        }
        out = raw != 0;
        return true;
    }
    // `present` is set to true when the vector is in the file, even an empty one, and is otherwise
    // left as the caller had it. An absent vector is no error: the result is still true. False
    // means only that verification failed.
    bool ints(int id, bool& present, std::vector<std::int32_t>& out) override
    {
        if (!m_table.verify_int_vector(m_verifier, id)) {
            return false;
        }
        if (const auto* values = m_table.pointer<fb_vector<std::int32_t>>(id)) {
            present = true;
            out.assign(values->begin(), values->end());
        }
        return true;
    }

private:
    template<typename T>
    bool scalar(int id, T fallback, T& out)
    {
        // Verification comes before the read, and a failure leaves `out` untouched. False travels
        // back through the operator's read_options to read_operators, which throws.
        if (!m_table.verify<T>(m_verifier, id)) {
            return false;
        }
        out = m_table.scalar<T>(id, fallback);
        return true;
    }

    const options_view& m_table;
    Verifier& m_verifier;
};

class reader {
public:
    // Neither the reader nor its verifier copies the bytes, so they must stay in place until
    // read() has returned.
    reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_verifier(data, size) {}

    std::shared_ptr<const model_def> read()
    {
        // Tested ahead of the full verification so that a file of another kind gets its own
        // message. The identifier sits in bytes 4 to 7, which read_model's minimum of 8 bytes
        // makes readable.
        if (!flatbuffers::BufferHasIdentifier(m_data, schema::file_identifier)) {
            throw model_error("The model file has no \"TFL3\" identifier");
        }
        // Runs model_view::Verify and with it the nested views. The pointers followed below rely
        // on this call having succeeded.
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
        // Only the first subgraph is read, although verification covered them all.
        const auto* graph = subgraphs->Get(0);
        // The tensors have to be in place before anything else is read, because check_tensor_index
        // compares against their count.
        read_tensors(*graph, *out);
        out->inputs = int_vector<std::int32_t>(*graph, schema::subgraph_fields::inputs);
        out->outputs = int_vector<std::int32_t>(*graph, schema::subgraph_fields::outputs);
        // Here -1 is an error, unlike for operator inputs. Later code, fold_constants included,
        // indexes the tensors with these numbers without testing them again.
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
        // The sign is tested first: cast to size_t, a negative index would become a huge number.
        // With 5 tensors, 0 to 4 pass.
        if (index < 0 || static_cast<std::size_t>(index) >= model.tensors.size()) {
            throw model_error(std::string("The model refers to a missing tensor as ") + what);
        }
    }

    // The bytes of buffer `index`: inline data, or a range after the
    // flatbuffer (offset and size, for large models).
    std::pair<const std::uint8_t*, std::size_t> buffer_bytes(std::uint32_t index) const
    {
        // Applies to computed tensors as well: each tensor must name an existing buffer, even one
        // without contents. A tensor that leaves the field out refers to buffer 0.
        if (m_buffers == nullptr || index >= m_buffers->size()) {
            throw model_error("A tensor refers to a missing buffer");
        }
        const auto* buffer = m_buffers->Get(index);
        // Inline data wins when it is not empty; an empty vector falls through to the offset and
        // size.
        if (const auto* data = buffer->pointer<fb_vector<std::uint8_t>>(schema::buffer_fields::data)) {
            if (data->size() != 0) {
                return {data->data(), data->size()};
            }
        }
        const auto offset = buffer->scalar<std::uint64_t>(schema::buffer_fields::offset, 0);
        const auto size = buffer->scalar<std::uint64_t>(schema::buffer_fields::size, 0);
        // Offsets 0 and 1 count as "no external data". The result is then a null pointer, which
        // read_tensors takes as a tensor without constant contents.
        if (offset > 1 && size != 0) {
            // Written as a subtraction because offset + size could wrap around in 64 bits; the
            // first test keeps the subtraction from going below zero. In a file of 1000 bytes,
            // offset 900 with size 200 fails, since only 100 bytes remain.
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
            // The range is tested on the raw number, so the enum only ever holds one of its listed
            // values, 0 to 10.
            if (raw_type < 0 || raw_type > static_cast<std::int8_t>(element_type::float64)) {
                throw model_error("A tensor has an unknown element type " + std::to_string(raw_type));
            }
            def.type = static_cast<element_type>(raw_type);
            if (const auto* n = t->pointer<flatbuffers::String>(name)) {
                def.name = n->str();
            }
            def.is_variable = t->scalar<std::uint8_t>(is_variable, 0) != 0;
            // Computed for tensors without constants too, so a negative or oversized shape stops
            // the load here.
            const auto count = element_count(def.shape);
            if (const auto* s = t->pointer<sparsity_view>(schema::tensor_fields::sparsity)) {
                def.sparse = read_sparsity(*s);
            }
            const auto [bytes, size] = buffer_bytes(t->scalar<std::uint32_t>(buffer, 0));
            // Contents given for a variable tensor are ignored, so it never counts as a constant.
            // If such a tensor is also sparse, the branch below refuses it.
            if (bytes != nullptr && !def.is_variable) {
                const auto esize = element_size(def.type);
                if (esize == 0) {
                    throw model_error("Constant tensor '" + def.name + "' has an unsupported element type");
                }
                // A dense constant must match its shape exactly: a float32 tensor of shape 2 x 3
                // needs 6 * 4 = 24 bytes. A sparse one holds only its stored values, fewer than
                // the shape suggests, so here it need only be a whole number of elements.
                if (def.sparse ? size % esize != 0 : size != count * esize) {
                    throw model_error("Constant tensor '" + def.name + "' has " + std::to_string(size)
                                      + " bytes, which does not match its shape");
                }
                // Copies the bytes into padded, aligned storage, which lets the model outlive the
                // file's buffer.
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
                // A missing format counts as dense, and any value other than dense is handled as
                // compressed.
                dim.dense = d->scalar<std::int8_t>(format, schema::dense) == schema::dense;
                dim.dense_size = d->scalar<std::int32_t>(dense_size, 0);
                // Only compressed dimensions need the two arrays; for a dense one they are not
                // looked at, even if the file has them.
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
            // An absent index reads as 0, so even such an operator needs at least one entry in the
            // code table.
            if (m_codes == nullptr || code_index >= m_codes->size()) {
                throw model_error("An operator refers to a missing operator code");
            }
            const auto* code = m_codes->Get(code_index);
            using namespace schema::opcode_fields;
            // Takes the larger of the two code fields. A file that fills only the narrow one gives
            // max(3, 0) = 3; a code beyond the int8 range is found in the wide one, as in max(127,
            // 150) = 150.
            def.builtin_code = std::max<std::int32_t>(code->scalar<std::int8_t>(deprecated_builtin_code, 0),
                                                      code->scalar<std::int32_t>(builtin_code, 0));
            if (const auto* custom = code->pointer<flatbuffers::String>(custom_code)) {
                def.custom_code = custom->str();
            }
            def.kind = kind_of(def.builtin_code, def.custom_code);
            def.inputs = int_vector<std::int32_t>(*op, inputs);
            def.outputs = int_vector<std::int32_t>(*op, schema::operator_fields::outputs);
            for (const auto index : def.inputs) {
                // -1 marks an optional input left out and is kept, so inputs hold their positions.
                // Outputs have no such exception.
                if (index != -1) {
                    check_tensor_index(model, index, "operator input");
                }
            }
            for (const auto index : def.outputs) {
                check_tensor_index(model, index, "operator output");
            }
            const auto& rule = rule_of(def.kind);
            // The operator's rule decides where options come from. A rule with a custom reader is
            // called even when the file has no custom options, and then gets an empty span;
            // built-in options are read only if their table exists, otherwise def.options keeps
            // its defaults.
            if (rule.read_custom_options != nullptr) {
                const auto* bytes = op->pointer<fb_vector<std::uint8_t>>(custom_options);
                rule.read_custom_options(bytes != nullptr ? std::span(bytes->data(), bytes->size())
                                                          : std::span<const std::uint8_t>(),
                                         def.options);
            } else if (const auto* options = op->pointer<options_view>(builtin_options)) {
                table_option_fields fields(*options, m_verifier);
                // The order matters: the table start first, then the fields, each verified as the
                // rule asks for it, then EndTable. A rule without read_options has its table
                // checked for a valid start only.
                if (!options->verify_start(m_verifier)
                    || (rule.read_options != nullptr && !rule.read_options(fields, def.options))
                    || !m_verifier.EndTable()) {
                    throw model_error("The options of " + operator_name(def) + " are not valid");
                }
            }
            model.operators.push_back(std::move(def));
        }
    }

    // Folds the operators whose rules expand constants at load time (DENSIFY
    // and half-precision DEQUANTIZE) and drops them. The dense forms of one
    // model's sparse constants share one limit: a small file must not expand
    // into more memory than that.
    static void fold_constants(model_def& model)
    {
        // One variable for the whole model, handed to each fold in turn, so that what one
        // expansion uses up can count against the next.
        std::size_t dense_budget = max_dense_bytes;
        std::vector<operator_def> kept;
        kept.reserve(model.operators.size());
        for (auto& op : model.operators) {
            const auto fold = rule_of(op.kind).fold;
            // An operator is dropped only when its fold returns true; without a fold, or when the
            // fold declines, it is kept. Operators are visited in file order, so a fold sees the
            // tensors as earlier folds left them. It must not look at earlier entries of
            // model.operators, as the kept ones have already been moved out.
            if (fold == nullptr || !fold(model, op, dense_budget)) {
                kept.push_back(std::move(op));
            }
        }
        model.operators = std::move(kept);
        // The stored forms of expanded constants are no longer needed.
        std::vector<char> used(model.tensors.size(), 0);
        // Counts readers among the remaining operators only, so a constant read solely by folded
        // ones is released. Graph outputs count as readers too, since the caller may still ask for
        // them.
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
            // Frees the contents but leaves the tensor entry, because removing it would shift the
            // indices that operators and graph inputs and outputs hold. Other unused constants
            // keep their data.
            if (used[t] == 0 && (tensor.sparse || tensor.type == element_type::float16)) {
                tensor.data.reset();
                tensor.sparse.reset();
            }
        }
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
    // The verifier accepts only buffers below this size, so the limit is tested before a reader,
    // and with it the verifier, is built.
    if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        throw model_error("The model file is too large");
    }
    // Scalars are read in place: work on an aligned copy when the caller's
    // bytes are not aligned.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t) != 0) {
        // The copy starts on a 64-byte boundary and must stay alive until read() returns, as the
        // reader works on its bytes. It can go afterwards, because the returned model holds its
        // own copies of names, constants and options.
        const byte_buffer copy(data, size);
        return reader(copy.data(), size).read();
    }
    return reader(static_cast<const std::uint8_t*>(data), size).read();
}

} // namespace zyk::tflite
