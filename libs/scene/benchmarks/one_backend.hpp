#pragma once

// The two back ends' window-system contexts do not live in one process (the
// WebGPU adapter is OpenGL ES over EGL, the OpenGL one a GLX context): the
// first benchmark that runs claims the process for its back end and any
// benchmark of the other back end is skipped; select one with
// --benchmark_filter.

#include <benchmark/benchmark.h>

#include <string>

namespace zyk::benchmarks {

inline bool claim_process(benchmark::State& state, const std::string& backend)
{
    static std::string owner;
    if (owner.empty()) {
        owner = backend;
    }
    if (owner != backend) {
        state.SkipWithError("one back end per process: run with --benchmark_filter=opengl or =webgpu");
        return false;
    }
    return true;
}

} // namespace zyk::benchmarks
