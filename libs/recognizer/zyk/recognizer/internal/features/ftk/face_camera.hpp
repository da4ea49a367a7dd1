#pragma once

// The camera of a head-model pipeline and the camera record of a face: the
// head placed by a pose (rotation, translation in the image plane, log of the
// scale) in front of a pinhole camera whose field of view spans the frame's
// larger side.

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/types/results/ftk.hpp>

#include <cstdint>

namespace zyk::features {

struct ftk_camera_record {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    float fov = 0.0f; // degrees
};

// Half the largest extent of the head model's bounding box (its y extent).
inline constexpr float ftk_head_half_extent = 141.44505f;

// The face's camera record for the pose: the frustum of near and far planes
// 1.5 half extents before and behind the head, the Euler angles of the pose
// quaternion, the head's position, and the model-view and projection matrices
// (column-major); `valid` is 1.
[[nodiscard]] camera_pos_t ftk_pose_to_camera(const ftk_camera_record& camera, const ftk_pose_record& pose);

} // namespace zyk::features
