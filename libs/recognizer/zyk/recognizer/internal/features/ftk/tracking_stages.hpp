#pragma once

// The stages of face tracking that ftk_meta drives beyond a feature's own
// calls, as it sees them.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <vector>

namespace zyk::features {

// The prior network as face tracking drives it: on the detections of the
// faces it does not track yet (ftk_prior_nn).
class ftk_prior_stage : public i_feature_base {
public:
    using i_feature_base::i_feature_base;
    virtual void process_detections(zyk::frame_data& frame, const std::vector<face_box>* tracked,
        const transformation* engine_frame, bool landmark_mode) = 0;
};

// The tracking engine as face tracking drives it (ftk_stage).
class ftk_tracking_stage : public i_feature_base {
public:
    using i_feature_base::i_feature_base;
    virtual void set_option_flag(bool value) noexcept = 0;
    [[nodiscard]] virtual std::vector<face_box> face_boxes() const = 0;
};

} // namespace zyk::features
