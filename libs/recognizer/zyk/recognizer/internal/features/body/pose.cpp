#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>

namespace zyk::features {

template<>
constinit const feature_rule pose_estimation<nn::tflite_runner>::rule
    = feature_rule::of<pose_estimation<nn::tflite_runner>>({
        .name = "PoseEstimationTFL",
        .deps = {&body_box<nn::tflite_runner>::rule},
        .run_mode = run_mode::heavy,
        .public_id = interfaces::feature_id::pose_estimation,
    });

} // namespace zyk::features
