/*
 * Defines the rules of the segmentations instantiated with dummy_runner. Each is a constant built
 * at compile time, so other rules can take its address whatever the order of initialization. All
 * run as heavy; they differ in their dependency on ftk_meta, their public id and whether early
 * video passes skip them.
 */
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask_placeholders.hpp>

namespace zyk::features {

using interfaces::feature_id;
using nn::dummy_runner;

// No dependency is named, so this rule does not ask for ftk_meta to run first.
template<>
constinit const feature_rule skin_segm<dummy_runner>::rule = feature_rule::of<skin_segm<dummy_runner>>({
    .name = "SkinSegmDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::skin_segmentation,
    .skipped_in_early_video_passes = true,
});

// Unlike skin_segm, this one is not marked as skipped in early video passes.
template<>
constinit const feature_rule face_skin_segm<dummy_runner>::rule = feature_rule::of<face_skin_segm<dummy_runner>>({
    .name = "faceSegmDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::face_skin_segmentation,
});

template<>
constinit const feature_rule body_segmentation<dummy_runner>::rule = feature_rule::of<body_segmentation<dummy_runner>>({
    .name = "BodySegmentationDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::body_segmentation,
    .skipped_in_early_video_passes = true,
});

template<>
constinit const feature_rule occlusion<dummy_runner>::rule = feature_rule::of<occlusion<dummy_runner>>({
    .name = "occlusionDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::occlusion,
});

// The only rule here that both depends on ftk_meta and is skipped in early video passes.
template<>
constinit const feature_rule eye_segmentation<dummy_runner>::rule = feature_rule::of<eye_segmentation<dummy_runner>>({
    .name = "EyeSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::eye_segmentation,
    .skipped_in_early_video_passes = true,
});

template<>
constinit const feature_rule face_segm<dummy_runner>::rule = feature_rule::of<face_segm<dummy_runner>>({
    .name = "FaceSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::face_segmentation,
});

// Sets no public_id, so that field keeps its default; the retina and neck rules do the same.
template<>
constinit const feature_rule brows_segm<dummy_runner>::rule = feature_rule::of<brows_segm<dummy_runner>>({
    .name = "BrowsSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
});

template<>
constinit const feature_rule retina_segmentation<dummy_runner>::rule = feature_rule::of<retina_segmentation<dummy_runner>>({
    .name = "RetinaSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
});

// Names neither a dependency nor a public id.
template<>
constinit const feature_rule neck_segm<dummy_runner>::rule = feature_rule::of<neck_segm<dummy_runner>>({
    .name = "NeckSegmDummy",
    .run_mode = run_mode::heavy,
});

} // namespace zyk::features
