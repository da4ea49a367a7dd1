#pragma once

// 2D projective transformations between image spaces (a camera picture, an
// event's own coordinates, a network input, the screen).

#include <zyk/types/interfaces/transformation.hpp>
#include <zyk/types/rect.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zyk {

// A 3x3 float matrix m0 ... m8 in row order. A point (x, y) maps to
// (X / W, Y / W) with X = m0 x + m1 y + m2, Y = m3 x + m4 y + m5 and
// W = m6 x + m7 y + m8; the division is skipped when W is exactly 1.
// `a * b` applies a first and then b (the matrix product B A).
class transformation : public interfaces::transformation {
public:
    using matrix_t = std::array<float, 9>;

    // The decomposition of a quarter-turn transformation (get_rotation).
    struct params {
        float scale_x = 1.0f;
        float scale_y = 1.0f;
        float t_x = 0.0f;
        float t_y = 0.0f;
        std::uint32_t rotation = 0;
        bool flip_x = false;
        bool flip_y = false;

        friend bool operator==(const params&, const params&) = default;
    };

    // The identity.
    transformation() noexcept;
    // Nine values in row order.
    explicit transformation(const float* matrix) noexcept;
    explicit transformation(const matrix_t& matrix) noexcept;
    // Scales (negated by the flips), translates, then turns the result by
    // `rotation` degrees. Requires positive scales and translations below
    // 100000.
    transformation(float scale_x, float scale_y, float t_x, float t_y, std::uint32_t rotation, bool flip_x, bool flip_y);
    // A rotation by `rotation` degrees about the origin.
    explicit transformation(std::uint32_t rotation);
    // Maps `source_rect` onto `target_rect`, centre onto centre, turned by
    // `rotation` degrees and then mirrored about the target's centre. Both
    // rectangles must be valid. A rectangle onto itself without rotation or
    // flips is exactly the identity.
    transformation(const rect& source_rect, const rect& target_rect, std::uint32_t rotation = 0, bool flip_x = false,
        bool flip_y = false);

    transformation(const transformation&) = default;
    transformation& operator=(const transformation&) = default;
    ~transformation() override = default;

    [[nodiscard]] std::shared_ptr<interfaces::transformation> chain(
        const std::shared_ptr<interfaces::transformation>& other) const override;
    [[nodiscard]] point2d transform_point(point2d p) const override;
    [[nodiscard]] rect transform_rect(const rect& r) const override;
    [[nodiscard]] bool equals(const interfaces::transformation& other) const override;
    [[nodiscard]] std::shared_ptr<interfaces::transformation> clone() const override;
    [[nodiscard]] std::vector<float> get_matrix() const override;

    // This first, then `other`.
    [[nodiscard]] transformation operator*(const transformation& other) const;

    // The inverse by value; the inverse of an affine matrix is normalised to
    // the last row (0, 0, 1). A singular matrix raises std::logic_error
    // "transformation::inverse(): transformation matrix is singular".
    [[nodiscard]] transformation inverse() const;

    // For an affine matrix that turns by a multiple of 90 degrees: its
    // scales, translation, angle and vertical flip (a horizontal mirror comes
    // back as a half turn with flip_y). Empty otherwise.
    [[nodiscard]] std::optional<params> get_rotation() const;

    [[nodiscard]] const matrix_t& get_matrix_raw() const noexcept { return m_matrix; }
    // The values in column order.
    [[nodiscard]] matrix_t transpose() const noexcept;

    // |m6|, |m7| and |m8 - 1| are all within 3 * 2^-23.
    [[nodiscard]] bool is_affine() const noexcept;

protected:
    [[nodiscard]] std::shared_ptr<interfaces::transformation> inverse_shared() const override;

private:
    matrix_t m_matrix;
};

} // namespace zyk
