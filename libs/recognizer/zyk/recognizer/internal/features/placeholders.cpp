/*
 * Defines constant rules for features that run without producing a result, and the two factories
 * that turn such a rule into a feature object. Each rule hands itself, its details and a factory
 * to `placeholder_rule`; a factory later receives a rule and builds a `placeholder` carrying that
 * rule's name and identifier. Rules refer to one another by address through `.deps`, so a
 * dependency may be defined later or in another source. Only the eye bag and face acne inpaintings
 * use the second factory, which adds a nested face restoration step.
 */
#include <zyk/recognizer/internal/features/placeholders.hpp>

#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

namespace zyk::features {

placeholder::placeholder(const feature_rule& rule)
    : i_feature_base(rule.name, rule.id)
{
    // The base constructor gets just the name and identifier, so the thread choice has to be
    // carried over separately; every constructor reaches this line, the two-rule one by
    // delegation.
    set_runs_on_processing_thread(rule.on_processing_thread);
}

// The nested step is built with the one-rule constructor, so it has no restoration of its own and
// the nesting stops at one level.
placeholder::placeholder(const feature_rule& rule, const feature_rule& restoration)
    : placeholder(rule)
{
    m_restoration = std::make_unique<placeholder>(restoration);
}

// A placeholder built from one rule holds a null pointer here and has nothing to do. The nested
// step is reached only through this method, since processing is empty and does not run it.
void placeholder::reset()
{
    if (m_restoration) {
        m_restoration->clean();
    }
}

std::shared_ptr<interfaces::feature> make_placeholder(const feature_rule& rule, options_storage& /*options*/)
{
    return std::make_shared<placeholder>(rule);
}

// Has the same signature as `make_placeholder`, so a rule can take either as its factory. Each
// call builds a separate restoration step, so two inpainting features never share one.
std::shared_ptr<interfaces::feature> make_inpaint_placeholder(const feature_rule& rule, options_storage& /*options*/)
{
    return std::make_shared<placeholder>(rule, placeholders::face_restoration);
}

namespace placeholders {

using interfaces::feature_id;

namespace {

// The rule `self` of a placeholder, built by `factory`.
constexpr feature_rule placeholder_rule(
    const feature_rule& self, const feature_details& details, feature_factory_fn factory = &make_placeholder) noexcept
{
    // `self` is the rule still being initialised by this very call. Its address may be passed on,
    // but reading its fields here would not be a constant expression and `constinit` would reject
    // the rule.
    return feature_rule::placeholder(self, details, factory);
}

} // namespace

// Segmentations.

constinit const feature_rule skin_segm = placeholder_rule(skin_segm, {
    .name = "SkinSegmDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::skin_segmentation,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule face_skin_segm = placeholder_rule(face_skin_segm, {
    .name = "faceSegmDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::face_skin_segmentation,
});

constinit const feature_rule body_segmentation = placeholder_rule(body_segmentation, {
    .name = "BodySegmentationDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::body_segmentation,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule occlusion = placeholder_rule(occlusion, {
    .name = "occlusionDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::occlusion,
});

// Designated initialisers must follow the declaration order of `feature_details`; this rule shows
// the order for the five fields used here. Fields left out keep their defaults.
constinit const feature_rule eye_segmentation = placeholder_rule(eye_segmentation, {
    .name = "EyeSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::eye_segmentation,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule face_segm = placeholder_rule(face_segm, {
    .name = "FaceSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::face_segmentation,
});

// No `.public_id` is given, so the field keeps its default; other rules can still name this one by
// address in their `.deps`.
constinit const feature_rule brows_segm = placeholder_rule(brows_segm, {
    .name = "BrowsSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
});

constinit const feature_rule retina_segmentation = placeholder_rule(retina_segmentation, {
    .name = "RetinaSegmentationDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
});

constinit const feature_rule neck_segm = placeholder_rule(neck_segm, {
    .name = "NeckSegmDummy",
    .run_mode = run_mode::heavy,
});

// Faces.

constinit const feature_rule acne_detector = placeholder_rule(acne_detector, {
    .name = "ACNE_DETECTOR",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

// Shares its name with `acne_with_detector`, so the name alone does not tell the two apart: this
// one leaves out the detector and sets no public identifier. It uses the default factory, so it
// has no restoration step.
constinit const feature_rule acne_inpaint = placeholder_rule(acne_inpaint, {
    .name = "ACNE_INPAINT",
    .deps = {&ftk_meta::rule, &skin_segm},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

// Requesting acne processing by number pulls in the acne detector.
constinit const feature_rule acne_with_detector = placeholder_rule(acne_with_detector, {
    .name = "ACNE_INPAINT",
    .deps = {&ftk_meta::rule, &skin_segm, &acne_detector},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::acne,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule eyebags = placeholder_rule(eyebags, {
    .name = "EyeBagsDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

// The third argument replaces the default factory; without it the feature would be built with no
// restoration step to clean.
constinit const feature_rule eyebags_inpaint = placeholder_rule(eyebags_inpaint,
    {
        .name = "eyebags_inpaint",
        .deps = {&eyebags, &ftk_meta::rule},
        .run_mode = run_mode::heavy,
        .public_id = feature_id::eyebags,
        .skipped_in_early_video_passes = true,
    },
    &make_inpaint_placeholder);

constinit const feature_rule face_acne = placeholder_rule(face_acne, {
    .name = "FaceAcneDummy",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule face_acne_inpaint = placeholder_rule(face_acne_inpaint,
    {
        .name = "face_acne_inpaint",
        .deps = {&face_acne, &ftk_meta::rule},
        .run_mode = run_mode::heavy,
        .public_id = feature_id::face_acne,
        .skipped_in_early_video_passes = true,
    },
    &make_inpaint_placeholder);

constinit const feature_rule creepy_smile = placeholder_rule(creepy_smile, {
    .name = "CreepySmileDummy",
    .deps = {&skin_segm, &ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = feature_id::creepy_smile,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule gender_age = placeholder_rule(gender_age, {
    .name = "GenderAge",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule},
    .run_mode = run_mode::heavy,
});

// Not a dependency of the inpainting rules: `make_inpaint_placeholder` passes it directly as the
// second rule. Being constant-initialised, it is ready even if a factory is called during static
// initialisation.
constinit const feature_rule face_restoration = placeholder_rule(face_restoration, {
    .name = "FaceRestorationDummy",
});

// Hands and nails.

constinit const feature_rule hand_detector = placeholder_rule(hand_detector, {
    .name = "HandDetectorDummy",
    .run_mode = run_mode::heavy,
});

constinit const feature_rule hand_skelet = placeholder_rule(hand_skelet, {
    .name = "HandSkeletDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::hand_skeleton,
});

constinit const feature_rule nails = placeholder_rule(nails, {
    .name = "NailsDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::nails,
    .skipped_in_early_video_passes = true,
});

} // namespace placeholders

} // namespace zyk::features
