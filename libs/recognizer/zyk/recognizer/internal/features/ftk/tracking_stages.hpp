#pragma once

// The stages of face tracking that ftk_meta drives beyond a feature's own
// calls, as it sees them.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <vector>

namespace zyk::features {

// The tracked faces as a frame finds them, one per slot, in the engine
// frame: `found[i]` present where the face was found in the frame, `lost[i]`
// present (at the box where it was found last) where the frame lost it.
struct followed_faces {
    std::vector<face_box> found;
    std::vector<face_box> lost;
};

// The prior network as face tracking drives it: on the detections of the
// faces it does not track yet (ftk_prior_nn).
class ftk_prior_stage : public i_feature_base {
public:
    using i_feature_base::i_feature_base;
    virtual void process_detections(zyk::frame_data& frame, const followed_faces* tracked,
        const transformation* engine_frame, bool landmark_mode) = 0;
};

// The landmark stage as face tracking drives it (landmark_detector_nn): the
// faces it tracks are followed into a frame before the frame's detections
// are looked at, and the new faces start after.
class ftk_landmark_stage : public i_feature_base {
public:
    using i_feature_base::i_feature_base;
    // Follows the tracked faces into the frame.
    [[nodiscard]] virtual followed_faces follow(zyk::frame_data& frame) = 0;
    // Starts faces from the frame's pose estimates and adds the frame's
    // face-tracking result.
    virtual void start(zyk::frame_data& frame) = 0;
};

// The tracking engine as face tracking drives it (ftk_stage).
class ftk_tracking_stage : public i_feature_base {
public:
    using i_feature_base::i_feature_base;
    virtual void set_option_flag(bool value) noexcept = 0;
    [[nodiscard]] virtual std::vector<face_box> face_boxes() const = 0;
};

} // namespace zyk::features
