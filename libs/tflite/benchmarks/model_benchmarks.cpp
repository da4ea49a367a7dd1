// Inference time of the public models: our interpreter with the XNNPACK
// delegate, the same XNNPACK runtimes driven directly (the lower bound for
// the delegate), and the plain kernels.
//
// Run from a release build: build/release/libs/tflite/benchmarks/zyk_tflite_benchmarks

#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <benchmark/benchmark.h>
#include <xnnpack.h>

#include <memory>
#include <string>

namespace zyk::tflite::testing {
namespace {

std::vector<std::uint8_t> model_bytes(const std::string& name)
{
    return read_file(std::string(ZYK_DEPS_DIR) + "/models/" + name + ".tflite");
}

void fill_inputs(TfLiteInterpreter* interpreter)
{
    for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(interpreter); ++i) {
        auto* t = TfLiteInterpreterGetInputTensor(interpreter, i);
        auto* data = static_cast<float*>(TfLiteTensorData(t));
        for (std::size_t k = 0; k < TfLiteTensorByteSize(t) / sizeof(float); ++k) {
            data[k] = static_cast<float>(k % 255) / 127.5F - 1.0F;
        }
    }
}

void run_interpreter(benchmark::State& state, const std::string& name, path p)
{
    loaded_model m(model_bytes(name), p, static_cast<int>(state.range(0)));
    if (!m.ok()) {
        state.SkipWithError(m.errors().joined().c_str());
        return;
    }
    fill_inputs(m.interpreter());
    for (auto _ : state) {
        if (TfLiteInterpreterInvoke(m.interpreter()) != kTfLiteOk) {
            state.SkipWithError("invoke failed");
            break;
        }
    }
}

void delegate_invoke(benchmark::State& state, const std::string& name)
{
    run_interpreter(state, name, path::xnnpack);
}

void plain_kernels(benchmark::State& state, const std::string& name)
{
    run_interpreter(state, name, path::reference);
}

// The XNNPACK runtimes of the same plan, set up once on their own buffers
// and invoked back to back; the few operators XNNPACK lacks are left out.
void direct_xnnpack(benchmark::State& state, const std::string& name)
{
    loaded_model m(model_bytes(name), path::xnnpack, 1);
    if (!m.ok()) {
        state.SkipWithError(m.errors().joined().c_str());
        return;
    }
    const auto& impl = *m.interpreter()->impl;
    auto pool = make_pool(static_cast<int>(state.range(0)));
    const auto plan = plan_with_xnnpack(impl.model(), impl.nodes(), impl.shapes(), pool.get());
    std::vector<std::unique_ptr<byte_buffer>> buffers;
    std::vector<std::uint8_t*> data(impl.shapes().size(), nullptr);
    for (const auto& partition : plan.partitions) {
        for (const auto t : partition->external_tensors()) {
            const auto index = static_cast<std::size_t>(t);
            if (data[index] == nullptr) {
                buffers.push_back(std::make_unique<byte_buffer>(element_count(impl.shapes()[index]) * sizeof(float)));
                data[index] = buffers.back()->data();
            }
        }
        if (!partition->setup(data)) {
            state.SkipWithError("setup failed");
            return;
        }
    }
    for (auto _ : state) {
        for (const auto& partition : plan.partitions) {
            if (xnn_invoke_runtime(partition->runtime()) != xnn_status_success) {
                state.SkipWithError("invoke failed");
                return;
            }
        }
    }
}

void arguments(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

#define ZYK_MODEL_BENCHMARKS(label, file)                                                        \
    BENCHMARK_CAPTURE(delegate_invoke, label, std::string(file))->Apply(arguments);              \
    BENCHMARK_CAPTURE(direct_xnnpack, label, std::string(file))->Apply(arguments);               \
    BENCHMARK_CAPTURE(plain_kernels, label, std::string(file))->Arg(1)->ArgName("threads")->Unit( \
        benchmark::kMillisecond)

ZYK_MODEL_BENCHMARKS(face_detection, "face_detection_short_range");
ZYK_MODEL_BENCHMARKS(selfie_segmentation, "selfie_segmentation");
ZYK_MODEL_BENCHMARKS(face_landmark, "face_landmark");

} // namespace
} // namespace zyk::tflite::testing
