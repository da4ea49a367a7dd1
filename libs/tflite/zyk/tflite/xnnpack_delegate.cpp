/*
 * Creates and frees the delegate object that carries the XNNPACK options and a thread pool made
 * from them.
 */
#include <zyk/tflite/xnnpack_delegate.hpp>

#include <zyk/tflite/internal/api_objects.hpp>

#include <xnnpack.h>

#include <new>

extern "C" {

TfLiteXNNPackDelegateOptions TfLiteXNNPackDelegateOptionsDefault(void)
{
    TfLiteXNNPackDelegateOptions options{};
    options.num_threads = 1;
    return options;
}

TfLiteDelegate* TfLiteXNNPackDelegateCreate(const TfLiteXNNPackDelegateOptions* options)
{
    // Comes first because planning partitions needs XNNPACK initialised.
    if (xnn_initialize(nullptr) != xnn_status_success) {
        return nullptr;
    }
    auto* delegate = new (std::nothrow) TfLiteDelegate();
    if (delegate == nullptr) {
        return nullptr;
    }
    // Set before the pool, whose thread count is read from here; null selects the defaults.
    delegate->options = options != nullptr ? *options : TfLiteXNNPackDelegateOptionsDefault();
    delegate->pool = zyk::tflite::make_pool(delegate->options.num_threads);
    return delegate;
}

void TfLiteXNNPackDelegateDelete(TfLiteDelegate* delegate)
{
    // Null is accepted and does nothing.
    delete delegate;
}

} // extern "C"
