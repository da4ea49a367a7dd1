#pragma once

// Warping 8-bit pictures through a transformation and padding what lies
// outside a valid rectangle.

#include <zyk/types/rect.hpp>
#include <zyk/types/transformation.hpp>

#include <cstdint>

namespace cv {
class Mat;
}

namespace zyk {

// What a warp puts in the destination pixels that the source does not reach.
enum class warp_border {
    keep,      // nothing: they keep their values
    replicate, // the source's nearest edge pixel
};

// Warps `src_mat` into `dst_mat` (allocated, same channel count and element
// type) through `transform`, which maps source pixel coordinates to
// destination ones (pixel corners at whole numbers). Destination pixels that
// receive nothing keep their values, or with `border` replicate take the
// source's nearest edge pixel. The identity (kept borders) copies the overlapping
// rows; a scale-only map that does not enlarge uses nearest-neighbour
// sampling, anything else bilinear.
void warp_image(const cv::Mat& src_mat, cv::Mat& dst_mat, const transformation& transform,
    warp_border border = warp_border::keep);

// Whether `warp_image` samples whole source pixels (nearest neighbour)
// through `transform`: a map that only scales or turns by quarter turns
// without enlarging the picture.
[[nodiscard]] bool warp_samples_whole_pixels(const transformation& transform);

// The same on two distinct packed buffers of 8-bit channels.
void warp_image(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
    int dst_height, int channels, const transformation& transform);

// Fills the part of a packed 8-bit picture outside `valid`: with `value` in
// every channel, or with `replicate` by repeating the rectangle's edge pixels
// (corners repeat its corner pixels). `valid` must lie inside the picture,
// and must not be empty when replicating.
void fill_outside_rect(std::uint8_t* bytes, int width, int height, int channels, const rect& valid,
    std::uint8_t value, bool replicate);

} // namespace zyk
