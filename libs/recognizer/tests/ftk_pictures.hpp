#pragma once

// Pictures for the face tracking tests: packed and two-plane frames built from
// bytes, painted with simple patterns or taken from the test pictures.

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zyk::test {

using rgb_colour = std::array<std::uint8_t, 3>;

// A packed picture of width x height whose pixel (x, y) has the colour
// `paint` gives, stored in `format` (alpha 255).
[[nodiscard]] full_image_t painted_image(std::uint32_t width, std::uint32_t height, interfaces::pixel_format format,
    const std::function<rgb_colour(std::uint32_t x, std::uint32_t y)>& paint, const image_format& shape = {});

// The same picture with a shape (orientation, mirroring, face orientation)
// of its own; the shape's size is replaced by width x height.
[[nodiscard]] image_format with_size(image_format shape, std::uint32_t width, std::uint32_t height);

// An upright RGB frame (8-bit, three channels) as a camera hands it over at
// `orientation`: stored turned back by the clockwise turn that shows it
// upright.
[[nodiscard]] full_image_t stored_turned(const cv::Mat& upright, camera_orientation orientation);

// An upright RGB frame as a phone stores a photo: a JPEG of the pixels turned
// back, with the EXIF orientation (3, 6 or 8) that shows it upright, decoded.
[[nodiscard]] full_image_t stored_with_exif(const cv::Mat& upright, int exif_orientation);

// A frame data holding the picture.
[[nodiscard]] frame_data frame_of(full_image_t image);

// Three bytes a pixel, row by row.
struct rgb_picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// A test picture (astronaut, camera, coffee, brick, chelsea, grace_hopper;
// a PNG file, else a JPEG one) as RGB, read
// through the resource manager (which must exist and know the "file"
// scheme); empty when the pictures were not fetched.
[[nodiscard]] rgb_picture test_picture(const std::string& name);

// The mean of the points first to last (both included), e.g. of a face's
// landmarks.
[[nodiscard]] point2d mean_of(const std::vector<point2d>& points, std::size_t first, std::size_t last);

// The distance between two points.
[[nodiscard]] float pixels_apart(point2d a, point2d b);

// The folder of the test pictures and the adapted models.
[[nodiscard]] std::string deps_folder();

} // namespace zyk::test
