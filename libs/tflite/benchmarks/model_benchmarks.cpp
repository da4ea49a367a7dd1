// Inference time of the public models: our interpreter with the XNNPACK
// delegate, the same XNNPACK runtimes driven directly (the lower bound for
// the delegate), and the plain kernels; and the first invoke after
// allocation against the ones after it (a camera's first frame).
//
// Run from a release build: build/release/libs/tflite/benchmarks/zyk_tflite_benchmarks

#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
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

// Treats each input as floats and fills it with a ramp that repeats every 255 values: k = 0 gives
// -1.0, k = 254 gives about 0.992, and k = 255 starts again at -1.0.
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

// Loading and filling happen before the loop, so only the invokes are timed. The benchmark's
// argument, range(0), is the thread count.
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
        // The plan is made from the loaded interpreter's model, nodes and shapes but with this
        // object's pool, so the thread count here does not depend on the interpreter's.
        m_plan = plan_with_xnnpack(impl.model(), impl.nodes(), impl.shapes(), m_pool.get());
        // Indexed by tensor number; an entry stays null until a partition names that tensor as
        // external.
        std::vector<std::uint8_t*> data(impl.shapes().size(), nullptr);
        for (const auto& partition : m_plan.partitions) {
            for (const auto t : partition->external_tensors()) {
                const auto index = static_cast<std::size_t>(t);
                // A tensor shared by two partitions gets one buffer, so what the first writes is
                // what the second reads.
                if (data[index] == nullptr) {
                    m_buffers.push_back(
                        std::make_unique<byte_buffer>(element_count(impl.shapes()[index]) * sizeof(float)));
                    // The buffers are held by unique_ptr, so this address stays good when
                    // m_buffers grows.
                    data[index] = m_buffers.back()->data();
                }
            }
            // One failed setup leaves m_ready false for good, and the later partitions are not set
            // up at all. Callers must check ready() before they invoke.
            m_ready = m_ready && partition->setup(data);
        }
    }

    [[nodiscard]] bool ready() const { return m_ready; }

    // Runs the partitions in plan order and stops at the first that fails, since later ones may
    // read its outputs.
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
    // Declared before m_plan so that it is destroyed after it: the runtimes in the plan were
    // created with this pool.
    pool_ptr m_pool;
    execution_plan m_plan;
    std::vector<std::unique_ptr<byte_buffer>> m_buffers;
    bool m_ready = true;
};

void direct_xnnpack(benchmark::State& state, const std::string& name)
{
    // One thread is enough here: this interpreter is never invoked and only supplies the model,
    // nodes and shapes. The benchmark's thread count goes to direct_runtimes.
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
    // Both sides get the same thread count; otherwise the ratio would compare pools and not the
    // delegate's overhead.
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
        // t1 both ends our span and starts the direct one, so the two spans meet without a gap.
        const auto t1 = clock::now();
        const bool direct_ok = direct.invoke();
        const auto t2 = clock::now();
        if (!ok || !direct_ok) {
            state.SkipWithError("invoke failed");
            break;
        }
        ours += t1 - t0;
        theirs += t2 - t1;
        // Only our span is reported as the iteration's time. This needs UseManualTime() where the
        // benchmark is registered, or the direct run would be counted too.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // Guards the division when no direct run was timed. As an example, 30 ms of ours over 24 ms of
    // direct runs gives a ratio of 1.25.
    if (theirs.count() > 0) {
        state.counters["ratio"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
        state.counters["direct_ms"] = std::chrono::duration<double, std::milli>(theirs).count()
                                      / static_cast<double>(state.iterations());
    }
}

// Minor and major faults of the whole process, pool threads included. The count only grows, so
// callers take the difference of two readings.
long page_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// A fresh interpreter per iteration, as for a camera's first frame: the time
// is the first invoke after TfLiteInterpreterAllocateTensors. The counters
// give the creation with allocation, the first and the following invokes, and
// the page faults of each invoke. Freed memory goes back to the system after
// each iteration, so every interpreter starts on untouched pages as in a
// fresh process.
void first_invoke(benchmark::State& state, const std::string& name)
{
    const int threads = static_cast<int>(state.range(0));
    // Read once before the loop, which keeps the file access out of create_allocate_ms.
    const auto bytes = model_bytes(name);
    using clock = std::chrono::steady_clock;
    using ms = std::chrono::duration<double, std::milli>;
    double allocate_ms = 0;
    double first_ms = 0;
    double steady_ms = 0;
    double first_faults = 0;
    double steady_faults = 0;
    constexpr int steady_runs = 5;
    for (auto _ : state) {
        // The previous iteration's interpreter was destroyed at the end of the loop body, so its
        // freed memory can be handed back here, before the clock starts.
        malloc_trim(0);
        const auto t0 = clock::now();
        loaded_model m(bytes, path::xnnpack, threads);
        const auto t1 = clock::now();
        if (!m.ok()) {
            state.SkipWithError(m.errors().joined().c_str());
            return;
        }
        // Writing the inputs touches their pages before f0 is read, so those faults are not
        // charged to the first invoke.
        fill_inputs(m.interpreter());
        // Read outside the t2 to t3 span, as is f1, so the system call adds nothing to the first
        // invoke's time.
        const long f0 = page_faults();
        const auto t2 = clock::now();
        const bool first_ok = TfLiteInterpreterInvoke(m.interpreter()) == kTfLiteOk;
        const auto t3 = clock::now();
        const long f1 = page_faults();
        bool steady_ok = true;
        for (int k = 0; k < steady_runs; ++k) {
            steady_ok = steady_ok && TfLiteInterpreterInvoke(m.interpreter()) == kTfLiteOk;
        }
        const auto t4 = clock::now();
        const long f2 = page_faults();
        if (!first_ok || !steady_ok) {
            state.SkipWithError("invoke failed");
            return;
        }
        allocate_ms += ms(t1 - t0).count();
        first_ms += ms(t3 - t2).count();
        // The span covers all the steady runs, so it is divided to give one invoke: 10 ms over 5
        // runs adds 2 ms.
        steady_ms += ms(t4 - t3).count() / steady_runs;
        first_faults += static_cast<double>(f1 - f0);
        steady_faults += static_cast<double>(f2 - f1) / steady_runs;
        state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
    }
    // The sums hold one value per iteration; dividing by the iteration count turns each counter
    // into a mean.
    const auto n = static_cast<double>(state.iterations());
    state.counters["create_allocate_ms"] = allocate_ms / n;
    state.counters["first_ms"] = first_ms / n;
    state.counters["steady_ms"] = steady_ms / n;
    state.counters["first_faults"] = first_faults / n;
    state.counters["steady_faults"] = steady_faults / n;
}

// Each Arg makes a separate benchmark whose value the functions read as range(0).
void arguments(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

// delegate_over_direct sets its own iteration time and so needs UseManualTime(). The plain kernels
// are registered for one thread only and do not go through arguments().
#define ZYK_MODEL_BENCHMARKS(label, file)                                                        \
    BENCHMARK_CAPTURE(delegate_invoke, label, std::string(file))->Apply(arguments);              \
    BENCHMARK_CAPTURE(direct_xnnpack, label, std::string(file))->Apply(arguments);               \
    BENCHMARK_CAPTURE(delegate_over_direct, label, std::string(file))->Apply(arguments)->UseManualTime(); \
    BENCHMARK_CAPTURE(plain_kernels, label, std::string(file))->Arg(1)->ArgName("threads")->Unit( \
        benchmark::kMillisecond)

// The iteration count is fixed because each iteration builds a whole interpreter. arguments() is
// not applied: it sets MinTime, which Google Benchmark does not accept together with Iterations.
#define ZYK_FIRST_INVOKE_BENCHMARK(label, file)                                                   \
    BENCHMARK_CAPTURE(first_invoke, label, std::string(file))                                     \
        ->Arg(1)                                                                                  \
        ->Arg(2)                                                                                  \
        ->ArgName("threads")                                                                      \
        ->Unit(benchmark::kMillisecond)                                                           \
        ->Iterations(30)                                                                          \
        ->UseManualTime()

// The label becomes part of the benchmark's name, as in delegate_invoke/face_detection/threads:1,
// which is what a filter matches; the string is the model's file name without its extension.
ZYK_MODEL_BENCHMARKS(face_detection, "face_detection_short_range");
ZYK_MODEL_BENCHMARKS(face_detection_full_range, "face_detection_full_range");
ZYK_MODEL_BENCHMARKS(selfie_segmentation, "selfie_segmentation");
ZYK_MODEL_BENCHMARKS(face_landmark, "face_landmark");
ZYK_FIRST_INVOKE_BENCHMARK(face_detection, "face_detection_short_range");
ZYK_FIRST_INVOKE_BENCHMARK(face_detection_full_range, "face_detection_full_range");
ZYK_FIRST_INVOKE_BENCHMARK(selfie_segmentation, "selfie_segmentation");
ZYK_FIRST_INVOKE_BENCHMARK(face_landmark, "face_landmark");

} // namespace
} // namespace zyk::tflite::testing
