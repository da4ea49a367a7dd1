#include <zyk/recognizer/internal/features/frame/brightness.hpp>

#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

namespace zyk::features {

constinit const feature_rule frame_brightness::rule = feature_rule::of<frame_brightness>({
    .name = "FrameBrightness",
    .deps = {&ftk_preprocessing_y::rule},
    .public_id = interfaces::feature_id::frame_brightness,
});

constinit const feature_rule dirty_cam::rule = feature_rule::of<dirty_cam>({
    .name = "DirtyCamera",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule},
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
