/*
 * Implements a plane transformation as a 3 x 3 row-major matrix that acts on column vectors (x, y,
 * 1). The constructors compose scales, flips, turns and shifts into that matrix, points and
 * rectangles are mapped through it, and get_rotation() takes an affine matrix apart again. Inside,
 * multiply() is the ordinary matrix product, whose right operand acts first; the public operator*
 * and chain() read left to right instead. Mixing up the two orders gives a valid but different
 * mapping.
 */
#include <zyk/types/transformation.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zyk {
namespace {

using matrix_t = transformation::matrix_t;

constexpr float affine_epsilon = 3.0f / 8388608.0f; // 3 * 2^-23
constexpr float degrees_to_radians = 0.017453292f;
constexpr float radians_to_degrees = 57.29578f;
constexpr float pi = 3.1415927f;

constexpr matrix_t identity_matrix{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

// The matrix product a * b.
matrix_t multiply(const matrix_t& a, const matrix_t& b) noexcept
{
    matrix_t r{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            r[row * 3 + col] = a[row * 3] * b[col] + a[row * 3 + 1] * b[3 + col] + a[row * 3 + 2] * b[6 + col];
        }
    }
    return r;
}

matrix_t rotation_matrix(std::uint32_t degrees) noexcept
{
    const float radians = static_cast<float>(degrees) * degrees_to_radians;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return {c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f};
}

matrix_t translation_matrix(float x, float y) noexcept
{
    return {1.0f, 0.0f, x, 0.0f, 1.0f, y, 0.0f, 0.0f, 1.0f};
}

matrix_t scale_matrix(float x, float y) noexcept
{
    return {x, 0.0f, 0.0f, 0.0f, y, 0.0f, 0.0f, 0.0f, 1.0f};
}

std::int32_t round_to_int(float v) noexcept
{
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<std::int32_t>(std::lround(v));
}

} // namespace

transformation::transformation() noexcept
    : m_matrix(identity_matrix)
{
}

transformation::transformation(const float* matrix) noexcept
{
    // Reads nine floats in row order, so the caller must supply at least that many.
    std::copy_n(matrix, 9, m_matrix.begin());
}

transformation::transformation(const matrix_t& matrix) noexcept
    : m_matrix(matrix)
{
}

transformation::transformation(
    float scale_x, float scale_y, float t_x, float t_y, std::uint32_t rotation, bool flip_x, bool flip_y)
{
    // Scales must be positive; a mirror is asked for through the flip flags, which negate the
    // scale below.
    ZYK_ASSERT(scale_x > 0 && scale_y > 0);
    ZYK_ASSERT(t_x < 100000 && t_y < 100000);
    const float sx = flip_x ? -scale_x : scale_x;
    const float sy = flip_y ? -scale_y : scale_y;
    m_matrix = {sx, 0.0f, t_x, 0.0f, sy, t_y, 0.0f, 0.0f, 1.0f};
    if (rotation != 0) {
        // The turn comes last and so turns the translation too: with unit scales, t_x = 10, t_y =
        // 0 and a rotation of 90, the origin lands at about (0, 10).
        m_matrix = multiply(rotation_matrix(rotation), m_matrix);
    }
}

transformation::transformation(std::uint32_t rotation)
    : transformation(1.0f, 1.0f, 0.0f, 0.0f, rotation, false, false)
{
}

transformation::transformation(
    const rect& source_rect, const rect& target_rect, std::uint32_t rotation, bool flip_x, bool flip_y)
    : m_matrix(identity_matrix)
{
    ZYK_ASSERT(source_rect.is_valid());
    ZYK_ASSERT(target_rect.is_valid());
    // Nothing to do: the matrix stays the exact identity, free of rounding from the steps below.
    if (source_rect == target_rect && rotation == 0 && !flip_x && !flip_y) {
        return;
    }
    // The halves are integer divisions, so a width of 641 puts the centre 320 from the left edge.
    const float cs_x = static_cast<float>(source_rect.x + source_rect.width / 2);
    const float cs_y = static_cast<float>(source_rect.y + source_rect.height / 2);
    const float ct_x = static_cast<float>(target_rect.x + target_rect.width / 2);
    const float ct_y = static_cast<float>(target_rect.y + target_rect.height / 2);

    // The source turned about its centre: a quarter turn swaps the sides.
    rect turned{-(source_rect.width / 2), -(source_rect.height / 2), source_rect.width, source_rect.height};
    if (rotation != 0) {
        // For 640 x 480 turned by 90 this gives {-240, -320, 480, 640}, so a 480 x 640 target
        // needs a scale of 1 on both axes.
        turned = transformation(rotation).transform_rect(turned);
    }
    const float kx = static_cast<float>(target_rect.width) * (1.0f / static_cast<float>(turned.width));
    const float ky = static_cast<float>(target_rect.height) * (1.0f / static_cast<float>(turned.height));
    const float fx = flip_x ? -1.0f : 1.0f;
    const float fy = flip_y ? -1.0f : 1.0f;

    // Each product on the left adds a later step: source centre to the origin, turn, scale, flip,
    // then out to the target centre. Scale and flip follow the turn, so they work along the
    // target's axes.
    matrix_t m = translation_matrix(-cs_x, -cs_y);
    if (rotation != 0) {
        m = multiply(rotation_matrix(rotation), m);
    }
    m = multiply(scale_matrix(kx, ky), m);
    m = multiply(scale_matrix(fx, fy), m);
    m_matrix = multiply(translation_matrix(ct_x, ct_y), m);
}

std::shared_ptr<interfaces::transformation> transformation::chain(
    const std::shared_ptr<interfaces::transformation>& other) const
{
    ZYK_ASSERT(other != nullptr);
    // This transformation is applied first, then `other`. Another implementation of the interface
    // is reached through its matrix values, which must number at least nine.
    if (const auto* same = dynamic_cast<const transformation*>(other.get())) {
        return std::make_shared<transformation>(*this * *same);
    }
    const auto values = other->get_matrix();
    return std::make_shared<transformation>(*this * transformation(values.data()));
}

point2d transformation::transform_point(point2d p) const
{
    const auto& m = m_matrix;
    const float x = m[0] * p.x + m[1] * p.y + m[2];
    const float y = m[3] * p.x + m[4] * p.y + m[5];
    const float w = m[6] * p.x + m[7] * p.y + m[8];
    // The perspective division; affine matrices with an exact last row of 0, 0, 1 skip it.
    if (w != 1.0f) {
        return {x / w, y / w};
    }
    return {x, y};
}

// Only two opposite corners are mapped, so the result encloses the mapped rectangle for scales,
// flips, shifts and quarter turns, but not for other angles.
rect transformation::transform_rect(const rect& r) const
{
    const point2d a = transform_point({static_cast<float>(r.x), static_cast<float>(r.y)});
    // An empty rectangle keeps its mapped position and gets size zero.
    if (r.width <= 0 || r.height <= 0) {
        return {round_to_int(a.x), round_to_int(a.y), 0, 0};
    }
    const point2d b = transform_point({static_cast<float>(r.x + r.width), static_cast<float>(r.y + r.height)});
    // A flip or turn can swap the corners, hence min and max. Edges are rounded rather than sizes,
    // so neighbours stay joined: at scale 0.5, x ranges 0 to 5 and 5 to 10 become 0 to 3 and 3 to
    // 5.
    const std::int32_t x0 = round_to_int(std::min(a.x, b.x));
    const std::int32_t x1 = round_to_int(std::max(a.x, b.x));
    const std::int32_t y0 = round_to_int(std::min(a.y, b.y));
    const std::int32_t y1 = round_to_int(std::max(a.y, b.y));
    return {x0, y0, x1 - x0, y1 - y0};
}

bool transformation::equals(const interfaces::transformation& other) const
{
    if (const auto* same = dynamic_cast<const transformation*>(&other)) {
        return std::equal(m_matrix.begin(), m_matrix.end(), same->m_matrix.begin());
    }
    const auto values = other.get_matrix();
    // The comparison is exact, without tolerance. The size test must come first, as std::equal
    // reads nine values from the other side.
    return values.size() == m_matrix.size() && std::equal(m_matrix.begin(), m_matrix.end(), values.begin());
}

std::shared_ptr<interfaces::transformation> transformation::clone() const
{
    return std::make_shared<transformation>(*this);
}

std::vector<float> transformation::get_matrix() const
{
    return {m_matrix.begin(), m_matrix.end()};
}

std::shared_ptr<interfaces::transformation> transformation::inverse_shared() const
{
    return std::make_shared<transformation>(inverse());
}

transformation transformation::operator*(const transformation& other) const
{
    // The operands are swapped so that the left transformation acts first: doubling * shifting by
    // 10 takes 3 to 16, not 26.
    return transformation(multiply(other.m_matrix, m_matrix));
}

transformation transformation::inverse() const
{
    const auto& m = m_matrix;
    const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7])
        + m[6] * (m[1] * m[5] - m[2] * m[4]);
    // Only an exact zero is refused, since small scales give small determinants: 0.001 on both
    // axes gives about 0.000001 and still inverts.
    if (det == 0.0f) {
        // The one check that carries no location: callers show this text as it is.
        throw std::logic_error("transformation::inverse(): transformation matrix is singular");
    }
    const float k = 1.0f / det;
    // The transposed cofactors divided by the determinant.
    matrix_t r{
        (m[4] * m[8] - m[5] * m[7]) * k,
        (m[2] * m[7] - m[1] * m[8]) * k,
        (m[1] * m[5] - m[2] * m[4]) * k,
        (m[5] * m[6] - m[3] * m[8]) * k,
        (m[0] * m[8] - m[2] * m[6]) * k,
        (m[2] * m[3] - m[0] * m[5]) * k,
        (m[3] * m[7] - m[4] * m[6]) * k,
        (m[1] * m[6] - m[0] * m[7]) * k,
        (m[0] * m[4] - m[1] * m[3]) * k,
    };
    // Removes rounding residue from the last row, so that the inverse of an affine matrix is
    // exactly affine. r[8] is the divisor for the six values above and may be reset only after the
    // loop.
    if (is_affine()) {
        for (int i = 0; i < 6; ++i) {
            r[i] /= r[8];
        }
        r[6] = 0.0f;
        r[7] = 0.0f;
        r[8] = 1.0f;
    }
    return transformation(r);
}

// Finds the turn, scales and flip of an affine matrix, or nothing when the angle is not a quarter
// turn after rounding to whole degrees.
std::optional<transformation::params> transformation::get_rotation() const
{
    if (!is_affine()) {
        return std::nullopt;
    }
    const auto& m = m_matrix;
    const float cross = m[0] * m[3] - m[1] * m[4];
    float alpha = std::atan2(cross, 2.0f * m[0] * m[0]);
    // The second atan2 argument is never negative, so atan2 alone cannot report a half turn.
    if (cross == 0.0f && m[0] < 0.0f) {
        alpha = pi;
    } else if (cross == 0.0f && m[0] == 0.0f) {
        // An exact quarter turn (zeros on the diagonal) leaves atan2 with
        // nothing to go on; take a quarter turn and let u below choose
        // between 90 and 270.
        alpha = pi / 2.0f;
    }
    const float s = std::sin(alpha);
    const float c = std::cos(alpha);
    const float u = m[0] * c + m[3] * s;
    const float v = m[4] * c - m[1] * s;
    bool flip_y = v < 0.0f;
    float degrees = alpha * radians_to_degrees;
    // The x axis really points the opposite way, so the angle moves by half a turn. The sign of v
    // was taken along the wrong direction too, so the flip is inverted with it.
    if (u < 0.0f) {
        degrees -= 180.0f;
        flip_y = !flip_y;
    }
    // A NaN from the matrix must stop here, as lround has no defined result for it.
    if (!std::isfinite(degrees)) {
        return std::nullopt;
    }
    while (degrees < 0.0f) {
        degrees += 360.0f;
    }
    // A slight negative angle wraps round: -0.4 becomes 359.6, rounds to 360 and ends as 0.
    long angle = std::lround(degrees);
    if (angle >= 360) {
        angle %= 360;
    }
    if (angle % 90 != 0) {
        return std::nullopt;
    }
    params result;
    // The scales are column lengths, which a turn leaves unchanged. The translation is the
    // matrix's last column, so it is the shift applied after the turn.
    result.scale_x = std::sqrt(m[0] * m[0] + m[3] * m[3]);
    result.scale_y = std::sqrt(m[1] * m[1] + m[4] * m[4]);
    result.t_x = m[2];
    result.t_y = m[5];
    result.rotation = static_cast<std::uint32_t>(angle);
    // A horizontal mirror is expressed through the other fields: the diagonal (-1, 1) comes out as
    // rotation 180 with flip_y.
    result.flip_x = false;
    result.flip_y = flip_y;
    return result;
}

transformation::matrix_t transformation::transpose() const noexcept
{
    const auto& m = m_matrix;
    return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

// Tests the last row against 0, 0, 1 as it stands: a matrix ending in 0, 0, 2 does not count as
// affine, although dividing by w would make it so.
bool transformation::is_affine() const noexcept
{
    // Written so that a NaN fails.
    return std::fabs(m_matrix[6]) <= affine_epsilon && std::fabs(m_matrix[7]) <= affine_epsilon
        && std::fabs(m_matrix[8] - 1.0f) <= affine_epsilon;
}

} // namespace zyk
