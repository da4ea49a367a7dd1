#pragma once

// Runs one TensorFlow Lite model for one feature, as a network runner
// (runner.hpp). The runner picks the delegate (falling back to another mode when the one
// asked for cannot be had) and the thread on which the interpreter is made,
// run, reset and destroyed.

#include <zyk/recognizer/internal/nn/runner.hpp>

#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::nn {

class tflite_runner final : public runner, public logged_object {
public:
    // Where the model runs. GPU delegates do not exist on this platform: the
    // GPU modes fall back to XNNPACK (mode 1) or the plain kernels (3, 4).
    enum class mode : std::int32_t {
        cpu = 0, // the interpreter's own kernels
        gpu = 1,
        xnnpack = 2, // XNNPACK with the runner's thread count
        gpu_alt = 3,
        gpu_own_thread = 4, // GPU work on a dedicated thread of the runner
    };

    class impl;

    // Reads the model resource and creates the interpreter in `requested`
    // mode or its fallback; raises std::runtime_error when neither works or
    // the resource is no model. `threads` 0 takes the default count.
    tflite_runner(const std::string& model_path, const std::string& name, mode requested, unsigned threads);
    ~tflite_runner() override;
    tflite_runner(const tflite_runner&) = delete;
    tflite_runner& operator=(const tflite_runner&) = delete;

    [[nodiscard]] bool is_valid() const noexcept override;

    // {1, 1, 1} without an interpreter; an index the model does not have
    // raises std::runtime_error.
    [[nodiscard]] tensor_shape get_input_shape(std::uint64_t index) const override;
    [[nodiscard]] tensor_shape get_output_shape(std::uint64_t index) const override;

    // Copies `shape`'s floats into the next input tensor.
    tflite_runner& push_input(const float* data, const tensor_shape& shape) override;
    // The input tensor's floats on the CPU delegates (XNNPACK, the plain CPU
    // kernels); none on a GPU.
    [[nodiscard]] float* input_to_write(const tensor_shape& shape) override;
    // Copies output `index` into `data`, which holds `shape`'s floats.
    tflite_runner& get_output(std::uint64_t index, float* data, const tensor_shape& shape) override;
    // get_output of the next output.
    tflite_runner& pop_output(float* data, const tensor_shape& shape) override;

    // Runs the model; the next push and pop start again at index 0. A failed
    // run is logged and raised, so that no caller reads stale outputs.
    tflite_runner& invoke() override;
    // Clears the model's variable tensors and both cursors.
    void reset() override;

    // The thread count the runner uses for a request: 2 on machines with more
    // than 3 hardware threads, else 1; a request of 1 or more can lower it,
    // never raise it.
    [[nodiscard]] static unsigned thread_count(unsigned requested, unsigned hardware_threads) noexcept;

    [[nodiscard]] impl& get_impl() noexcept { return *m_impl; }

private:
    std::unique_ptr<impl> m_impl;
};

} // namespace zyk::nn
