#pragma once

// Fitting a picture into an area at a scale that maps it onto whole pixels as
// far as possible, and the transformations built from such a fit.

#include <zyk/types/rect.hpp>
#include <zyk/types/transformation.hpp>

#include <cstdint>
#include <span>

namespace zyk {

// The nearest whole number, else the first of the fractions 3/2, 4/2, 4/3,
// 5/2, ... 8/7 that lies within `tolerance` (relative) of `value`, else
// `value` itself.
[[nodiscard]] float snap_to_simple_ratio(float value, float tolerance);

// Trims up to `steps` pixels off the sizes a and b (changed in place) so that
// their ratio becomes a whole number or a simple fraction.
void snap_size_pair(std::int32_t& a, std::int32_t& b, std::int32_t steps);

// The transformation from the source rectangle, fitted to the target by
// `mode` (rect::fit), to the target's normalised device coordinates
// (-1 ... 1, y up).
[[nodiscard]] transformation make_fit_transformation(const rect& target, const rect& source, int mode);

// A projection is 16 floats of which the two leading diagonal entries (0 and
// 5) are read. The result applies, in order: a horizontal scale by
// source[0] / source[5], the inverse of the map from `image` to normalised
// device coordinates, `transform`, and a horizontal scale by
// target[5] / target[0].
[[nodiscard]] transformation make_fit_transformation(std::span<const float, 16> source_projection,
    std::span<const float, 16> target_projection, const rect& image, const transformation& transform);

} // namespace zyk
