#include <zyk/recognizer/internal/features/ftk/landmark_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>

namespace zyk::features {

// The landmark runners are used from one thread.
template<>
constinit const feature_rule landmark_detector_nn<nn::tflite_runner>::rule
    = feature_rule::of<landmark_detector_nn<nn::tflite_runner>>({
        .name = "landmark_detector_nnTFL",
        .deps = {&ftk_prior_nn<nn::tflite_runner>::rule},
        .run_mode = run_mode::heavy,
        .on_processing_thread = true,
    });

} // namespace zyk::features
