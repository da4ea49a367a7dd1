#pragma once

// Copies a model into a model_builder: every tensor an operator or the graph
// uses, with constants expanded to their dense float or integer form (the
// reader folds half-precision and sparse constants), and every operator with
// all the options the runtime reads. The caller can then put operators in
// front of the copied inputs and behind the copied outputs and choose the
// graph's inputs and outputs anew.

#include <zyk/tflite/internal/model.hpp>
#include <zyk/tflite/tools/model_builder.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace zyk::tflite::tools {

struct copied_graph {
    // The builder's tensor of each tensor of the source model; -1 for
    // tensors nothing uses.
    std::vector<int> tensors;
    // The source graph's inputs and outputs, as builder tensors.
    std::vector<int> inputs;
    std::vector<int> outputs;
};

// Throws model_error for an operator the runtime does not know.
//
// With a batch above 1 every computed tensor whose first dimension is 1
// gets `batch` there, so that the copy runs that many inputs at once; only
// graphs of operators that keep each batch row to itself (convolutions,
// pooling, padding, elementwise arithmetic and activations, resizing) can be
// copied so, others are refused with model_error.
copied_graph copy_graph(const model_def& model, model_builder& out, int batch = 1);

// Reads the model file's bytes (as the runtime does) and copies it.
copied_graph copy_model_file(const std::vector<std::uint8_t>& bytes, model_builder& out, int batch = 1);

// Reads the model file's bytes as the runtime does, for edits before a copy.
std::shared_ptr<const model_def> read_model_file(const std::vector<std::uint8_t>& bytes);

// The model with only the operators that `outputs` need, and those its
// outputs: a copy of it leaves out what nothing reads (a head no one uses).
model_def needed_for(const model_def& model, const std::vector<std::int32_t>& outputs);

} // namespace zyk::tflite::tools
