#pragma once

#include <zyk/tflite/internal/model.hpp>

#include <memory>

namespace zyk::tflite {

// Verifies and reads a model file from memory: the first subgraph's tensors,
// operators, inputs and outputs, every constant copied out. Constants behind
// DENSIFY and half-precision constants behind DEQUANTIZE are expanded, and
// those operators dropped. Throws model_error when the bytes are not a
// well-formed model.
[[nodiscard]] std::shared_ptr<const model_def> read_model(const void* data, std::size_t size);

} // namespace zyk::tflite
