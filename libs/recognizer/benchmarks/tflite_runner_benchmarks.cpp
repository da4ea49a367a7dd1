// The network runner against the bare model-runtime calls on the public
// models: one frame is filling every input, invoking and reading every
// output. Both paths run interleaved in the same iteration on their own
// interpreters (XNNPACK, one thread), so machine load hits both alike; the
// "ratio" counter is the runner's time over the bare calls' time.

#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/tflite/c_api.hpp>
#include <zyk/tflite/xnnpack_delegate.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using zyk::nn::tensor_shape;
using zyk::nn::tflite_runner;

// The bare calls: model, XNNPACK delegate, interpreter.
class bare_model {
public:
    explicit bare_model(const std::vector<std::uint8_t>& bytes)
    {
        // One thread for the delegate and one for the interpreter below, matching the 1 handed to
        // tflite_runner, so the ratio does not reflect different thread counts.
        auto options = TfLiteXNNPackDelegateOptionsDefault();
        options.num_threads = 1;
        m_delegate = TfLiteXNNPackDelegateCreate(&options);
        TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
        TfLiteInterpreterOptions* interpreter_options = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsSetNumThreads(interpreter_options, 1);
        TfLiteInterpreterOptionsAddDelegate(interpreter_options, m_delegate);
        m_interpreter = TfLiteInterpreterCreate(model, interpreter_options);
        // The C API lets the options and the model object go once the interpreter exists; the
        // delegate must stay, as the interpreter goes on using it.
        TfLiteInterpreterOptionsDelete(interpreter_options);
        TfLiteModelDelete(model);
        // A failed allocation ends in the same state as a failed creation, a null interpreter, so
        // ok() needs one test; the delegate is still freed by the destructor.
        if (m_interpreter != nullptr && TfLiteInterpreterAllocateTensors(m_interpreter) != kTfLiteOk) {
            TfLiteInterpreterDelete(m_interpreter);
            m_interpreter = nullptr;
        }
    }
    ~bare_model()
    {
        // The interpreter goes first because it still refers to the delegate.
        TfLiteInterpreterDelete(m_interpreter);
        TfLiteXNNPackDelegateDelete(m_delegate);
    }
    // The class owns two raw handles; a copy would delete both a second time.
    bare_model(const bare_model&) = delete;
    bare_model& operator=(const bare_model&) = delete;

    [[nodiscard]] bool ok() const { return m_interpreter != nullptr; }

    // Needs ok() to be true. Vectors and tensors are matched by index, and the copy calls refuse a
    // byte count that differs from the tensor's, which gives false; a failure while reading may
    // leave the outputs partly written.
    bool run(const std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs)
    {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            auto* tensor = TfLiteInterpreterGetInputTensor(m_interpreter, static_cast<std::int32_t>(i));
            if (TfLiteTensorCopyFromBuffer(tensor, inputs[i].data(), inputs[i].size() * sizeof(float)) != kTfLiteOk) {
                return false;
            }
        }
        if (TfLiteInterpreterInvoke(m_interpreter) != kTfLiteOk) {
            return false;
        }
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            const auto* tensor = TfLiteInterpreterGetOutputTensor(m_interpreter, static_cast<std::int32_t>(o));
            if (TfLiteTensorCopyToBuffer(tensor, outputs[o].data(), outputs[o].size() * sizeof(float)) != kTfLiteOk) {
                return false;
            }
        }
        return true;
    }

private:
    TfLiteDelegate* m_delegate = nullptr;
    TfLiteInterpreter* m_interpreter = nullptr;
};

void runner_over_c_api(benchmark::State& state, const std::string& name)
{
    zyk::resource_manager rm;
    rm.add_scheme_handler("file");
    rm.add_base_url("file://" + std::string(ZYK_DEPS_DIR) + "/models");
    const auto file = name + ".tflite";
    tflite_runner runner(file, name, tflite_runner::mode::xnnpack, 1);
    bare_model bare(rm.read_binary(file));
    if (!bare.ok()) {
        state.SkipWithError("the bare model could not be set up");
        return;
    }

    // Every input and output, up to the first index the model does not have.
    const auto shapes = [&](tensor_shape (tflite_runner::*shape_of)(std::uint64_t) const) {
        // The loop has no bound of its own: with two inputs, indexes 0 and 1 are stored and index
        // 2 throws before push_back, leaving two shapes.
        std::vector<tensor_shape> found;
        try {
            for (std::uint64_t i = 0;; ++i) {
                found.push_back((runner.*shape_of)(i));
            }
        } catch (const std::runtime_error&) {
        }
        return found;
    };
    const auto input_shapes = shapes(&tflite_runner::get_input_shape);
    const auto output_shapes = shapes(&tflite_runner::get_output_shape);
    std::vector<std::vector<float>> inputs;
    for (const auto& shape : input_shapes) {
        std::vector<float> values(static_cast<std::size_t>(shape.element_count()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            // A smooth wave within 0 to 1: index 0 gives 0.5, index 157 about 1 and index 471
            // about 0. Both paths read these same values.
            values[i] = 0.5F + 0.5F * std::sin(static_cast<float>(i) * 0.01F);
        }
        inputs.push_back(std::move(values));
    }
    std::vector<std::vector<float>> outputs;
    for (const auto& shape : output_shapes) {
        // Sized once and shared: the bare calls overwrite what the runner wrote, and this storage
        // is not allocated while timed.
        outputs.emplace_back(static_cast<std::size_t>(shape.element_count()));
    }

    using clock = std::chrono::steady_clock;
    clock::duration ours{};
    clock::duration bare_time{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        // Neither push_input nor pop_output is given an index, so the calls follow the order in
        // which the shapes were found.
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            runner.push_input(inputs[i].data(), input_shapes[i]);
        }
        runner.invoke();
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            runner.pop_output(outputs[o].data(), output_shapes[o]);
        }
        const auto t1 = clock::now();
        const bool ok = bare.run(inputs, outputs);
        const auto t2 = clock::now();
        if (!ok) {
            // Leaving before the sums below keeps the failed turn out of both totals.
            state.SkipWithError("the bare calls failed");
            break;
        }
        benchmark::DoNotOptimize(outputs.front().data());
        ours += t1 - t0;
        bare_time += t2 - t1;
        // Only the runner's part is reported as the iteration time; the bare calls show up in the
        // counters alone.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // The total stays zero when no turn was completed, so nothing is divided by it. The ratio is
    // taken over the summed times: 12 ms against 10 ms gives 1.2.
    if (bare_time.count() > 0) {
        state.counters["ratio"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(bare_time);
        state.counters["bare_ms"] =
            std::chrono::duration<double, std::milli>(bare_time).count() / static_cast<double>(state.iterations());
    }
}

} // namespace

// UseManualTime makes the library take the time from SetIterationTime; its own clock would count
// the bare calls too. The string is the model's file name without .tflite.
BENCHMARK_CAPTURE(runner_over_c_api, face_detection_short_range, std::string("face_detection_short_range"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runner_over_c_api, face_detection_full_range, std::string("face_detection_full_range"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runner_over_c_api, selfie_segmentation, std::string("selfie_segmentation"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runner_over_c_api, face_landmark, std::string("face_landmark"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
