#pragma once

// Smooth, symmetric curves fitted to a coarse lips mask: the upper and lower
// outline of the lips and the upper and lower edge of the mouth opening.
// Each closed contour of the mask is split at the mouth corners into an
// upper and a lower half; the halves are brought to a common
// parameterisation by arc length, smoothed, mirrored into symmetry and
// resampled to 201 points, x ascending from the left corner to the right.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstddef>
#include <utility>
#include <vector>

namespace zyk::algorithms::lips {

using curve = std::vector<cv::Point2f>;

// `count` values i / (count - 1), from 0 to 1.
[[nodiscard]] std::vector<float> parameter_table(std::size_t count);

// The fraction of the curve's length reached at each point (0 first, 1
// last). A curve without length gives all 0.
[[nodiscard]] std::vector<float> arc_length_params(const curve& p);

// Whether the curve has at least two points and a length.
[[nodiscard]] bool has_length(const curve& p);

// One point per parameter value, at that fraction of the curve's length.
// Values past the curve's end leave (0, 0) (the first point: the curve's
// start).
[[nodiscard]] curve resample_curve(const curve& p, const std::vector<float>& params);

// `b` resampled at the fractions of `a`'s length that `a`'s points have.
[[nodiscard]] curve align_curve(const curve& a, const curve& b);

// Every point keeps its place along the chord from the first to the last
// point and takes the mean of its own distance from the chord and that of
// the point as far from the other end.
[[nodiscard]] curve symmetrize_curve(const curve& p);

// An inner half (x ascending) lengthened by straight ramps to the outer
// corners `left` and `right` (not included), with the half's own point
// density; unchanged when either ramp would have fewer than one point.
[[nodiscard]] curve extend_to_corners(const curve& p, cv::Point2f left, cv::Point2f right);

inline constexpr int full_convolution = 0;
inline constexpr int same_convolution = 1;

// The convolution of the points' x and y with `kernel`, the points padded
// with zeros: all n + k - 1 values (full_convolution) or the n values from
// (k - 1) / 2 on (same_convolution). The curve needs at least as many
// points as the kernel has weights; another type raises std::runtime_error.
[[nodiscard]] curve convolve_points(const curve& a, const std::vector<float>& v, int type);

// A raised-cosine smoothing of half-width `half_width`; the first
// half_width + 1 and the last half_width points stay as they are.
[[nodiscard]] curve smooth_curve(const curve& p, int half_width);

// Upper and lower half of a closed contour, or two empty halves when the
// walk round it does not come back within twice its length.
[[nodiscard]] std::pair<curve, curve> split_contour(const std::vector<cv::Point>& contour);

struct lip_curves {
    curve top_outer;
    curve bottom_outer;
    curve top_inner;
    curve bottom_inner;
};

class lip_curve_fitter {
public:
    static constexpr std::size_t min_half_points = 30;
    static constexpr std::size_t curve_points = 201;

    lip_curve_fitter();

    // Binarises `mask` (8-bit, one channel) in place at 127 and fits the
    // four curves to it: false when it has no usable outline. The outline is
    // the largest outer contour, the opening the largest hole in it; without
    // a hole the mouth is closed and both inner curves run along the middle
    // line of the outline.
    bool find_lip_curves(cv::Mat& mask, lip_curves& curves);

    // A half as it is used: fewer than 30 points are resampled to 30 and
    // symmetrised, more are kept as they are.
    [[nodiscard]] curve prepared_half(const curve& half) const;

private:
    std::vector<float> m_params_short;
    std::vector<float> m_params_long;
    std::vector<std::vector<cv::Point>> m_contours;
    std::vector<cv::Vec4i> m_hierarchy;
};

} // namespace zyk::algorithms::lips
