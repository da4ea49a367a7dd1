#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>

namespace zyk::features {

template<>
constinit const feature_rule face_detector_nn<nn::tflite_runner>::rule
    = feature_rule::of<face_detector_nn<nn::tflite_runner>>({
        .name = "face_detector_nnTFL",
        .run_mode = run_mode::heavy,
    });

} // namespace zyk::features
