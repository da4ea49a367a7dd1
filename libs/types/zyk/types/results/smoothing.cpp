/*
 * Builds the two smoothing results: each takes over its bitmap, insists on the rgba format and
 * then stores the basis transformation.
 */
#include <zyk/types/results/smoothing.hpp>

#include <zyk/utils/error.hpp>

#include <stdexcept>
#include <utility>

namespace zyk {

namespace {

constexpr const char* rgba_condition = "result_bitmap.get_pixel_format() == zyk::interfaces::pixel_format::rgba";

} // namespace

skin_smooth_half_stuff_result::skin_smooth_half_stuff_result(const transformation& basis, bpc8_image_t bitmap)
    : result_bitmap(std::move(bitmap))
{
    // The check reads the member because the parameter has already been moved from. A throw here
    // means that no result object comes into being.
    if (result_bitmap.pixel_format != zyk::interfaces::pixel_format::rgba) {
        ZYK_THROW(std::logic_error, "`skin_smooth_half_stuff_result` must be 4-channel`: " << rgba_condition);
    }
    basis_transform = basis;
}

neck_smooth_half_stuff_result::neck_smooth_half_stuff_result(const transformation& basis, bpc8_image_t bitmap)
    : result_bitmap(std::move(bitmap))
{
    if (result_bitmap.pixel_format != zyk::interfaces::pixel_format::rgba) {
        ZYK_THROW(std::logic_error, "`neck_smooth_half_stuff_result` must be 4-channel`: " << rgba_condition);
    }
    basis_transform = basis;
}

} // namespace zyk
