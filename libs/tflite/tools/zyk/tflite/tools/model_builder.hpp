#pragma once

// Writes model files with the flatbuffers builder: small models for the
// runtime's tests, fuzz corpus and benchmarks, and the adapted models of
// tools/model_adapters. Nothing is checked: tests use it to write broken
// models too.

#include <zyk/tflite/internal/model.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zyk::tflite::tools {

struct option_field {
    int id;
    std::variant<std::int8_t, std::int32_t, float, bool, std::vector<std::int32_t>> value;
};

// One level of a sparse constant's traversal.
struct sparse_dimension {
    bool dense = true;
    std::int32_t dense_size = 0;
    std::vector<std::int32_t> segments;
    std::vector<std::int32_t> indices;
};

class model_builder {
public:
    // A tensor computed or fed at run time.
    int tensor(const shape_t& shape, element_type type = element_type::float32, const std::string& name = {});
    int variable(const shape_t& shape, const std::string& name = {});
    int constant(const shape_t& shape, const std::vector<float>& values, const std::string& name = {});
    int constant_ints(const shape_t& shape, const std::vector<std::int32_t>& values);
    // Half-precision constant (values rounded).
    int constant_half(const shape_t& shape, const std::vector<float>& values);
    int constant_bytes(const shape_t& shape, element_type type, const std::vector<std::uint8_t>& bytes,
                       const std::string& name = {});
    int sparse_constant(const shape_t& dense_shape, element_type type, const std::vector<std::int32_t>& traversal_order,
                        const std::vector<std::int32_t>& block_map, const std::vector<sparse_dimension>& dimensions,
                        const std::vector<std::uint8_t>& values);

    void op(std::int32_t builtin_code, const std::vector<std::int32_t>& inputs, const std::vector<std::int32_t>& outputs,
            schema::options_type type = schema::no_options, std::vector<option_field> options = {});
    void custom_op(const std::string& code, const std::vector<std::int32_t>& inputs,
                   const std::vector<std::int32_t>& outputs, const std::vector<std::uint8_t>& custom_options);

    // Operators run in the order they were added. To put operators in front
    // of a copied graph, add them after it and move them to the front with
    // the operator count taken before.
    [[nodiscard]] std::size_t operator_count() const { return m_ops.size(); }
    void move_operators_to_front(std::size_t first);
    // Operators from `first` on moved to run before operator `position`.
    void move_operators_before(std::size_t first, std::size_t position);
    // Every operator input naming tensor `from` names `to` instead (e.g. a
    // copied graph's input fed by operators put in front of it).
    void rewire(int from, int to);

    void inputs(std::vector<std::int32_t> indices) { m_inputs = std::move(indices); }
    void outputs(std::vector<std::int32_t> indices) { m_outputs = std::move(indices); }

    // The model's description string.
    void description(std::string text) { m_description = std::move(text); }

    [[nodiscard]] std::size_t tensor_count() const { return m_tensors.size(); }
    [[nodiscard]] const shape_t& shape_of(int tensor) const { return m_tensors.at(static_cast<std::size_t>(tensor)).shape; }

    [[nodiscard]] std::vector<std::uint8_t> finish() const;

private:
    struct tensor_record {
        tensor_record(shape_t s, element_type t, std::string n) : shape(std::move(s)), type(t), name(std::move(n)) {}
        shape_t shape;
        element_type type;
        std::string name;
        std::uint32_t buffer = 0;
        bool is_variable = false;
        bool sparse = false;
        std::vector<std::int32_t> traversal_order;
        std::vector<std::int32_t> block_map;
        std::vector<sparse_dimension> dimensions;
    };
    struct op_record {
        std::uint32_t code;
        std::vector<std::int32_t> inputs;
        std::vector<std::int32_t> outputs;
        schema::options_type type;
        std::vector<option_field> options;
        std::vector<std::uint8_t> custom_options;
    };
    std::uint32_t code_index(std::int32_t builtin, const std::string& custom);
    int add(tensor_record record, const std::vector<std::uint8_t>& bytes);

    std::vector<tensor_record> m_tensors;
    std::vector<std::vector<std::uint8_t>> m_buffers{{}}; // buffer 0 is the empty one
    std::vector<std::pair<std::int32_t, std::string>> m_codes;
    std::vector<op_record> m_ops;
    std::vector<std::int32_t> m_inputs;
    std::vector<std::int32_t> m_outputs;
    std::string m_description = "written by the tests";
};

// Option tables of common operators.
std::vector<option_field> conv_options(padding_kind padding, int stride_h, int stride_w,
                                       activation act = activation::none, int dilation_h = 1, int dilation_w = 1);
std::vector<option_field> depthwise_options(padding_kind padding, int stride_h, int stride_w, int multiplier,
                                            activation act = activation::none);
std::vector<option_field> pool_options(padding_kind padding, int stride_h, int stride_w, int filter_h, int filter_w,
                                       activation act = activation::none);
std::vector<option_field> activation_options(activation act);

// Custom options of the transposed convolution.
std::vector<std::uint8_t> transpose_conv_options(padding_kind padding, int stride_h, int stride_w);

// Custom options of the landmark crops (a FlexBuffers map); with
// `matrix_keys` false only the crop's size (the crop by a matrix).
std::vector<std::uint8_t> landmark_crop_options(const landmark_crop& crop, bool matrix_keys = true);

} // namespace zyk::tflite::tools
