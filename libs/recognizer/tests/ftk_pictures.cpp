/*
 * Makes the pictures and frames that the face tracking tests feed in, and measures points for
 * their checks. Pixels come from a paint function, from an OpenCV matrix turned the way a camera
 * or a phone stores it, or from a picture file. The first two routes end in a full_image_t, which
 * frame_of moves into a frame; test_picture returns plain RGB bytes copied out of the image it
 * loaded.
 */
#include "ftk_pictures.hpp"

#include <zyk/testing/exif_jpeg.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

namespace zyk::test {

// Needs first <= last < points.size(), which is not checked. The divisor counts both ends: 2 to 4
// sums three points and divides by 3.
point2d mean_of(const std::vector<point2d>& points, std::size_t first, std::size_t last)
{
    point2d sum{0.0f, 0.0f};
    for (std::size_t i = first; i <= last; ++i) {
        sum.x += points[i].x;
        sum.y += points[i].y;
    }
    const auto n = static_cast<float>(last - first + 1);
    return {sum.x / n, sum.y / n};
}

float pixels_apart(point2d a, point2d b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

image_format with_size(image_format shape, std::uint32_t width, std::uint32_t height)
{
    shape.width = width;
    shape.height = height;
    return shape;
}

full_image_t painted_image(std::uint32_t width, std::uint32_t height, interfaces::pixel_format format,
    const std::function<rgb_colour(std::uint32_t x, std::uint32_t y)>& paint, const image_format& shape)
{
    const std::uint32_t bpp = bytes_per_pixel(format);
    const auto offsets = bpc8_image_t::rgb_offsets(format);
    // Filled with 255 because the loop writes only three bytes a pixel: in the four-byte formats
    // the alpha byte keeps this value.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * bpp, 255);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const rgb_colour c = paint(x, y);
            std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * width + x) * bpp];
            p[offsets.r] = c[0];
            p[offsets.g] = c[1];
            p[offsets.b] = c[2];
        }
    }
    return full_image_t(bpc8_image_t(with_size(shape, width, height), color_plane_vector(std::move(bytes)), format));
}

full_image_t stored_turned(const cv::Mat& upright, camera_orientation orientation)
{
    // The copy gives deg_0 a continuous matrix of its own. The range datastart to dataend below is
    // the picture's bytes only without gaps between rows, which a view into a larger matrix would
    // have.
    cv::Mat stored = upright.clone();
    switch (orientation) {
    case camera_orientation::deg_0: break;
    case camera_orientation::deg_90: cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case camera_orientation::deg_180: cv::rotate(upright, stored, cv::ROTATE_180); break;
    case camera_orientation::deg_270: cv::rotate(upright, stored, cv::ROTATE_90_CLOCKWISE); break;
    }
    return full_image_t(bpc8_image_t(image_format(static_cast<std::uint32_t>(stored.cols),
                                         static_cast<std::uint32_t>(stored.rows), orientation),
        color_plane_vector(std::vector<std::uint8_t>(stored.datastart, stored.dataend)), interfaces::pixel_format::rgb));
}

full_image_t stored_with_exif(const cv::Mat& upright, int exif_orientation)
{
    cv::Mat stored;
    // 6 and 8 are quarter turns; any other value is stored upside down, which is right for 3
    // alone.
    cv::rotate(upright, stored,
        exif_orientation == 6 ? cv::ROTATE_90_COUNTERCLOCKWISE
                              : (exif_orientation == 8 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_180));
    // imencode takes colour pictures as BGR, so without the swap red and blue would trade places
    // in the JPEG.
    cv::cvtColor(stored, stored, cv::COLOR_RGB2BGR);
    std::vector<std::uint8_t> jpeg;
    EXPECT_TRUE(cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
    const std::string file
        = zyk::testing::with_exif_orientation(std::string(jpeg.begin(), jpeg.end()), exif_orientation);
    full_image_t image = full_image_t::decode(std::vector<std::uint8_t>(file.begin(), file.end()), "turned.jpg", false);
    // Shows that decoding applied the EXIF turn: an upright 40 x 30 picture with orientation 6 is
    // stored 30 x 40 and must come back 40 wide. For orientation 3 the width is the same either
    // way.
    EXPECT_EQ(image.get_format().width, static_cast<std::uint32_t>(upright.cols));
    return image;
}

frame_data frame_of(full_image_t image)
{
    frame_data frame;
    frame.add_full_img(std::move(image));
    return frame;
}

std::string deps_folder()
{
    return ZYK_DEPS_DIR;
}

rgb_picture test_picture(const std::string& name)
{
    std::string path = deps_folder() + "/images/" + name + ".png";
    if (!std::filesystem::exists(path)) {
        path = deps_folder() + "/images/" + name + ".jpg";
    }
    if (!std::filesystem::exists(path)) {
        return {};
    }
    const full_image_t image = full_image_t::load("file://" + path, false);
    const image_format format = image.get_format();
    // Counts on three tightly packed bytes a pixel. The bytes are copied below while the loaded
    // image still owns them.
    const std::size_t size = static_cast<std::size_t>(format.width) * format.height * 3;
    const std::uint8_t* bytes = image.get_bpc8().data.get();
    return {format.width, format.height, std::vector<std::uint8_t>(bytes, bytes + size)};
}

} // namespace zyk::test
