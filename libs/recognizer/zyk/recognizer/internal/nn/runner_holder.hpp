#pragma once

// What every network feature does with its runner: loading its model, where a
// feature without its model (a missing or unusable file) keeps running and
// leaves frames alone, so that an SDK folder without one model still serves
// every other feature; refusing a network whose tensors the feature cannot
// read; running only a usable network; resetting it with the feature.

#include <zyk/recognizer/internal/nn/runner.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/utils/logging.hpp>

#include <functional>
#include <memory>
#include <string>

namespace zyk::nn {

// The model runtime's runner of `model` under the runner name `name`, by
// default on the XNNPACK delegate with one thread; none, with a warning on
// `logger`, when the model cannot be loaded (every caller loads a model once
// and does not try it again). Without a resource manager it raises the
// singleton's error, as every feature that reads files does, and loads
// nothing.
[[nodiscard]] std::unique_ptr<runner> load_runner(const std::string& model, const std::string& name,
    severity_logger& logger, tflite_runner::mode mode = tflite_runner::mode::xnnpack, unsigned threads = 1U);

// The network of one feature.
class runner_holder {
public:
    // Reads a valid runner's shapes and sizes the feature's buffers; false
    // (having said why) refuses the runner.
    using fit_fn = std::function<bool(runner&)>;

    // Holds `r` when there is one, it is valid and `fit` accepts it; else
    // none. What `fit` raises goes to the caller, with none held.
    void use(std::unique_ptr<runner> r, const fit_fn& fit);

    // Whether there is a network to run.
    [[nodiscard]] bool ready() const noexcept { return m_runner != nullptr && m_runner->is_valid(); }

    // The held runner; none when none could be used.
    [[nodiscard]] runner* get() const noexcept { return m_runner.get(); }
    runner* operator->() const noexcept { return m_runner.get(); }

    // Resets the held runner, if any.
    void reset() const;

private:
    std::unique_ptr<runner> m_runner;
};

} // namespace zyk::nn
