#pragma once

// Loading a feature's network: a feature without its model (a missing or
// unusable file) keeps running and leaves frames alone, so that an SDK folder
// without one model still serves every other feature.

#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/utils/logging.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace zyk::nn {

// The runner of `model` under the runner name `name`, by default on the
// XNNPACK delegate with one thread; none, with a warning on `logger`, when the model
// cannot be loaded (every caller loads a model once and does not try it
// again). Without a resource manager it raises the singleton's error, as
// every feature that reads files does, and loads nothing.
template<typename Runner>
[[nodiscard]] std::unique_ptr<Runner> load_runner(const std::string& model, const std::string& name,
    severity_logger& logger, tflite_runner::mode mode = tflite_runner::mode::xnnpack, unsigned threads = 1U)
{
    static_cast<void>(resource_manager::instance());
    try {
        return std::make_unique<Runner>(model, name, mode, threads);
    } catch (const std::exception& e) {
        ZYK_LOG(logger, severity_level::warning)
            << "The network " << model << " is not available and will not be tried again: " << e.what();
        return nullptr;
    }
}

// Whether a network input takes a picture the features can prepare: three
// channels, each side from 1 to 4096 pixels.
[[nodiscard]] constexpr bool is_picture_input(const tensor_shape& shape) noexcept
{
    constexpr std::int64_t max_side = 4096;
    return shape.channels == 3 && shape.width >= 1 && shape.height >= 1 && shape.width <= max_side
        && shape.height <= max_side;
}

} // namespace zyk::nn
