#pragma once

// Faces the host tracked by its own means (zyk::external_faces_data) turned
// into the pipeline's face result: the host's face mesh gives 86 key points,
// a linear regression gives the head model's 30 shape coefficients, an
// affine fit places the head model on the key points, and the host's
// matrices give the camera record.
//
// The key-point map past its first five entries and the regression weights
// are placeholders (see arkit_regressor.cpp) until trained values exist.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/interfaces/frame_data.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zyk::features {

inline constexpr std::size_t arkit_key_point_count = 86;
inline constexpr std::size_t arkit_coefficient_count = 30;

// One key point: a weighted sum of three host mesh vertices.
struct arkit_key_point {
    std::array<std::int32_t, 3> vertices;
    std::array<float, 3> weights;
};

[[nodiscard]] const std::array<arkit_key_point, arkit_key_point_count>& arkit_key_point_map();

// The linear regression of the shape coefficients from the 172 key-point
// features: row j of `weights` and `biases[j]` give coefficient j.
struct arkit_regression {
    std::vector<std::array<float, 2 * arkit_key_point_count>> weights;
    std::array<float, arkit_coefficient_count> biases{};
};

// The regression the feature runs with: placeholder weights (see
// arkit_regressor.cpp) and the known biases.
[[nodiscard]] const arkit_regression& arkit_default_regression();

// The 86 key points (x, y, z) of a host mesh. A mesh without the vertices
// the map names is refused with a located std::runtime_error.
[[nodiscard]] std::vector<std::array<float, 3>> arkit_key_points(std::span<const float> host_vertices);

// The 30 shape coefficients of the key points. Key points whose eyes
// coincide are refused with a located std::runtime_error.
[[nodiscard]] std::array<float, arkit_coefficient_count> arkit_coefficients(
    std::span<const std::array<float, 3>> key_points, const arkit_regression& regression = arkit_default_regression());

// The least-squares affine map (column-major 4 x 4, last row 0 0 0 1) from
// the model points onto the measured ones; none when the normal matrix is
// singular.
[[nodiscard]] std::optional<std::array<float, 16>> arkit_affine_fit(
    std::span<const std::array<float, 4>> model, std::span<const std::array<float, 3>> measured);

class arkit_regressor : public base<arkit_regressor> {
public:
    static const feature_rule rule;

    // Loads the head model of the resource folder "MoMoFTK".
    arkit_regressor();
    // With a head model loaded elsewhere and, for tests, a regression of
    // their own (30 rows of weights).
    explicit arkit_regressor(
        head_model_holder model, const arkit_regression& regression = arkit_default_regression());

    void process_impl(zyk::frame_data& frame) override;

private:
    void regress_face(const external_face& host, std::size_t index, ftk_recognition_result& result);

    std::unique_ptr<head_model_holder> m_model;
    arkit_regression m_regression;
    // The last fit of each face, kept when a fit cannot be solved.
    std::vector<std::optional<std::array<float, 16>>> m_fits;
};

} // namespace zyk::features
