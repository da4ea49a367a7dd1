#pragma once

// A model as read from its file: tensors, operators and the graph's inputs
// and outputs of the first subgraph, with every constant copied into owned,
// aligned storage.

#include <zyk/tflite/internal/operators/table.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk::tflite {

// Any failure while reading a model or preparing an interpreter; the text
// goes to the error reporter.
class model_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Element types, numbered as in the file.
enum class element_type : std::int8_t {
    float32 = 0,
    float16 = 1,
    int32 = 2,
    uint8 = 3,
    int64 = 4,
    string = 5,
    boolean = 6,
    int16 = 7,
    complex64 = 8,
    int8 = 9,
    float64 = 10,
};

// Bytes of one element; 0 for types without a fixed size (strings) and for
// unknown types.
[[nodiscard]] std::size_t element_size(element_type type) noexcept;
[[nodiscard]] const char* element_type_name(element_type type) noexcept;

// Owned bytes, aligned for SIMD loads, with a few spare bytes after the end
// (XNNPACK may read, never write, past the last element).
class byte_buffer {
public:
    static constexpr std::size_t alignment = 64;
    static constexpr std::size_t tail_bytes = 16;

    byte_buffer() = default;
    explicit byte_buffer(std::size_t size);
    byte_buffer(const void* data, std::size_t size);

    [[nodiscard]] std::uint8_t* data() noexcept { return m_data.get(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_data.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }

private:
    struct deleter {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], deleter> m_data;
    std::size_t m_size = 0;
};

using shape_t = std::vector<std::int32_t>;

// Element count of a shape; throws model_error when it does not fit the
// limits of one tensor.
[[nodiscard]] std::size_t element_count(const shape_t& shape);

// Sparse storage of a constant (read by DENSIFY): per traversed dimension
// either dense with a size, or compressed with segment and index arrays.
struct sparsity {
    struct dimension {
        bool dense = true;
        std::int32_t dense_size = 0;
        std::vector<std::int32_t> segments;
        std::vector<std::int32_t> indices;
    };
    std::vector<std::int32_t> traversal_order;
    std::vector<std::int32_t> block_map;
    std::vector<dimension> dimensions;
};

struct tensor_def {
    shape_t shape;
    element_type type = element_type::float32;
    std::string name;
    bool is_variable = false;
    // Constant contents; null for tensors computed or fed at run time.
    std::shared_ptr<const byte_buffer> data;
    // Set for sparse constants, whose `data` holds only the stored values.
    std::shared_ptr<const sparsity> sparse;

    [[nodiscard]] bool is_constant() const noexcept { return data != nullptr; }
};

enum class padding_kind : std::int8_t { same = 0, valid = 1 };

enum class activation : std::int8_t {
    none = 0,
    relu = 1,
    relu_n1_to_1 = 2,
    relu6 = 3,
    tanh = 4,
    sign_bit = 5,
};

// A crop of a picture or feature map set by landmarks: the box around the
// landmarks `subset`, turned so that the line from landmark `left` to landmark
// `right` lies at `target_rotation` (radians), widened by `scale_x` and
// `scale_y`, sampled on `height` x `width` cells.
struct landmark_crop {
    std::vector<std::int32_t> subset;
    std::int32_t left = -1;
    std::int32_t right = -1;
    float target_rotation = 0.0F;
    float scale_x = 1.0F;
    float scale_y = 1.0F;
    std::int32_t height = 0;
    std::int32_t width = 0;
};

// The options of every supported operator, read from the operator's option
// table (or the custom options of the transposed convolution and the
// landmark crops).
// Defaults are the file's own: a field left out of the file reads as below.
struct op_options {
    padding_kind padding = padding_kind::same;
    std::int32_t stride_w = 0;
    std::int32_t stride_h = 0;
    std::int32_t dilation_w = 1;
    std::int32_t dilation_h = 1;
    std::int32_t filter_w = 0;
    std::int32_t filter_h = 0;
    std::int32_t depth_multiplier = 0;
    activation fused_activation = activation::none;
    std::int8_t weights_format = 0;
    bool keep_num_dims = false;
    bool keep_dims = false;
    bool align_corners = false;
    bool half_pixel_centers = false;
    std::int32_t axis = 0;
    float beta = 0.0F;
    std::int32_t block_size = 0;
    std::int32_t begin_mask = 0;
    std::int32_t end_mask = 0;
    std::int32_t ellipsis_mask = 0;
    std::int32_t new_axis_mask = 0;
    std::int32_t shrink_axis_mask = 0;
    bool offset = false;
    bool has_new_shape = false;
    shape_t new_shape;
    landmark_crop crop;
};

struct operator_def {
    op_kind kind = op_kind::unsupported;
    std::int32_t builtin_code = 0;
    std::string custom_code;
    std::vector<std::int32_t> inputs;   // -1: optional input left out
    std::vector<std::int32_t> outputs;
    op_options options;
};

struct model_def {
    std::vector<tensor_def> tensors;
    std::vector<operator_def> operators;
    std::vector<std::int32_t> inputs;
    std::vector<std::int32_t> outputs;
};

// "CONV_2D", "custom operator Foo", "builtin operator 170".
[[nodiscard]] std::string operator_name(const operator_def& op);
[[nodiscard]] std::string builtin_operator_name(std::int32_t code);

} // namespace zyk::tflite
