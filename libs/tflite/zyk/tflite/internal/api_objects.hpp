#pragma once

// The objects behind the C API's handles.

#include <zyk/tflite/c_api.hpp>
#include <zyk/tflite/internal/interpreter.hpp>
#include <zyk/tflite/xnnpack_delegate.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zyk::tflite {

// Where error texts go: the installed reporter, else standard error.
struct error_reporter {
    TfLiteErrorReporterFunction function = nullptr;
    void* user_data = nullptr;

    void report(const std::string& text) const;
};

} // namespace zyk::tflite

struct TfLiteModel {
    std::shared_ptr<const zyk::tflite::model_def> model;
};

struct TfLiteInterpreterOptions {
    std::int32_t num_threads = -1;
    std::vector<TfLiteDelegate*> delegates;
    zyk::tflite::error_reporter reporter;
};

struct TfLiteDelegate {
    TfLiteXNNPackDelegateOptions options{};
    zyk::tflite::pool_ptr pool;
};

struct TfLiteInterpreter {
    std::unique_ptr<zyk::tflite::interpreter> impl;
    zyk::tflite::error_reporter reporter;
};
