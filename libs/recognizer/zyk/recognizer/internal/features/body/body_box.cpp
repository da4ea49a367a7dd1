#include <zyk/recognizer/internal/features/body/body_box.hpp>

namespace zyk::features {

template<>
constinit const feature_rule body_box<nn::tflite_runner>::rule = feature_rule::of<body_box<nn::tflite_runner>>({
    .name = "BodyBoxTFL",
    .run_mode = run_mode::heavy,
});

} // namespace zyk::features
