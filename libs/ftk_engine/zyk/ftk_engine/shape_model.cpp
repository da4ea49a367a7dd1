/*
 * Smooths the parameters of a tracked face over time and derives a steady square around the eyes
 * from its landmarks. Smooth passes the values through three adaptive filter stages, each keeping
 * its own state between calls, so it has to run once per update and in stage order. The box code
 * keeps its memory in the caller's array instead: the previous square goes in and the new one
 * comes out.
 */
#include <zyk/ftk_engine/shape_model.hpp>

#include <algorithm>
#include <cmath>

namespace lbf {

namespace {

struct gain_constants {
    float k_pose; // values 0-18
    float c_pose;
    float k_shape; // values 19-48
    float c_shape;
};

constexpr std::array<gain_constants, 3> stage_constants{{
    {5000.0F, 0.01F, 20.0F, 0.05F},
    {5000.0F * 100.0F, 0.02F, 20.0F, 0.025F},
    {500.0F, 0.05F, 20.0F * 20.0F, 0.025F},
}};

// Moves each state towards its input by a gain that grows with the previous change. Input and
// output may be the same vector, as each value is read before it is written.
void update_stage(SmoothingStage& stage, const gain_constants& constants, const std::vector<float>& input,
                  std::vector<float>& output, std::size_t count, bool first)
{
    for (std::size_t j = 0; j < count; ++j) {
        const float x = input[j];
        if (stage.reset) {
            stage.step[j] = 0.0F;
            stage.state[j] = x;
            // The later stages work in place, so their output already holds x.
            if (first) {
                output[j] = x;
            }
            continue;
        }
        const bool pose = j < 19;
        const float k = pose ? constants.k_pose : constants.k_shape;
        const float c = pose ? constants.c_pose : constants.c_shape;
        // Equals g / (g + 1) with g = k * step + c. For the first stage's pose values a step of 0
        // gives about 0.01, which damps jitter, and a step of 0.01 gives about 0.98, which follows
        // motion. The positive c keeps the inner division defined.
        const float gain = 1.0F / (1.0F / (k * stage.step[j] + c) + 1.0F);
        const float value = stage.state[j] + gain * (x - stage.state[j]);
        // Has to come before the state is overwritten, or the step would be 0.
        stage.step[j] = std::abs(value - stage.state[j]);
        stage.state[j] = value;
        output[j] = value;
    }
    stage.reset = false;
}

} // namespace

ShapeModel::ShapeModel(std::size_t param_count, std::size_t landmark_count)
    : params(param_count, 0.0F)
    , landmarks(2 * landmark_count, 0.0F)
    , stable_params(param_count, 0.0F)
{
}

void ShapeModel::Smooth()
{
    // A shorter parameter vector smooths what it has; values past the
    // filter's reach keep their estimate rather than staying at 0.
    stable_params.resize(params.size());
    const std::size_t count = std::min(params.size(), smoothed_value_count);
    std::copy(params.begin() + static_cast<std::ptrdiff_t>(count), params.end(),
              stable_params.begin() + static_cast<std::ptrdiff_t>(count));
    update_stage(stage1, stage_constants[0], params, stable_params, count, true);
    update_stage(stage2, stage_constants[1], stable_params, stable_params, count, false);
    update_stage(stage3, stage_constants[2], stable_params, stable_params, count, false);
}

void face_box_from_landmarks(std::span<const float> landmarks, std::array<int, 4>& box)
{
    const std::size_t n = landmarks.size() / 2;
    if (n == 0) {
        box = {0, 0, 0, 0};
        return;
    }
    std::array<std::size_t, 4> corners{36, 39, 42, 45};
    if (n == 21) {
        corners = {0, 3, 6, 9};
    } else if (n == 52) {
        corners = {22, 25, 28, 31};
    } else if (n == 64) {
        corners = {34, 37, 40, 43};
    }
    // Fewer points than the eye corners need: take the last point in place
    // of each missing one.
    for (auto& c : corners) {
        c = std::min(c, n - 1);
    }
    const auto point = [&](std::size_t i) { return std::array<float, 2>{landmarks[2 * i], landmarks[2 * i + 1]}; };
    const auto a = point(corners[0]);
    const auto b = point(corners[1]);
    const auto c = point(corners[2]);
    const auto d = point(corners[3]);
    // With the outer corners at (30, 50) and (90, 50) the distance is 60 and the side 80. If the
    // inner corners are also at height 50, the centre is (60, 50) and the box (20, 10, 80, 80).
    float side = 4.0F / 3.0F * std::sqrt((a[0] - d[0]) * (a[0] - d[0]) + (a[1] - d[1]) * (a[1] - d[1]));
    float centre_x = (a[0] + d[0]) / 2;
    float centre_y = ((d[1] + c[1]) / 2 + (a[1] + b[1]) / 2) / 2;
    const int previous = box[2];
    if (previous > 0) {
        const auto w = static_cast<float>(previous);
        // Side and centre are held independently: a previous side of 80 absorbs a new 81.2 even if
        // the centre moves.
        if (std::abs(side - w) < 1.5F) {
            side = w;
        }
        const float px = static_cast<float>(box[0]) + w / 2;
        const float py = static_cast<float>(box[1]) + w / 2;
        if (std::sqrt((px - centre_x) * (px - centre_x) + (py - centre_y) * (py - centre_y)) < 1.5F) {
            centre_x = px;
            centre_y = py;
        }
    }
    // floor rather than truncation, so that -0.5 becomes -1 and the corner moves evenly across 0.
    box[0] = pixel_coordinate(std::floor(centre_x - side / 2));
    box[1] = pixel_coordinate(std::floor(centre_y - side / 2));
    box[2] = pixel_coordinate(std::trunc(side));
    box[3] = box[2];
}

int pixel_coordinate(float v) noexcept
{
    constexpr auto limit = static_cast<float>(pixel_coordinate_limit);
    // Infinities give 0, not the limit. The limit is exact as a float and below the int maximum,
    // so the conversion is defined.
    return std::isfinite(v) ? static_cast<int>(std::clamp(v, -limit, limit)) : 0;
}

} // namespace lbf
