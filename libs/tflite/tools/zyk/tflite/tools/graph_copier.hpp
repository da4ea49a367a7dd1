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
copied_graph copy_graph(const model_def& model, model_builder& out);

// Reads the model file's bytes (as the runtime does) and copies it.
copied_graph copy_model_file(const std::vector<std::uint8_t>& bytes, model_builder& out);

} // namespace zyk::tflite::tools
