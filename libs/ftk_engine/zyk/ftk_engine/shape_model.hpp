#pragma once

// The state of one tracked face: head-model parameters, the landmarks and key
// points they project to, and the three-stage smoothing filter of the
// parameters.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lbf {

// Number of parameter values the smoothing filter follows.
inline constexpr std::size_t smoothed_value_count = 49;

struct SmoothingStage {
    std::array<float, smoothed_value_count> step{}; // change at the last update
    std::array<float, smoothed_value_count> state{}; // last output
    bool reset = true; // the next update starts the stage afresh
};

struct ShapeModel {
    ShapeModel() = default;
    ShapeModel(std::size_t param_count, std::size_t landmark_count);

    // Nine points: the projected head origin, landmarks 18 and 25, six
    // projected reference points.
    std::array<float, 18> key_points{};
    // 0-3 rotation quaternion (w, x, y, z), 4 tx, 5 ty, 6 scale, 7-13
    // increments, 14 and 15 cosine and sine of the roll, 16 on model
    // parameters.
    std::vector<float> params;
    std::vector<float> landmarks; // x, y pairs in engine frame coordinates
    std::vector<float> stable_params; // the smoothing filter's output
    SmoothingStage stage1;
    SmoothingStage stage2;
    SmoothingStage stage3;

    // Runs the three smoothing stages from `params` into `stable_params`.
    // Values 0 to 48 are smoothed; values past them are passed through.
    void Smooth();
};

// Per-face pose kept between frames for the motion forecast.
struct MotionPose {
    float tx = 0.0F;
    float ty = 0.0F;
    float scale = 0.0F;
    float qw = 0.0F;
    float qx = 0.0F;
    float qy = 0.0F;
    float qz = 0.0F;
    bool valid = false;
};

struct MotionRecord {
    MotionPose previous;
    MotionPose current;
};

// The two exponential averages of the double smoothing.
struct MotionSmoothing {
    MotionPose s1;
    MotionPose s2;
};

// Largest magnitude of a whole-pixel coordinate made from floats.
inline constexpr int pixel_coordinate_limit = 2'000'000'000;

// A coordinate as a whole pixel: truncated toward zero, held to
// +-pixel_coordinate_limit, and 0 when not finite, so that sums and
// differences of two of them still fit in 32 bits.
[[nodiscard]] int pixel_coordinate(float v) noexcept;

// The square around the eyes of a landmark set (x, y pairs). With a
// previous square (side > 0) a new side or centre within 1.5 pixels of the
// previous one keeps the previous value. No landmarks give (0, 0, 0, 0).
void face_box_from_landmarks(std::span<const float> landmarks, std::array<int, 4>& box);

} // namespace lbf
