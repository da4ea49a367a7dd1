#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>

namespace zyk::features {

template<>
constinit const feature_rule ftk_prior_nn<nn::tflite_runner>::rule = feature_rule::of<ftk_prior_nn<nn::tflite_runner>>({
    .name = "ftk_prior_nnTFL",
    .deps = {&face_detector_nn<nn::tflite_runner>::rule},
    .run_mode = run_mode::heavy,
});

} // namespace zyk::features
