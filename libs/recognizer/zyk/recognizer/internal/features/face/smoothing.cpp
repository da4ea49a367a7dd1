#include <zyk/recognizer/internal/features/face/smoothing.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

namespace zyk::features {

using interfaces::feature_id;

constinit const feature_rule skin_smooth_half_stuff::rule = feature_rule::of<skin_smooth_half_stuff>({
    .name = "SKIN_SMOOTH_HALF_STUFF",
    .deps = {&ftk_meta::rule},
    .public_id = feature_id::skin_smoothing,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule neck_smooth_half_stuff::rule = feature_rule::of<neck_smooth_half_stuff>({
    .name = "NECK_SMOOTH_HALF_STUFF",
    .deps = {&ftk_meta::rule},
    .public_id = feature_id::neck_smoothing,
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
