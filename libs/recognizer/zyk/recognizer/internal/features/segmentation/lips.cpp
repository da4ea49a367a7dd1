#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>

namespace zyk::features {

template<>
constinit const feature_rule lips_segm<nn::tflite_runner>::rule = feature_rule::of<lips_segm<nn::tflite_runner>>({
    .name = "LipsTFL",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = interfaces::feature_id::lips_segmentation,
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
