// Inference time of the public models: our interpreter with the XNNPACK
// delegate, the same XNNPACK runtimes driven directly (the lower bound for
// the delegate), and the plain kernels.
//
// Run from a release build: build/release/libs/tflite/benchmarks/zyk_tflite_benchmarks

#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <benchmark/benchmark.h>
#include <xnnpack.h>

#include <chrono>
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

// The XNNPACK runtimes of a model's plan, built again on their own pool, set
// up once on their own buffers and invoked back to back; the few operators
// XNNPACK lacks are left out.
class direct_runtimes {
public:
    direct_runtimes(const interpreter& impl, int threads) : m_pool(make_pool(threads))
    {
        m_plan = plan_with_xnnpack(impl.model(), impl.nodes(), impl.shapes(), m_pool.get());
        std::vector<std::uint8_t*> data(impl.shapes().size(), nullptr);
        for (const auto& partition : m_plan.partitions) {
            for (const auto t : partition->external_tensors()) {
                const auto index = static_cast<std::size_t>(t);
                if (data[index] == nullptr) {
                    m_buffers.push_back(
                        std::make_unique<byte_buffer>(element_count(impl.shapes()[index]) * sizeof(float)));
                    data[index] = m_buffers.back()->data();
                }
            }
            m_ready = m_ready && partition->setup(data);
        }
    }

    [[nodiscard]] bool ready() const { return m_ready; }

    bool invoke()
    {
        for (const auto& partition : m_plan.partitions) {
            if (xnn_invoke_runtime(partition->runtime()) != xnn_status_success) {
                return false;
            }
        }
        return true;
    }

private:
    pool_ptr m_pool;
    execution_plan m_plan;
    std::vector<std::unique_ptr<byte_buffer>> m_buffers;
    bool m_ready = true;
};

void direct_xnnpack(benchmark::State& state, const std::string& name)
{
    loaded_model m(model_bytes(name), path::xnnpack, 1);
    if (!m.ok()) {
        state.SkipWithError(m.errors().joined().c_str());
        return;
    }
    direct_runtimes direct(*m.interpreter()->impl, static_cast<int>(state.range(0)));
    if (!direct.ready()) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        if (!direct.invoke()) {
            state.SkipWithError("invoke failed");
            break;
        }
    }
}

// Our invoke and the direct runtimes in turns, so that a busy machine slows
// both alike; the time is ours, "ratio" is ours over the direct run.
void delegate_over_direct(benchmark::State& state, const std::string& name)
{
    const int threads = static_cast<int>(state.range(0));
    loaded_model m(model_bytes(name), path::xnnpack, threads);
    if (!m.ok()) {
        state.SkipWithError(m.errors().joined().c_str());
        return;
    }
    fill_inputs(m.interpreter());
    direct_runtimes direct(*m.interpreter()->impl, threads);
    if (!direct.ready()) {
        state.SkipWithError("setup failed");
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration ours{};
    clock::duration theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        const bool ok = TfLiteInterpreterInvoke(m.interpreter()) == kTfLiteOk;
        const auto t1 = clock::now();
        const bool direct_ok = direct.invoke();
        const auto t2 = clock::now();
        if (!ok || !direct_ok) {
            state.SkipWithError("invoke failed");
            break;
        }
        ours += t1 - t0;
        theirs += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (theirs.count() > 0) {
        state.counters["ratio"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
        state.counters["direct_ms"] = std::chrono::duration<double, std::milli>(theirs).count()
                                      / static_cast<double>(state.iterations());
    }
}

void arguments(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

#define ZYK_MODEL_BENCHMARKS(label, file)                                                        \
    BENCHMARK_CAPTURE(delegate_invoke, label, std::string(file))->Apply(arguments);              \
    BENCHMARK_CAPTURE(direct_xnnpack, label, std::string(file))->Apply(arguments);               \
    BENCHMARK_CAPTURE(delegate_over_direct, label, std::string(file))->Apply(arguments)->UseManualTime(); \
    BENCHMARK_CAPTURE(plain_kernels, label, std::string(file))->Arg(1)->ArgName("threads")->Unit( \
        benchmark::kMillisecond)

ZYK_MODEL_BENCHMARKS(face_detection, "face_detection_short_range");
ZYK_MODEL_BENCHMARKS(selfie_segmentation, "selfie_segmentation");
ZYK_MODEL_BENCHMARKS(face_landmark, "face_landmark");

} // namespace
} // namespace zyk::tflite::testing
