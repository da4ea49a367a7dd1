// Feeds arbitrary bytes to the model reader; what reads as a model is
// prepared on both paths and, when small, run.

#include <zyk/tflite/c_api.hpp>
#include <zyk/tflite/internal/api_objects.hpp>
#include <zyk/tflite/xnnpack_delegate.hpp>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(void*, const char*, va_list) {}

// Keeps each input fast and small: bigger models are only read and prepared
// on the plain kernels (the XNNPACK path takes its memory when it is made).
constexpr std::size_t max_tensor_bytes = 256 * 1024;
constexpr std::size_t max_nodes = 64;
constexpr std::size_t max_work = std::size_t{1} << 22;

TfLiteInterpreter* make_interpreter(const TfLiteModel* model, TfLiteDelegate* delegate)
{
    auto* options = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetErrorReporter(options, quiet, nullptr);
    if (delegate != nullptr) {
        TfLiteInterpreterOptionsAddDelegate(options, delegate);
    }
    auto* interpreter = TfLiteInterpreterCreate(model, options);
    TfLiteInterpreterOptionsDelete(options);
    return interpreter;
}

bool small(const zyk::tflite::interpreter& impl)
{
    std::size_t bytes = 0;
    for (std::size_t t = 0; t < impl.shapes().size(); ++t) {
        bytes += zyk::tflite::element_count(impl.shapes()[t]) * zyk::tflite::element_size(impl.model().tensors[t].type);
    }
    // Windowed operators cost (and XNNPACK's indirection buffers take) in
    // proportion to output size times window size.
    std::size_t work = 0;
    for (const auto& n : impl.nodes()) {
        const auto outputs = zyk::tflite::element_count(impl.shapes()[static_cast<std::size_t>(n.outputs[0])]);
        work += outputs * static_cast<std::size_t>(n.kernel_h) * static_cast<std::size_t>(n.kernel_w);
        if (work > max_work) {
            return false;
        }
    }
    return bytes <= max_tensor_bytes && impl.node_count() <= max_nodes;
}

void run(TfLiteInterpreter* interpreter)
{
    if (interpreter != nullptr && TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk) {
        TfLiteInterpreterInvoke(interpreter);
        TfLiteInterpreterResetVariableTensors(interpreter);
    }
    TfLiteInterpreterDelete(interpreter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TfLiteDelegate* const delegate = TfLiteXNNPackDelegateCreate(nullptr);
    auto* model = TfLiteModelCreateWithErrorReporter(data, size, quiet, nullptr);
    if (model == nullptr) {
        return 0;
    }
    auto* reference = make_interpreter(model, nullptr);
    if (reference != nullptr && small(*reference->impl)) {
        run(reference);
        run(make_interpreter(model, delegate));
    } else {
        TfLiteInterpreterDelete(reference);
    }
    TfLiteModelDelete(model);
    return 0;
}
