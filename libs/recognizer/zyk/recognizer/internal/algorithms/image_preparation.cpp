/*
 * Warps a picture into a network input of fixed size, as RGB or as luma and chroma planes. A
 * caller takes an input_transform from frame_transform or region_transform and hands it, with a
 * buffer of its own, to a crop function. crop_to_input and crop_to_yuv_input call each other, but
 * at most once: a two-plane picture is warped as planes, a packed one as packed pixels, and the
 * colour conversion follows on the input. Transformation products here apply their left factor
 * first.
 */
#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>

#include <zyk/recognizer/internal/algorithms/network_helpers.hpp>
#include <zyk/types/yuv.hpp>
#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zyk::nn::helpers {

namespace {

const full_image_t& picture_of(const frame_data& frame)
{
    return frame.get_event<full_image_t>();
}

// RGB to Y, Cb, Cr in the shared full-range definition, 8 bits a channel.
void rgb_to_yuv_in_place(cv::Mat& m)
{
    cv::Matx34f coefficients;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            coefficients(r, c) = yuv::from_rgb[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        }
        coefficients(r, 3) = yuv::offset[static_cast<std::size_t>(r)];
    }
    cv::transform(m, m, coefficients);
}

// The inverse of rgb_to_yuv_in_place.
void yuv_to_rgb_in_place(cv::Mat& m)
{
    cv::Matx34f coefficients;
    for (int r = 0; r < 3; ++r) {
        // From yuv = A rgb + offset follows rgb = inverse(A) yuv - inverse(A) offset, so a row's
        // constant is minus the sum of its factors times the offsets. A pixel equal to the offsets
        // therefore comes out as 0, 0, 0.
        float shift = 0.0f;
        for (int c = 0; c < 3; ++c) {
            const float k = yuv::to_rgb[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            coefficients(r, c) = k;
            shift -= k * yuv::offset[static_cast<std::size_t>(c)];
        }
        coefficients(r, 3) = shift;
    }
    cv::transform(m, m, coefficients);
}

// The turn from the picture's own space into an input that is turned by
// `rotation` degrees with its faces, in 0, 90, 180 or 270.
std::int32_t input_turn(const full_image_t& image, std::int32_t rotation)
{
    // The % operator keeps the sign of the dividend, hence the second step: rotation 0 with a face
    // orientation of 90 gives -90, then 270. The result is one of the four turns only when the
    // difference is a multiple of 90.
    return (((rotation - image.get_format().face_orientation) % 360) + 360) % 360;
}

} // namespace

input_transform frame_transform(const full_image_t& image, std::int32_t width, std::int32_t height, std::int32_t rotation)
{
    rect source = image.frame_rect;
    rect target{0, 0, width, height};
    const std::int32_t relative = input_turn(image, rotation);
    const bool exchanged = relative != 0 && relative != 180;
    // At a quarter turn the picture's width runs along the input's height, so a 1280 x 720 picture
    // is fitted as 720 x 1280.
    if (exchanged) {
        std::swap(source.x, source.y);
        std::swap(source.width, source.height);
    }
    source.fit(target, 2);
    // The transformation takes the source before its turn, so the exchange must be undone.
    if (exchanged) {
        std::swap(source.x, source.y);
        std::swap(source.width, source.height);
    }
    return {transformation(source, target, static_cast<std::uint32_t>(relative), false, false), target};
}

input_transform region_transform(
    const full_image_t& image, rect region, std::int32_t width, std::int32_t height, std::int32_t rotation)
{
    const std::int32_t relative = input_turn(image, rotation);
    const bool exchanged = relative != 0 && relative != 180;
    // The region's sides as the input sees them, and the scale that fits
    // them inside it.
    const auto across = static_cast<float>(exchanged ? region.height : region.width);
    const auto down = static_cast<float>(exchanged ? region.width : region.height);
    // The smaller ratio keeps both sides inside. A 200 x 100 region turned by 90 into 128 x 128
    // has across 100 and down 200, so the scale is min(1.28, 0.64) = 0.64 and the target 64 x 128
    // at (32, 0). Both region sides must be above zero, as they are divisors.
    const float scale = std::min(static_cast<float>(width) / across, static_cast<float>(height) / down);
    const auto w = std::clamp(static_cast<std::int32_t>(std::lround(across * scale)), 1, width);
    const auto h = std::clamp(static_cast<std::int32_t>(std::lround(down * scale)), 1, height);
    const rect target{(width - w) / 2, (height - h) / 2, w, h};
    return {transformation(region, target, static_cast<std::uint32_t>(relative), false, false), target};
}

input_transform frame_transform(const frame_data& frame, std::int32_t width, std::int32_t height, std::int32_t rotation)
{
    return frame_transform(picture_of(frame), width, height, rotation);
}

cv::Mat crop_to_input(const full_image_t& image, std::uint8_t* buffer, std::int32_t width, std::int32_t height,
    const input_transform& t, warp_border border)
{
    if (image.has_yuv()) {
        auto [luma, chroma] = crop_to_yuv_input(image, buffer, width, height, t, border);
        // The RGB result goes behind the planes' 3 x width x height bytes, since the conversion
        // still reads them while it writes.
        return yuv_planes_to_rgb(luma, chroma, width, height, buffer + 3 * static_cast<std::size_t>(width) * height);
    }
    const bpc8_image_t& packed = image.get_bpc8();
    const cv::Mat source = wrap_image_mat(image);
    cv::Mat input(height, width, source.type(), buffer);
    // Warping comes before the colour conversion, so that only the input's pixels are converted.
    // Until then the input keeps the picture's bytes per pixel, which is why a four-byte format
    // needs a buffer of 4 x width x height.
    warp_to(source, input, image.basis_transform, t.transform, border);
    convert_to_rgb(input, packed.pixel_format, true);
    return input;
}

cv::Mat crop_to_input_mean_outside(
    const full_image_t& image, std::uint8_t* buffer, std::int32_t width, std::int32_t height, const input_transform& t)
{
    // With replicate every pixel is written, so the early return for an unreached input hands back
    // edge colours and not what the buffer held before.
    cv::Mat input = crop_to_input(image, buffer, width, height, t, warp_border::replicate);
    // Whether the picture holds a point of the input (pixel corners at whole
    // numbers in both), mapped back as the warp maps the picture forward.
    const image_format format = image.get_format();
    const transformation to_picture = (image.basis_transform.inverse() * t.transform).inverse();
    const auto held = [&](float x, float y) {
        const point2d p = to_picture.transform_point({x, y});
        return p.x >= 0.0f && p.x <= static_cast<float>(format.width) && p.y >= 0.0f
            && p.y <= static_cast<float>(format.height);
    };
    // Most crops lie inside the picture.
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // A rectangle is convex, so with the four corners held, the points between them are held too
    // and the per-pixel test can be skipped.
    if (held(0.0f, 0.0f) && held(w, 0.0f) && held(w, h) && held(0.0f, h)) {
        return input;
    }
    // The input pixels whose centres the picture holds.
    cv::Mat inside(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        auto* row = inside.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = held(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f) ? 255 : 0;
        }
    }
    // Without a single reached pixel cv::mean would give zeros and the fill would turn the input
    // black.
    if (cv::countNonZero(inside) == 0) {
        return input;
    }
    const cv::Scalar mean = cv::mean(input, inside);
    cv::Mat outside;
    cv::bitwise_not(inside, outside);
    input.setTo(mean, outside);
    return input;
}

// Has to run before a crop that uses warp_border::keep, since that warp leaves unreached bytes
// alone and the colour conversion then covers them along with the rest. The RGB area of a
// two-plane buffer needs no filling: yuv_planes_to_rgb overwrites it.
void blacken_input(const full_image_t& image, std::uint8_t* buffer, std::int32_t width, std::int32_t height)
{
    const std::size_t area = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (image.has_yuv()) {
        // Luma, then chroma (two bytes a pixel) at the middle of its range.
        std::fill_n(buffer, area, std::uint8_t{0});
        std::fill_n(buffer + area, 2 * area, static_cast<std::uint8_t>(yuv::chroma_offset));
        return;
    }
    std::fill_n(buffer, area * bytes_per_pixel(image.get_bpc8().pixel_format), std::uint8_t{0});
}

cv::Mat crop_to_input(
    const frame_data& frame, std::uint8_t* buffer, std::int32_t width, std::int32_t height, const input_transform& t)
{
    return crop_to_input(picture_of(frame), buffer, width, height, t);
}

std::pair<cv::Mat, cv::Mat> crop_to_yuv_input(const full_image_t& image, std::uint8_t* buffer, std::int32_t width,
    std::int32_t height, const input_transform& t, warp_border border)
{
    const std::size_t area = static_cast<std::size_t>(width) * height;
    cv::Mat luma(height, width, CV_8UC1, buffer);
    cv::Mat chroma(height, width, CV_8UC2, buffer + area);
    if (image.has_yuv()) {
        const yuv_image_t& yuv = image.get_yuv();
        warp_to(wrap_luma_plane(yuv), luma, image.basis_transform, t.transform, border);
        // Chroma pixel (x, y) stands for picture pixel (2x, 2y).
        const transformation halve(0.5f, 0.5f, 0.0f, 0.0f, 0, false, false);
        // Appending the halving to the basis lets one warp both read the half-size plane and
        // enlarge it to the input: picture pixel (100, 40) is read at (50, 20), and each luma
        // pixel gets a chroma pair.
        warp_to(wrap_chroma_plane(yuv), chroma, image.basis_transform * halve, t.transform, border);
        return {luma, chroma};
    }
    // The RGB crop lies behind both planes so that writing them cannot overwrite it. A four-byte
    // format thus needs 3 + 4 = 7 bytes per input pixel in the buffer.
    cv::Mat rgb = crop_to_input(image, buffer + 3 * area, width, height, t, border);
    rgb_to_yuv_in_place(rgb);
    const std::array<int, 6> from_to{0, 0, 1, 1, 2, 2};
    cv::Mat outputs[] = {luma, chroma};
    cv::mixChannels(&rgb, 1, outputs, 2, from_to.data(), 3);
    return {luma, chroma};
}

std::pair<cv::Mat, cv::Mat> crop_to_yuv_input(
    const frame_data& frame, std::uint8_t* buffer, std::int32_t width, std::int32_t height, const input_transform& t)
{
    return crop_to_yuv_input(picture_of(frame), buffer, width, height, t);
}

cv::Mat yuv_planes_to_rgb(
    const cv::Mat& luma, const cv::Mat& chroma, std::int32_t width, std::int32_t height, std::uint8_t* out)
{
    cv::Mat result = out != nullptr ? cv::Mat(height, width, CV_8UC3, out) : cv::Mat(height, width, CV_8UC3);
    const cv::Mat inputs[] = {luma, chroma};
    const std::array<int, 6> from_to{0, 0, 1, 1, 2, 2};
    cv::mixChannels(inputs, 2, &result, 1, from_to.data(), 3);
    yuv_to_rgb_in_place(result);
    return result;
}

cv::Mat image_to_mat(const full_image_t& image)
{
    // An image without pixels (or of size 0) has no frame.
    if (!image.frame_rect.is_valid()) {
        return {};
    }
    if (image.has_yuv()) {
        const yuv_image_t& yuv = image.get_yuv();
        const cv::Mat luma = wrap_luma_plane(yuv);
        // A copy with each pair turned to Cr Cb, so that the camera's bytes
        // stay as they are.
        const cv::Mat chroma = wrap_chroma_plane(yuv);
        cv::Mat cr_cb(chroma.size(), CV_8UC2);
        // COLOR_YCrCb2RGB expects Cr before Cb, the reverse of the plane's order.
        const std::array<int, 4> swap{0, 1, 1, 0};
        cv::mixChannels(&chroma, 1, &cr_cb, 1, swap.data(), 2);
        cv::Mat full_chroma;
        cv::resize(cr_cb, full_chroma, luma.size(), 0.0, 0.0, cv::INTER_LINEAR);
        cv::Mat ycrcb(luma.size(), CV_8UC3);
        const cv::Mat inputs[] = {luma, full_chroma};
        const std::array<int, 6> from_to{0, 0, 1, 1, 2, 2};
        cv::mixChannels(inputs, 2, &ycrcb, 1, from_to.data(), 3);
        cv::Mat rgb;
        cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
        return rgb;
    }
    if (image.has_bpc8()) {
        cv::Mat m = wrap_image_mat(image);
        // The matrix lies over the picture's pixels, so the conversion must work on a clone.
        convert_to_rgb(m, image.get_bpc8().pixel_format, false);
        return m;
    }
    return {};
}

void convert_to_rgb(cv::Mat& m, interfaces::pixel_format format, bool in_place)
{
    if (!in_place) {
        m = m.clone();
    }
    cv::Mat converted;
    switch (format) {
    case interfaces::pixel_format::rgba:
        cv::cvtColor(m, converted, cv::COLOR_RGBA2RGB);
        break;
    case interfaces::pixel_format::bgr:
        if (in_place) {
            // Same size and channel count: the pixels are exchanged where they are.
            cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
            return;
        }
        cv::cvtColor(m, converted, cv::COLOR_BGR2RGB);
        break;
    case interfaces::pixel_format::bgra:
        cv::cvtColor(m, converted, cv::COLOR_BGRA2RGB);
        break;
    case interfaces::pixel_format::argb: {
        converted.create(m.size(), CV_8UC3);
        // Source channel 0, the alpha, is left out: 1, 2 and 3 move to 0, 1 and 2.
        const std::array<int, 6> from_to{1, 0, 2, 1, 3, 2};
        cv::mixChannels(&m, 1, &converted, 1, from_to.data(), 3);
        break;
    }
    default:
        return;
    }
    // Three bytes a pixel fit in the four that m had, so the copy stays within the caller's
    // memory. Afterwards m refers to the separate converted matrix, and the caller's memory holds
    // a second copy.
    if (in_place) {
        // The caller's memory holds the RGB pixels packed from its start.
        cv::Mat old_memory(m.rows, m.cols, CV_8UC3, m.data);
        converted.copyTo(old_memory);
    }
    m = converted;
}

cv::Mat wrap_luma_plane(const yuv_image_t& yuv)
{
    // No row step is passed, so rows are taken to follow one another without padding. The matrix
    // does not own the plane, which has to outlive it; the same goes for the two wrappers below.
    return {static_cast<int>(yuv.format.height), static_cast<int>(yuv.format.width), CV_8UC1, yuv.y_plane.get()};
}

cv::Mat wrap_chroma_plane(const yuv_image_t& yuv)
{
    return {static_cast<int>(yuv.format.height / 2), static_cast<int>(yuv.format.width / 2), CV_8UC2,
        yuv.uv_plane.get()};
}

cv::Mat wrap_image_mat(const full_image_t& image)
{
    const bpc8_image_t& packed = image.get_bpc8();
    const int channels = static_cast<int>(bytes_per_pixel(packed.pixel_format));
    return {static_cast<int>(packed.format.height), static_cast<int>(packed.format.width), CV_8UC(channels),
        packed.data.get()};
}

input_transform prepare_float_input(const full_image_t& image, float* floats, std::uint8_t* bytes, std::int32_t width,
    std::int32_t height, std::int32_t channels, double alpha, double beta)
{
    const input_transform t = frame_transform(image, width, height, 0);
    const cv::Mat rgb = crop_to_input(image, bytes, width, height, t);
    cv::Mat input(height, width, CV_32FC(channels), floats);
    // convertTo keeps the crop's three channels and writes into existing memory only when size and
    // type match, so channels must be 3 for the values to reach floats. With alpha 1/255 and beta
    // 0, a byte of 255 becomes 1.0.
    rgb.convertTo(input, CV_32F, alpha, beta);
    return t;
}

transformation mirrored_image_basis(const full_image_t& image)
{
    const transformation mirror(image.frame_rect, image.frame_rect, 0, image.get_format().require_mirroring, false);
    return mirror * image.basis_transform;
}

transformation rotation_transform(float degrees, float cx, float cy)
{
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f{cx, cy}, degrees, 1.0);
    transformation::matrix_t values{};
    // OpenCV gives the upper two rows as doubles, row by row: i = 5 is row 1, column 2, the
    // vertical shift. The last row stays 0, 0, 1, so the transformation is affine.
    for (int i = 0; i < 6; ++i) {
        values[static_cast<std::size_t>(i)] = static_cast<float>(m.at<double>(i / 3, i % 3));
    }
    values[8] = 1.0f;
    return transformation(values);
}

void copy_mat_to_buffer(const cv::Mat& m, void* destination)
{
    if (destination == m.data) {
        return;
    }
    cv::Mat target(m.size(), m.type(), destination);
    m.copyTo(target);
}

} // namespace zyk::nn::helpers
