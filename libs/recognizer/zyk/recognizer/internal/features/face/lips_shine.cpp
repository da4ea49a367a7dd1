#include <zyk/recognizer/internal/features/face/lips_shine.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask2cpu.hpp>

namespace zyk::features {

constinit const feature_rule lips_shine::rule = feature_rule::of<lips_shine>({
    .name = "LipsShine",
    .deps = {&mask2cpu<lips_mask_gpu_event>::rule},
    .public_id = interfaces::feature_id::lips_shine,
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
