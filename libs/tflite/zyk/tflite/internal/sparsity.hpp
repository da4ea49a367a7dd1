#pragma once

#include <zyk/tflite/internal/model.hpp>

namespace zyk::tflite {

// Expands a sparse constant into its dense form (elements of `element_bytes`
// each, zeros where nothing is stored). Throws model_error when the sparse
// description does not fit the dense shape or the stored values, or when the
// dense form would take more than `max_bytes`.
[[nodiscard]] byte_buffer densify(const shape_t& dense_shape, std::size_t element_bytes, const sparsity& format,
                                  const byte_buffer& values, std::size_t max_bytes);

} // namespace zyk::tflite
