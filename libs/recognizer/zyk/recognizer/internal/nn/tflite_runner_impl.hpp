#pragma once

// The runner's state, for the runner's source and its tests.

#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/tflite/c_api.hpp>
#include <zyk/tflite/xnnpack_delegate.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zyk::nn {

// The model-runtime calls whose failures the runner must handle but that a
// sound model on this machine never fails. Tests replace them to reach those
// paths; nothing else does.
struct tflite_calls {
    TfLiteDelegate* (*create_xnnpack_delegate)(const TfLiteXNNPackDelegateOptions*) = TfLiteXNNPackDelegateCreate;
    TfLiteStatus (*invoke)(TfLiteInterpreter*) = TfLiteInterpreterInvoke;
};

[[nodiscard]] tflite_calls& runner_calls() noexcept;

class i_scheduler;

class tflite_runner::impl {
public:
    struct interpreter_deleter {
        void operator()(TfLiteInterpreter* p) const noexcept { TfLiteInterpreterDelete(p); }
    };
    struct delegate_deleter {
        void operator()(TfLiteDelegate* p) const noexcept { TfLiteXNNPackDelegateDelete(p); }
    };

    impl();
    ~impl();
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;

    // Makes the mode's scheduler and creates the interpreter on it; false
    // when any step failed (logged on "tflite_runner").
    bool initialize(const TfLiteModel& model, mode m, unsigned threads);
    // Runs fn on the scheduler and waits; fn's exception is raised here.
    void run_on_scheduler(std::function<void()> fn);
    // Releases the interpreter, the delegate, the model bytes and the log
    // functor on the scheduler, then the scheduler on this thread.
    void tear_down() noexcept;

    [[nodiscard]] bool runs_on_own_thread() const noexcept;

    std::unique_ptr<TfLiteInterpreter, interpreter_deleter> interpreter;
    std::unique_ptr<TfLiteDelegate, delegate_deleter> delegate;
    std::vector<std::uint8_t> model_bytes;
    mode current_mode = mode::cpu;
    logged_object::log_functor log_functor;
    std::uint64_t input_cursor = 0;
    std::uint64_t output_cursor = 0;
    std::unique_ptr<i_scheduler> scheduler;

private:
    bool create_interpreter(const TfLiteModel& model, unsigned threads);
    void create_delegate(unsigned threads);
};

} // namespace zyk::nn
