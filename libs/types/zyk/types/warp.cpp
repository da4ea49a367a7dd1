/*
 * Resamples pictures through a transformation and, separately, pads the area around a valid
 * rectangle. The raw-buffer warp wraps its pointers in matrix headers and hands them to the matrix
 * version, which copies rows for a kept-border identity and otherwise chooses sampling, border
 * mode and an affine or perspective call. Output goes into memory the caller has already
 * allocated. Padding works in place and depends on its order: sides first, then whole rows.
 */
#include <zyk/types/warp.hpp>

#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zyk {
namespace {

const transformation identity;

// Rows of the overlap copied as they are.
void copy_rows(const cv::Mat& src, cv::Mat& dst)
{
    const int rows = std::min(src.rows, dst.rows);
    // Equal widths are not enough: a matrix that views part of a larger one has gaps between its
    // rows, which a single block copy would run through.
    if (src.cols == dst.cols && src.isContinuous() && dst.isContinuous()) {
        std::memcpy(dst.data, src.data, static_cast<std::size_t>(rows) * src.cols * src.elemSize());
        return;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(std::min(src.cols, dst.cols)) * src.elemSize();
    for (int row = 0; row < rows; ++row) {
        std::memcpy(dst.ptr(row), src.ptr(row), row_bytes);
    }
}

} // namespace

bool warp_samples_whole_pixels(const transformation& transform)
{
    const auto& m = transform.get_matrix_raw();
    const bool quarter_turn = std::fabs(m[0] * m[3]) < 0.0001f;
    // For perpendicular axes this product of squared column lengths is the square of the area
    // factor. Halving both axes gives 0.25 * 0.25 = 0.0625; the limit of 1.1 leaves room for
    // rounding in a pure turn, whose exact value is 1.
    const bool not_enlarging = (m[0] * m[0] + m[3] * m[3]) * (m[1] * m[1] + m[4] * m[4]) <= 1.1f;
    return quarter_turn && not_enlarging;
}

void warp_image(const cv::Mat& src_mat, cv::Mat& dst_mat, const transformation& transform, warp_border border)
{
    ZYK_ASSERT(src_mat.channels() == dst_mat.channels());
    // OpenCV reallocates a destination whose type or size differs from its result. Equal types,
    // with dst_mat.size() passed below, keep the output in the caller's buffer.
    ZYK_ASSERT(src_mat.type() == dst_mat.type());

    // With replicate even the identity goes on to the warp, since a larger destination still needs
    // its edges filled.
    if (transform.equals(identity) && border == warp_border::keep) {
        copy_rows(src_mat, dst_mat);
        return;
    }

    const auto& m = transform.get_matrix_raw();
    const int interpolation = warp_samples_whole_pixels(transform) ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    const int mode = border == warp_border::replicate ? cv::BORDER_REPLICATE : cv::BORDER_TRANSPARENT;

    // The transformation puts pixel corners at whole numbers, the library
    // pixel centres: the half-pixel terms convert between the two.
    if (transform.is_affine()) {
        // Scaling by 2 adds (2 - 1) / 2 = 0.5: the centre of source pixel 0 lies at 0.5, maps to
        // 1.0, and that is 0.5 in the library's numbering.
        const cv::Matx23d forward(m[0], m[1], m[2] + (m[0] + m[1] - 1.0) / 2.0, m[3], m[4],
            m[5] + (m[3] + m[4] - 1.0) / 2.0);
        cv::warpAffine(src_mat, dst_mat, forward, dst_mat.size(), interpolation, mode);
    } else {
        const cv::Matx33d forward(m[0], m[1], m[2] + (m[0] + m[1] - m[8]) / 2.0, m[3], m[4],
            m[5] + (m[3] + m[4] - m[8]) / 2.0, m[6], m[7], m[8]);
        cv::warpPerspective(src_mat, dst_mat, forward, dst_mat.size(), interpolation, mode);
    }
}

void warp_image(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
    int dst_height, int channels, const transformation& transform)
{
    ZYK_ASSERT(src != dst);
    const cv::Mat src_mat(src_height, src_width, CV_8UC(channels), const_cast<std::uint8_t*>(src));
    cv::Mat dst_mat(dst_height, dst_width, CV_8UC(channels), dst);
    warp_image(src_mat, dst_mat, transform);
}

void fill_outside_rect(std::uint8_t* bytes, int width, int height, int channels, const rect& valid,
    std::uint8_t value, bool replicate)
{
    ZYK_ASSERT(valid.x >= 0 && valid.y >= 0 && valid.width >= 0 && valid.height >= 0
        && valid.x + valid.width <= width && valid.y + valid.height <= height);
    ZYK_ASSERT(!replicate || valid.is_valid());

    const auto pixel_bytes = static_cast<std::size_t>(channels);
    const auto row_bytes = static_cast<std::size_t>(width) * pixel_bytes;
    auto pixel = [&](int x, int y) { return bytes + static_cast<std::size_t>(y) * row_bytes + x * pixel_bytes; };

    // Left and right of the rectangle, within its rows.
    if (width != valid.width) {
        const int right = valid.x + valid.width;
        for (int y = valid.y; y < valid.y + valid.height; ++y) {
            if (replicate) {
                for (int x = 0; x < valid.x; ++x) {
                    std::memcpy(pixel(x, y), pixel(valid.x, y), pixel_bytes);
                }
                for (int x = right; x < width; ++x) {
                    std::memcpy(pixel(x, y), pixel(right - 1, y), pixel_bytes);
                }
            } else {
                std::memset(pixel(0, y), value, static_cast<std::size_t>(valid.x) * pixel_bytes);
                std::memset(pixel(right, y), value, static_cast<std::size_t>(width - right) * pixel_bytes);
            }
        }
    }
    // Above and below, whole rows.
    if (height != valid.height) {
        const int bottom = valid.y + valid.height;
        for (int y = 0; y < valid.y; ++y) {
            if (replicate) {
                // The copied row already has its sides filled, so it brings the corner pixels
                // along; this block has to run after the one above.
                std::memcpy(pixel(0, y), pixel(0, valid.y), row_bytes);
            } else {
                std::memset(pixel(0, y), value, row_bytes);
            }
        }
        for (int y = bottom; y < height; ++y) {
            if (replicate) {
                std::memcpy(pixel(0, y), pixel(0, bottom - 1), row_bytes);
            } else {
                std::memset(pixel(0, y), value, row_bytes);
            }
        }
    }
}

} // namespace zyk
