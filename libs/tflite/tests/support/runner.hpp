#pragma once

// Runs models through the C API in tests and benchmarks.

#include <zyk/tflite/c_api.hpp>
#include <zyk/tflite/xnnpack_delegate.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk::tflite::testing {

enum class path { reference, xnnpack };

[[nodiscard]] const char* path_name(path p);

// Collects every text given to an error reporter.
struct reported_errors {
    std::vector<std::string> texts;
    static void collect(void* user_data, const char* format, va_list args);
    [[nodiscard]] std::string joined() const;
};

struct model_deleter {
    void operator()(TfLiteModel* m) const { TfLiteModelDelete(m); }
};
struct interpreter_deleter {
    void operator()(TfLiteInterpreter* i) const { TfLiteInterpreterDelete(i); }
};
struct delegate_deleter {
    void operator()(TfLiteDelegate* d) const { TfLiteXNNPackDelegateDelete(d); }
};
using model_ptr = std::unique_ptr<TfLiteModel, model_deleter>;
using interpreter_ptr = std::unique_ptr<TfLiteInterpreter, interpreter_deleter>;
using delegate_ptr = std::unique_ptr<TfLiteDelegate, delegate_deleter>;

// A model with an allocated interpreter on one path. `ok()` is false when
// any step failed; `errors` then tells why.
class loaded_model {
public:
    loaded_model(const std::vector<std::uint8_t>& bytes, path p, int threads = 1);

    [[nodiscard]] bool ok() const { return m_interpreter != nullptr; }
    [[nodiscard]] TfLiteInterpreter* interpreter() const { return m_interpreter.get(); }
    [[nodiscard]] const reported_errors& errors() const { return m_errors; }

    // Copies the inputs in, invokes and returns every output; empty on
    // failure.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& inputs);

private:
    reported_errors m_errors;
    model_ptr m_model;
    delegate_ptr m_delegate;
    interpreter_ptr m_interpreter;
};

[[nodiscard]] std::vector<std::uint8_t> read_file(const std::string& path);

// Pictures for the public models: decoded, resized (bilinear, half-pixel
// centres) to `size` x `size` and scaled to [-1, 1] or [0, 1].
[[nodiscard]] std::vector<float> load_picture(const std::string& path, int size, bool signed_range);

// A square of the picture, `side` pixels from (left, top), resized the same
// way.
struct square {
    int left;
    int top;
    int side;
};
[[nodiscard]] std::vector<float> load_picture(const std::string& path, const square& part, int size,
                                              bool signed_range);

} // namespace zyk::tflite::testing
