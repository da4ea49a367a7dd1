#pragma once

// The XNNPACK delegate: operators that XNNPACK can run are grouped into
// XNNPACK subgraphs; the rest run on the plain kernels between them.

#include <zyk/tflite/c_api.hpp>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TfLiteXNNPackDelegateOptions {
    // Threads of the delegate's pool; 0 or 1 runs XNNPACK on the calling
    // thread.
    int32_t num_threads;
    // Reserved, must be 0.
    uint32_t flags;
} TfLiteXNNPackDelegateOptions;

TfLiteXNNPackDelegateOptions TfLiteXNNPackDelegateOptionsDefault(void);

// Null when XNNPACK cannot be initialised on this machine.
TfLiteDelegate* TfLiteXNNPackDelegateCreate(const TfLiteXNNPackDelegateOptions* options);
void TfLiteXNNPackDelegateDelete(TfLiteDelegate* delegate);

#ifdef __cplusplus
} // extern "C"
#endif
