#pragma once

// Features whose networks are not shipped: skin, face, body, eye, brow and
// retina segmentations, occlusion, acne, eye bags and face acne with their
// inpainting, the creepy smile, gender and age, hands and nails. They can be
// requested and run, and write no event. Each is a rule alone: one
// placeholder class stands for all of them, under the rule's identifier and
// name.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/feature_rule.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>

#include <memory>

namespace zyk::features {

class placeholder final : public i_feature_base {
public:
    // The feature of a placeholder rule.
    explicit placeholder(const feature_rule& rule);
    // An inpainting step: cleaning it cleans its face restoration step.
    placeholder(const feature_rule& rule, const feature_rule& restoration);

    void process_impl(zyk::frame_data&) override {}
    void reset() override;

private:
    std::unique_ptr<placeholder> m_restoration;
};

// The rules' factories: a placeholder, or one with the face restoration step.
[[nodiscard]] std::shared_ptr<interfaces::feature> make_placeholder(const feature_rule& rule, options_storage&);
[[nodiscard]] std::shared_ptr<interfaces::feature> make_inpaint_placeholder(
    const feature_rule& rule, options_storage&);

namespace placeholders {

// Segmentations.
extern const feature_rule skin_segm;
extern const feature_rule face_skin_segm;
extern const feature_rule body_segmentation;
extern const feature_rule occlusion;
extern const feature_rule eye_segmentation;
extern const feature_rule face_segm;
extern const feature_rule brows_segm;
extern const feature_rule retina_segmentation;
// The neck region of the smoothing square; owned by the neck smoothing, not
// listed in the table.
extern const feature_rule neck_segm;

// Faces.
extern const feature_rule acne_detector;
extern const feature_rule acne_inpaint;
// The acne inpainting under an identifier of its own that brings the acne
// detector along.
extern const feature_rule acne_with_detector;
extern const feature_rule eyebags;
extern const feature_rule eyebags_inpaint;
extern const feature_rule face_acne;
extern const feature_rule face_acne_inpaint;
extern const feature_rule creepy_smile;
extern const feature_rule gender_age;
// The face restoration step of the inpaintings; not listed in the table.
extern const feature_rule face_restoration;

// Hands and nails.
extern const feature_rule hand_detector;
extern const feature_rule hand_skelet;
extern const feature_rule nails;

} // namespace placeholders

} // namespace zyk::features
