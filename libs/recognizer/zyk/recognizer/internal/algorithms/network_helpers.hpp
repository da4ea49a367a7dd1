#pragma once

// Warps shared by the network features: pictures into network inputs and
// masks back into picture space.

#include <zyk/types/transformation.hpp>
#include <zyk/types/warp.hpp>

#include <opencv2/core/mat.hpp>

namespace zyk::nn::helpers {

// Warps `src` into `dst` through the inverse of `basis` (pixels to the
// picture's own space) followed by `target`. Both matrices must have the
// same type. `border` says what the pixels the picture does not reach get.
void warp_to(const cv::Mat& src, cv::Mat& dst, const transformation& basis, const transformation& target,
    warp_border border = warp_border::keep);

// Warps `src` into `dst` through `t`. Both matrices must have the same type.
void warp_to_mask(const cv::Mat& src, cv::Mat& dst, const transformation& t);

} // namespace zyk::nn::helpers
