#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>

namespace zyk::features {

using interfaces::feature_id;

template<>
constinit const feature_rule background<nn::tflite_runner>::rule = feature_rule::of<background<nn::tflite_runner>>({
    .name = "BackgroundTFL",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::background,
    .skipped_in_early_video_passes = true,
});

template<>
constinit const feature_rule hair_segmentation<nn::tflite_runner>::rule
    = feature_rule::of<hair_segmentation<nn::tflite_runner>>({
        .name = "hair_segmentationTFL",
        .run_mode = run_mode::heavy,
        .public_id = feature_id::hair_segmentation,
        .skipped_in_early_video_passes = true,
    });

} // namespace zyk::features
