/*
 * Supplies the helpers that the reader and the interpreter share: element sizes and names, zeroed
 * aligned storage, checked element counts and operator names for error texts. Sizes and counts
 * meet in the callers, which multiply element_count by element_size to get a tensor's bytes. A
 * size of 0 therefore marks a type that cannot be stored, and callers test for it before they rely
 * on the product.
 */
#include <zyk/tflite/internal/model.hpp>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace zyk::tflite {

std::size_t element_size(element_type type) noexcept
{
    switch (type) {
    case element_type::float32:
    case element_type::int32:
        return 4;
    case element_type::float16:
    case element_type::int16:
        return 2;
    case element_type::uint8:
    case element_type::int8:
    case element_type::boolean:
        return 1;
    case element_type::int64:
    case element_type::float64:
    case element_type::complex64:
        return 8;
    case element_type::string:
        return 0;
    }
    return 0;
}

const char* element_type_name(element_type type) noexcept
{
    switch (type) {
    case element_type::float32: return "FLOAT32";
    case element_type::float16: return "FLOAT16";
    case element_type::int32: return "INT32";
    case element_type::uint8: return "UINT8";
    case element_type::int64: return "INT64";
    case element_type::string: return "STRING";
    case element_type::boolean: return "BOOL";
    case element_type::int16: return "INT16";
    case element_type::complex64: return "COMPLEX64";
    case element_type::int8: return "INT8";
    case element_type::float64: return "FLOAT64";
    }
    return "UNKNOWN";
}

byte_buffer::byte_buffer(std::size_t size) : m_size(size)
{
    if (size == 0) {
        return;
    }
    // Adds the tail, then rounds up to a whole number of 64-byte blocks, because aligned_alloc
    // wants a size that is a multiple of the alignment. A size of 48 gives 127 / 64 = 1 block, 64
    // bytes; a size of 49 gives 128 / 64 = 2 blocks, 128 bytes.
    const std::size_t padded = (size + tail_bytes + alignment - 1) / alignment * alignment;
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, padded));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    // Clears the padding too, so a read past the last element finds zeros and not leftover heap
    // contents.
    std::memset(p, 0, padded);
    m_data.reset(p);
}

// Delegates to the zeroing constructor and then copies only `size` bytes, so the tail stays zero.
// With size 0 nothing is allocated and data() is null, hence the guard around memcpy.
byte_buffer::byte_buffer(const void* data, std::size_t size) : byte_buffer(size)
{
    if (size != 0) {
        std::memcpy(m_data.get(), data, size);
    }
}

void byte_buffer::deleter::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

// An empty shape is a scalar and counts 1; a zero dimension makes the count 0. A negative
// dimension throws even after a zero.
std::size_t element_count(const shape_t& shape)
{
    // One tensor holds at most 2^31 - 1 elements.
    constexpr std::size_t limit = std::numeric_limits<std::int32_t>::max();
    std::size_t count = 1;
    for (const auto d : shape) {
        if (d < 0) {
            throw model_error("Tensor shape has a negative dimension");
        }
        // Divides instead of multiplying, so the test itself cannot overflow. With count 65536 and
        // d 32768 the quotient is 65535, and the shape is refused before its product reaches 2^31.
        // A zero d is let through first, as it cannot be a divisor.
        if (d != 0 && count > limit / static_cast<std::size_t>(d)) {
            throw model_error("Tensor shape is too large");
        }
        count *= static_cast<std::size_t>(d);
    }
    return count;
}

namespace {

// A name's position is its operator code, so order matters. The length is fixed: a dropped name
// would leave a null pointer at the end, which std::string must not be built from.
constexpr std::array<const char*, 127> builtin_names = {
    "ADD", "AVERAGE_POOL_2D", "CONCATENATION", "CONV_2D", "DEPTHWISE_CONV_2D", "DEPTH_TO_SPACE",
    "DEQUANTIZE", "EMBEDDING_LOOKUP", "FLOOR", "FULLY_CONNECTED", "HASHTABLE_LOOKUP",
    "L2_NORMALIZATION", "L2_POOL_2D", "LOCAL_RESPONSE_NORMALIZATION", "LOGISTIC", "LSH_PROJECTION",
    "LSTM", "MAX_POOL_2D", "MUL", "RELU", "RELU_N1_TO_1", "RELU6", "RESHAPE", "RESIZE_BILINEAR", "RNN",
    "SOFTMAX", "SPACE_TO_DEPTH", "SVDF", "TANH", "CONCAT_EMBEDDINGS", "SKIP_GRAM", "CALL", "CUSTOM",
    "EMBEDDING_LOOKUP_SPARSE", "PAD", "UNIDIRECTIONAL_SEQUENCE_RNN", "GATHER", "BATCH_TO_SPACE_ND",
    "SPACE_TO_BATCH_ND", "TRANSPOSE", "MEAN", "SUB", "DIV", "SQUEEZE", "UNIDIRECTIONAL_SEQUENCE_LSTM",
    "STRIDED_SLICE", "BIDIRECTIONAL_SEQUENCE_RNN", "EXP", "TOPK_V2", "SPLIT", "LOG_SOFTMAX", "DELEGATE",
    "BIDIRECTIONAL_SEQUENCE_LSTM", "CAST", "PRELU", "MAXIMUM", "ARG_MAX", "MINIMUM", "LESS", "NEG",
    "PADV2", "GREATER", "GREATER_EQUAL", "LESS_EQUAL", "SELECT", "SLICE", "SIN", "TRANSPOSE_CONV",
    "SPARSE_TO_DENSE", "TILE", "EXPAND_DIMS", "EQUAL", "NOT_EQUAL", "LOG", "SUM", "SQRT", "RSQRT",
    "SHAPE", "POW", "ARG_MIN", "FAKE_QUANT", "REDUCE_PROD", "REDUCE_MAX", "PACK", "LOGICAL_OR",
    "ONE_HOT", "LOGICAL_AND", "LOGICAL_NOT", "UNPACK", "REDUCE_MIN", "FLOOR_DIV", "REDUCE_ANY",
    "SQUARE", "ZEROS_LIKE", "FILL", "FLOOR_MOD", "RANGE", "RESIZE_NEAREST_NEIGHBOR", "LEAKY_RELU",
    "SQUARED_DIFFERENCE", "MIRROR_PAD", "ABS", "SPLIT_V", "UNIQUE", "CEIL", "REVERSE_V2", "ADD_N",
    "GATHER_ND", "COS", "WHERE", "RANK", "ELU", "REVERSE_SEQUENCE", "MATRIX_DIAG", "QUANTIZE",
    "MATRIX_SET_DIAG", "ROUND", "HARD_SWISH", "IF", "WHILE", "NON_MAX_SUPPRESSION_V4",
    "NON_MAX_SUPPRESSION_V5", "SCATTER_ND", "SELECT_V2", "DENSIFY", "SEGMENT_SUM", "BATCH_MATMUL",
};

} // namespace

std::string builtin_operator_name(std::int32_t code)
{
    if (code >= 0 && static_cast<std::size_t>(code) < builtin_names.size()) {
        return builtin_names[static_cast<std::size_t>(code)];
    }
    return "builtin operator " + std::to_string(code);
}

std::string operator_name(const operator_def& op)
{
    // The table holds a plain "CUSTOM" at this code, so the test comes first to give the
    // operator's own name instead.
    constexpr std::int32_t custom = 32;
    if (op.builtin_code == custom) {
        return "custom operator " + op.custom_code;
    }
    return builtin_operator_name(op.builtin_code);
}

} // namespace zyk::tflite
