/*
 * Defines the constant rules that describe the acne, eye bag, face acne, creepy smile and gender
 * features: a name, dependencies, a run mode and, for some, a public id. The rules refer to one
 * another by address, and constinit makes the compiler reject a rule that would need run-time
 * initialisation, so they do not rely on the order in which source files are initialised. Where a
 * detector and an inpainting step form a pair, the public id sits on the inpainting side and the
 * detector is named in its deps.
 */
#include <zyk/recognizer/internal/features/face/face_placeholders.hpp>

#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask_placeholders.hpp>

namespace zyk::features {

using interfaces::feature_id;
using nn::dummy_runner;

constinit const feature_rule acne_detector::rule = feature_rule::of<acne_detector>({
    .name = "ACNE_DETECTOR",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

// Names the skin mask but not the acne detector, and sets no public id. The acne_with_detector
// rule at the end shares this name, adds the detector and carries the id.
constinit const feature_rule acne_inpaint::rule = feature_rule::of<acne_inpaint>({
    .name = "ACNE_INPAINT",
    .deps = {&ftk_meta::rule, &skin_segm<dummy_runner>::rule},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

// Specialises the static member for dummy_runner alone. Using eyebags with another Runner's rule
// needs a definition of its own, or the link fails.
template<>
constinit const feature_rule eyebags<dummy_runner>::rule = feature_rule::of<eyebags<dummy_runner>>({
    .name = "EyeBagsDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

// The id eyebags belongs to this step and not to the detector, which is listed in deps.
constinit const feature_rule eyebags_inpaint::rule = feature_rule::of<eyebags_inpaint>({
    .name = "eyebags_inpaint",
    .deps = {&eyebags<dummy_runner>::rule, &ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::eyebags,
    .skipped_in_early_video_passes = true,
});

template<>
constinit const feature_rule face_acne<dummy_runner>::rule = feature_rule::of<face_acne<dummy_runner>>({
    .name = "FaceAcneDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule face_acne_inpaint::rule = feature_rule::of<face_acne_inpaint>({
    .name = "face_acne_inpaint",
    .deps = {&face_acne<dummy_runner>::rule, &ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::face_acne,
    .skipped_in_early_video_passes = true,
});

// There is no separate inpainting step for this feature, so the rule carries the public id itself.
template<>
constinit const feature_rule creepy_smile<dummy_runner>::rule = feature_rule::of<creepy_smile<dummy_runner>>({
    .name = "CreepySmileDummy",
    .deps = {&skin_segm<dummy_runner>::rule, &ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::creepy_smile,
    .skipped_in_early_video_passes = true,
});

// The one rule here that leaves skipped_in_early_video_passes at its default. It depends on both
// the Y and the UV preprocessing.
template<>
constinit const feature_rule gender_cml<empty_model_wrapper>::rule = feature_rule::of<gender_cml<empty_model_wrapper>>({
    .name = "GenderAge",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule},
    .run_mode = run_mode::heavy,
});

} // namespace zyk::features

namespace zyk {

// Requesting acne processing by number pulls in the acne detector.
template<>
constinit const features::feature_rule features::acne_with_detector::rule
    = features::feature_rule::of<features::acne_with_detector>({
        .name = "ACNE_INPAINT",
        .deps = {&features::ftk_meta::rule, &features::skin_segm<nn::dummy_runner>::rule, &features::acne_detector::rule},
        .run_mode = features::run_mode::heavy,
        .public_id = interfaces::feature_id::acne,
        .skipped_in_early_video_passes = true,
    });

} // namespace zyk
