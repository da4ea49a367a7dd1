/*
 * Turns the engine's head pose and camera into a full camera record: frustum bounds, angles,
 * translation and the two matrices. Distance follows from the logarithmic scale and the field of
 * view, and the other values build on it.
 */
#include <zyk/recognizer/internal/features/ftk/face_camera.hpp>

#include <algorithm>
#include <cmath>

namespace zyk::features {

camera_pos_t ftk_pose_to_camera(const ftk_camera_record& camera, const ftk_pose_record& pose)
{
    const float u = ftk_head_half_extent;
    const float T = ftk_half_fov_tangent(camera.fov);
    const float W = static_cast<float>(camera.width);
    const float H = static_cast<float>(camera.height);
    const float m = std::max(W, H);
    // At log_scale 0 the head's half extent just spans the tangent T; a log_scale of ln 2, about
    // 0.693, halves the distance.
    const float d = (u / T) / std::exp(pose.log_scale);
    const double near_plane = static_cast<double>(d) - 1.5 * static_cast<double>(u);
    const double far_plane = static_cast<double>(d) + 1.5 * static_cast<double>(u);
    const float z_near = static_cast<float>(near_plane);
    const float z_far = static_cast<float>(far_plane);
    // This reduces to z_near * T, the near plane's half size along the longer picture side.
    const float A = z_near * u / (u / T);
    const float X = (W / m) * A;
    const float Y = (H / m) * A;
    // E equals z_near / X and D equals z_near / Y, so matrix and bounds describe one frustum. For
    // 640 x 480, E is 1 / T and D is 1.333 / T.
    const float E = 2.0f / (2.0f * T * (W / m));
    const float D = 2.0f / (2.0f * T * (H / m));

    const lbf::Quaternion q = lbf::normalized(pose.q);
    const auto R = lbf::quaternion_to_matrix(q);
    const std::array<float, 3> t{u * pose.tx, u * pose.ty, -d};

    camera_pos_t c;
    c.valid = 1;
    c.left = -X;
    c.right = X;
    c.top = Y;
    c.bottom = -Y;
    c.z_near = z_near;
    c.z_far = z_far;
    c.rotation_x = lbf::quaternion_angle_x(q);
    c.rotation_y = lbf::quaternion_angle_y(q);
    c.rotation_z = lbf::quaternion_angle_z(q);
    c.translation_x = t[0];
    c.translation_y = t[1];
    c.translation_z = t[2];
    const lbf::Matrix4 model_view{R[0], R[1], R[2], t[0], R[3], R[4], R[5], t[1],
        R[6], R[7], R[8], t[2], 0.0f, 0.0f, 0.0f, 1.0f};
    const float depth = z_far - z_near;
    const lbf::Matrix4 projection{E, 0.0f, 0.0f, 0.0f, 0.0f, D, 0.0f, 0.0f, 0.0f, 0.0f, -(z_far + z_near) / depth,
        -2.0f * z_far * z_near / depth, 0.0f, 0.0f, -1.0f, 0.0f};
    // The matrices above are written row by row but stored by column, so the translation lands in
    // elements 12 to 14.
    for (std::size_t col = 0; col < 4; ++col) {
        for (std::size_t row = 0; row < 4; ++row) {
            c.model_view[col * 4 + row] = model_view[row * 4 + col];
            c.projection[col * 4 + row] = projection[row * 4 + col];
        }
    }
    return c;
}

} // namespace zyk::features
