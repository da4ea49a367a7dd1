// The camera record of a head-model face: where the pose puts the head, the
// frustum around it, and the Euler angles of the pose quaternion.

#include <zyk/recognizer/internal/features/ftk/face_camera.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zyk::features {
namespace {

constexpr float u = ftk_head_half_extent;

std::array<float, 16> column_major_product(const std::array<float, 16>& a, const std::array<float, 16>& b)
{
    std::array<float, 16> out{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t k = 0; k < 4; ++k) {
                out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
            }
        }
    }
    return out;
}

TEST(ftk_pose_to_camera, a_still_head_of_scale_one_sits_on_the_axis_inside_its_frustum)
{
    const ftk_camera_record camera{1280, 720, 55.0f};
    const float T = std::tan(27.5f / 180.0f * std::numbers::pi_v<float>);
    const auto c = ftk_pose_to_camera(camera, ftk_pose_record{});
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.translation_x, 0.0f);
    EXPECT_EQ(c.translation_y, 0.0f);
    const float d = u / T;
    EXPECT_FLOAT_EQ(c.translation_z, -d);
    EXPECT_FLOAT_EQ(c.z_near, d - 1.5f * u);
    EXPECT_FLOAT_EQ(c.z_far, d + 1.5f * u);
    EXPECT_FLOAT_EQ(c.right, c.z_near * T);
    EXPECT_FLOAT_EQ(c.top, 720.0f / 1280.0f * c.z_near * T);
    EXPECT_EQ(c.left, -c.right);
    EXPECT_EQ(c.bottom, -c.top);
    EXPECT_EQ(c.rotation_x, 0.0f);
    EXPECT_EQ(c.rotation_y, 0.0f);
    EXPECT_EQ(c.rotation_z, 0.0f);

    // Column-major matrices: the head's centre goes to the middle of the
    // depth range's clip space and the middle of the frame.
    const auto m = column_major_product(c.projection, c.model_view);
    EXPECT_FLOAT_EQ(m[15], d); // clip w of the origin
    EXPECT_NEAR(m[12] / m[15], 0.0f, 1e-6f);
    EXPECT_NEAR(m[13] / m[15], 0.0f, 1e-6f);
    EXPECT_EQ(c.model_view[14], c.translation_z);
    EXPECT_EQ(c.projection[11], -1.0f);

    // A scale of 2 halves the distance; a shift moves the head by half
    // extents.
    ftk_pose_record near_pose;
    near_pose.log_scale = std::log(2.0f);
    near_pose.tx = 0.5f;
    near_pose.ty = -1.0f;
    const auto n = ftk_pose_to_camera(camera, near_pose);
    EXPECT_FLOAT_EQ(n.translation_z, -d / 2.0f);
    EXPECT_FLOAT_EQ(n.translation_x, 0.5f * u);
    EXPECT_FLOAT_EQ(n.translation_y, -u);
}

TEST(ftk_pose_to_camera, euler_angles_of_the_pose_quaternion)
{
    const ftk_camera_record camera{480, 640, 55.0f};
    const auto angles = [&](lbf::Quaternion q) {
        ftk_pose_record pose;
        pose.q = q;
        const auto c = ftk_pose_to_camera(camera, pose);
        return std::array<float, 3>{c.rotation_x, c.rotation_y, c.rotation_z};
    };
    const float half = std::numbers::sqrt2_v<float> / 2.0f;
    const float pi_2 = std::numbers::pi_v<float> / 2.0f;
    // 90 degrees about y: the sine argument 1 (clamped) gives pi / 2.
    EXPECT_NEAR(angles({half, 0.0f, half, 0.0f})[1], pi_2, 1e-3f);
    // An unnormalised quaternion is normalised first.
    const auto about_x = angles({2.0f * half, 2.0f * half, 0.0f, 0.0f});
    EXPECT_NEAR(about_x[0], pi_2, 1e-5f);
    EXPECT_NEAR(about_x[2], 0.0f, 1e-6f);
    const auto about_z = angles(lbf::quaternion_z(0.3));
    EXPECT_NEAR(about_z[2], 0.3f, 1e-6f);

    // A zero quaternion stays zero: no division by its length.
    EXPECT_EQ(lbf::make_quaternion(0.0f, 0.0f, 0.0f, 0.0f), (lbf::Quaternion{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(lbf::make_quaternion(0.0f, 0.0f, 3.0f, 4.0f), (lbf::Quaternion{0.0f, 0.0f, 0.6f, 0.8f}));
}

TEST(ftk_pose_to_camera, a_field_of_view_of_zero_is_taken_as_the_smallest_one)
{
    const auto zero = ftk_pose_to_camera({480, 640, 0.0f}, ftk_pose_record{});
    const auto smallest = ftk_pose_to_camera({480, 640, 0.0001f}, ftk_pose_record{});
    EXPECT_TRUE(std::isfinite(zero.translation_z));
    EXPECT_EQ(zero.translation_z, smallest.translation_z);
    EXPECT_EQ(zero.projection, smallest.projection);
}

} // namespace
} // namespace zyk::features
