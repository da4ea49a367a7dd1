/*
 * Implements the C functions over C++ objects: a model is read from bytes, an interpreter is built
 * from it and the options, and tensors are reached through the interpreter. Failures inside
 * guarded() go to the error_reporter and come back as null or kTfLiteError. The reporter is set on
 * the options and copied into the interpreter, so later calls still report after the options are
 * deleted. Callers allocate tensors before copying data in, invoking and copying results out.
 */
#include <zyk/tflite/c_api.hpp>

#include <zyk/tflite/internal/api_objects.hpp>
#include <zyk/tflite/internal/model_reader.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>

namespace zyk::tflite {

namespace {

// The reporter takes a va_list, which can only be made inside a variadic function, so this one
// exists to turn its own arguments into one.
void call_reporter(TfLiteErrorReporterFunction function, void* user_data, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    function(user_data, format, args);
    va_end(args);
}

// Runs `f`, turning exceptions into a reported error and `failed`.
template<typename F, typename R>
R guarded(const error_reporter& reporter, R failed, F&& f)
{
    // Exceptions must not cross into C callers. Running out of memory arrives here too, as
    // std::bad_alloc derives from std::exception.
    try {
        return f();
    } catch (const std::exception& e) {
        reporter.report(e.what());
    } catch (...) {
        reporter.report("Unknown error");
    }
    return failed;
}

} // namespace

void error_reporter::report(const std::string& text) const
{
    if (function != nullptr) {
        // The text goes through "%s" because it may contain percent signs, for example from a
        // tensor or file name, which would otherwise be read as conversions.
        call_reporter(function, user_data, "%s", text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

} // namespace zyk::tflite

using zyk::tflite::error_reporter;
using zyk::tflite::guarded;

extern "C" {

TfLiteModel* TfLiteModelCreateWithErrorReporter(const void* model_data, size_t model_size,
                                                TfLiteErrorReporterFunction reporter, void* user_data)
{
    const error_reporter sink{reporter, user_data};
    // The cast makes R a TfLiteModel pointer; a bare nullptr would deduce std::nullptr_t, to which
    // the lambda's result does not convert.
    return guarded(sink, static_cast<TfLiteModel*>(nullptr), [&] {
        return new TfLiteModel{zyk::tflite::read_model(model_data, model_size)};
    });
}

TfLiteModel* TfLiteModelCreate(const void* model_data, size_t model_size)
{
    return TfLiteModelCreateWithErrorReporter(model_data, model_size, nullptr, nullptr);
}

TfLiteModel* TfLiteModelCreateFromFile(const char* model_path)
{
    // A null path returns null without a report, unlike a file that does not open.
    if (model_path == nullptr) {
        return nullptr;
    }
    std::ifstream in(model_path, std::ios::binary);
    if (!in) {
        error_reporter{}.report(std::string("Could not open model file ") + model_path);
        return nullptr;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The bytes live only until this function returns, which suffices because the
    // model keeps no pointer into them.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return TfLiteModelCreate(bytes.data(), bytes.size());
}

void TfLiteModelDelete(TfLiteModel* model)
{
    delete model;
}

TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate(void)
{
    // Allocation failure gives null instead of an exception, so guarded() is not needed here.
    return new (std::nothrow) TfLiteInterpreterOptions();
}

void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options)
{
    delete options;
}

void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options, int32_t num_threads)
{
    if (options != nullptr) {
        options->num_threads = num_threads;
    }
}

void TfLiteInterpreterOptionsAddDelegate(TfLiteInterpreterOptions* options, TfLiteDelegate* delegate)
{
    // Only the pointer is stored: deleting the options leaves the delegate alive, and its owner
    // still has to delete it.
    if (options != nullptr && delegate != nullptr) {
        options->delegates.push_back(delegate);
    }
}

void TfLiteInterpreterOptionsSetErrorReporter(TfLiteInterpreterOptions* options, TfLiteErrorReporterFunction reporter,
                                              void* user_data)
{
    // Affects interpreters created afterwards; existing ones hold their own copy of the reporter.
    if (options != nullptr) {
        options->reporter = {reporter, user_data};
    }
}

TfLiteInterpreter* TfLiteInterpreterCreate(const TfLiteModel* model, const TfLiteInterpreterOptions* optional_options)
{
    // Stands in for null options: thread count -1, no delegates, errors to standard error. It may
    // be local because nothing keeps a reference to it after the call.
    const TfLiteInterpreterOptions defaults;
    const auto& options = optional_options != nullptr ? *optional_options : defaults;
    if (model == nullptr || !model->model) {
        options.reporter.report("No model given to the interpreter");
        return nullptr;
    }
    // The XNNPACK delegate is the only kind; the first one given is used.
    const TfLiteDelegate* delegate = options.delegates.empty() ? nullptr : options.delegates.front();
    return guarded(options.reporter, static_cast<TfLiteInterpreter*>(nullptr), [&] {
        // Whether a delegate was given is passed separately from its pool, so a delegate with a
        // null pool still counts as given. The unique_ptr frees the interpreter if the allocation
        // of the handle below throws.
        auto impl = std::make_unique<zyk::tflite::interpreter>(model->model, options.num_threads, delegate != nullptr,
                                                               delegate != nullptr ? delegate->pool : nullptr);
        return new TfLiteInterpreter{std::move(impl), options.reporter};
    });
}

void TfLiteInterpreterDelete(TfLiteInterpreter* interpreter)
{
    delete interpreter;
}

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter* interpreter)
{
    return interpreter != nullptr ? static_cast<int32_t>(interpreter->impl->input_count()) : 0;
}

TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* interpreter, int32_t input_index)
{
    // Negative indices are refused before the cast, which would turn -1 into the largest
    // std::size_t.
    if (interpreter == nullptr || input_index < 0) {
        return nullptr;
    }
    return interpreter->impl->input(static_cast<std::size_t>(input_index));
}

int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter* interpreter)
{
    return interpreter != nullptr ? static_cast<int32_t>(interpreter->impl->output_count()) : 0;
}

const TfLiteTensor* TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter* interpreter, int32_t output_index)
{
    if (interpreter == nullptr || output_index < 0) {
        return nullptr;
    }
    return interpreter->impl->output(static_cast<std::size_t>(output_index));
}

TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter* interpreter)
{
    // Without an interpreter there is no reporter to call, so this failure is silent.
    if (interpreter == nullptr) {
        return kTfLiteError;
    }
    return guarded(interpreter->reporter, kTfLiteError, [&] {
        interpreter->impl->allocate();
        return kTfLiteOk;
    });
}

TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter* interpreter)
{
    if (interpreter == nullptr) {
        return kTfLiteError;
    }
    // Whatever the exception, the caller sees kTfLiteError; the details are only in the reported
    // text.
    return guarded(interpreter->reporter, kTfLiteError, [&] {
        interpreter->impl->invoke();
        return kTfLiteOk;
    });
}

TfLiteStatus TfLiteInterpreterResetVariableTensors(TfLiteInterpreter* interpreter)
{
    if (interpreter == nullptr) {
        return kTfLiteError;
    }
    interpreter->impl->reset_variables();
    return kTfLiteOk;
}

TfLiteType TfLiteTensorType(const TfLiteTensor* tensor)
{
    return tensor != nullptr ? tensor->type : kTfLiteNoType;
}

int32_t TfLiteTensorNumDims(const TfLiteTensor* tensor)
{
    return tensor != nullptr ? static_cast<int32_t>(tensor->dims.size()) : 0;
}

int32_t TfLiteTensorDim(const TfLiteTensor* tensor, int32_t dim_index)
{
    // For dims {1, 224, 224, 3}, index 3 gives 3, while -1 and 4 both give -1. The sign test comes
    // before the cast so that the comparison with size() is meaningful.
    if (tensor == nullptr || dim_index < 0 || static_cast<std::size_t>(dim_index) >= tensor->dims.size()) {
        return -1;
    }
    return tensor->dims[static_cast<std::size_t>(dim_index)];
}

size_t TfLiteTensorByteSize(const TfLiteTensor* tensor)
{
    return tensor != nullptr ? tensor->bytes : 0;
}

void* TfLiteTensorData(const TfLiteTensor* tensor)
{
    // Hands out the tensor's own storage, not a copy, so writes through the pointer change the
    // tensor.
    return tensor != nullptr ? tensor->data : nullptr;
}

const char* TfLiteTensorName(const TfLiteTensor* tensor)
{
    return tensor != nullptr ? tensor->name : nullptr;
}

TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor* tensor, const void* input_data, size_t input_data_size)
{
    // The size must match exactly: with 48 bytes in the tensor, 47 and 49 both fail and nothing is
    // written. Constants are refused because their data belongs to the model's weights, and null
    // data means the tensor has no storage yet.
    if (tensor == nullptr || tensor->data == nullptr || tensor->is_constant || input_data_size != tensor->bytes
        || (input_data == nullptr && input_data_size != 0)) {
        return kTfLiteError;
    }
    // A null source is accepted for zero bytes, but memcpy requires valid pointers even then, so
    // the call is skipped.
    if (input_data_size != 0) {
        std::memcpy(tensor->data, input_data, input_data_size);
    }
    return kTfLiteOk;
}

TfLiteStatus TfLiteTensorCopyToBuffer(const TfLiteTensor* output_tensor, void* output_data, size_t output_data_size)
{
    // Same checks as copying in, except that constants are allowed, since reading does not change
    // them.
    if (output_tensor == nullptr || output_tensor->data == nullptr || output_data_size != output_tensor->bytes
        || (output_data == nullptr && output_data_size != 0)) {
        return kTfLiteError;
    }
    if (output_data_size != 0) {
        std::memcpy(output_data, output_tensor->data, output_data_size);
    }
    return kTfLiteOk;
}

} // extern "C"
