#pragma once

// Fitting schedules that turn a face's 68 landmarks into head-model latents:
// the first fit of a new face and the per-frame fit of a tracked one. The
// roll starts from the eye line, jaw-line landmarks are matched to the
// mesh's silhouette, and an open mouth blends in a fit that ignores the
// lips.

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/head_model_files.hpp>
#include <zyk/ftk_engine/solver.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Latents with the roll of the eye line (and a scale of at most 0 set to 1).
[[nodiscard]] std::vector<float> init_roll_from_eyes(std::span<const float> observed, std::vector<float> latents);

// The projection of the pose's camera after its model-view (row-major): a
// model point v goes to (a0, a1, a2) / a3 with a = M (v, 1).
[[nodiscard]] lbf::Matrix4 ftk_pose_clip_matrix(const ftk_camera_model& camera, const ftk_pose_record& pose);

// Vertices on edges between a triangle facing the camera and one facing
// away, sorted and distinct.
[[nodiscard]] std::vector<std::int32_t> silhouette_vertices(const ftk_camera_model& camera, const ftk_pose_record& pose,
                                                            std::span<const float> coefficients,
                                                            const ftk_edge_topology& topology);

struct ftk_fit_result {
    std::vector<std::int32_t> vertices;
    std::vector<float> latents;
};

[[nodiscard]] ftk_fit_result fit_contour(const ftk_face_mesh& mesh, const ftk_camera_model& camera,
                                         const ftk_edge_topology& topology, std::span<const float> observed,
                                         const ftk_mask& landmark_mask, const ftk_mask& parameter_mask,
                                         std::vector<float> latents, float threshold, int iterations, float clamp,
                                         float fov, float size);

[[nodiscard]] ftk_fit_result fit_face_tracking(const ftk_face_mesh& mesh, const ftk_camera_model& camera,
                                               const ftk_edge_topology& topology, std::span<const float> observed,
                                               const std::vector<float>& latents, float threshold,
                                               int contour_iterations, float clamp, float fov, float size);

[[nodiscard]] std::vector<float> fit_face_initial(const ftk_face_mesh& landmark_mesh, const ftk_camera_model& camera,
                                                  const ftk_edge_topology& topology, std::span<const float> observed,
                                                  std::vector<float> latents, float threshold, int iterations,
                                                  float clamp, float fov, float size);
