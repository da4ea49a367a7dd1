#pragma once

// Plain C++ kernels: the interpreter's own execution path, and the fallback
// between XNNPACK subgraphs for what XNNPACK cannot run.

#include <zyk/tflite/internal/nodes.hpp>

#include <pthreadpool.h>

#include <cstdint>
#include <vector>

namespace zyk::tflite {

struct kernel_context {
    const std::vector<shape_t>& shapes;
    // Data of every tensor (constants included); null for tensors the plan
    // never touches.
    const std::vector<std::uint8_t*>& data;
    const model_def& model;
    // Worker threads for the heavy kernels; null runs on the calling thread.
    pthreadpool_t pool = nullptr;
};

void run_reference(const node& n, const kernel_context& context);

} // namespace zyk::tflite
