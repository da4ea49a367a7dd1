#pragma once

#include <cstdint>

namespace zyk::interfaces {

// The public numbers by which hosts and effects ask the recognizer for
// recognition features. Every other value names no feature.
enum class feature_id : std::int32_t {
    face_tracking = 0,
    action_units = 1,
    background = 2,
    hair_segmentation = 3,
    eye_segmentation = 4,
    skin_segmentation = 5,
    face_segmentation = 6,
    face_skin_segmentation = 7,
    lips_segmentation = 8,
    lips_shine = 9,
    occlusion = 10,
    glasses = 11,
    acne = 12,
    hand_skeleton = 13,
    frame_brightness = 14,
    eyebags = 15,
    face_acne = 16,
    ruler = 17,
    hair_strand = 18,
    pose_estimation = 19,
    skin_smoothing = 20,
    neck_smoothing = 21,
    body_segmentation = 22,
    creepy_smile = 23,
    nails = 24,
};

} // namespace zyk::interfaces
