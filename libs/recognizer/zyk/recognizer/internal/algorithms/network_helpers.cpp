/*
 * Thin wrappers over warp_image that insist on equal matrix types and, for network inputs, undo
 * the picture's basis before the target transformation applies.
 */
#include <zyk/recognizer/internal/algorithms/network_helpers.hpp>

#include <zyk/types/warp.hpp>
#include <zyk/utils/error.hpp>

namespace zyk::nn::helpers {

void warp_to(
    const cv::Mat& src, cv::Mat& dst, const transformation& basis, const transformation& target, warp_border border)
{
    ZYK_ASSERT(src.type() == dst.type());
    warp_image(src, dst, basis.inverse() * target, border);
}

void warp_to_mask(const cv::Mat& src, cv::Mat& dst, const transformation& t)
{
    ZYK_ASSERT(src.type() == dst.type());
    warp_image(src, dst, t);
}

} // namespace zyk::nn::helpers
