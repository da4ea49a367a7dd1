#pragma once

// Faces the host tracked by its own means (zyk::external_faces_data) turned
// into the pipeline's face result: the host's face mesh gives 86 key points,
// a linear regression gives the head model's 30 shape coefficients, an
// affine fit places the head model on the key points, and the host's
// matrices give the camera record.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>

#include <zyk/types/frame_data.hpp>

#include <memory>

namespace zyk::features {

class arkit_regressor : public base<arkit_regressor> {
public:
    static const feature_rule rule;

    // Loads the head model of the resource folder "MoMoFTK".
    arkit_regressor();
    // With a head model loaded elsewhere.
    explicit arkit_regressor(head_model_holder model);

    void process_impl(zyk::frame_data& frame) override;

private:
    std::unique_ptr<head_model_holder> m_model;
};

} // namespace zyk::features
