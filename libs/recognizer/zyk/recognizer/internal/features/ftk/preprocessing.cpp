/*
 * Turns a frame's picture into the luminance plane or the interleaved U, V plane of the face
 * tracking engine, and stores it in the frame together with the transformation that made it. Both
 * features go through add_plane into preprocess, which asks ftk_basis for the fit and the turn,
 * warps the picture, then repeats its edges over what the fit left bare. Packed pictures also need
 * a luma conversion, and luma_scales_first decides whether that comes before or after the scaling.
 * Each feature keeps its own scratch vector between frames, and preprocess sizes it before
 * anything writes into it.
 */
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/recognizer/internal/algorithms/network_helpers.hpp>

#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/warp.hpp>
#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zyk::features {

namespace {

constexpr std::int32_t plane_width = 640;
constexpr std::int32_t plane_height = 480;
constexpr std::size_t scratch_bytes_per_pixel = 7;

// Degrees in 0..359.
std::int32_t normalised_degrees(std::int32_t degrees)
{
    // The remainder keeps the sign of the dividend, so one % is not enough: -90 % 360 is -90,
    // adding 360 gives 270, and the second % brings values that were already positive back under
    // 360.
    return ((degrees % 360) + 360) % 360;
}

[[noreturn]] void unsupported_source()
{
    ZYK_THROW(std::logic_error, "unsupported preprocessing image source");
}

void check_pixel_format(interfaces::pixel_format format)
{
    switch (format) {
    case interfaces::pixel_format::rgb:
    case interfaces::pixel_format::rgba:
    case interfaces::pixel_format::bgr:
    case interfaces::pixel_format::bgra:
    case interfaces::pixel_format::argb: return;
    }
    ZYK_THROW(std::invalid_argument, "Unexpected pixel format value: " << static_cast<int>(format));
}

// Luma of a packed picture into `luma` (same size, one channel). ARGB goes
// row by row through RGB, which gives the luma that RGBA pixels of the same
// colours give.
void to_luma(const cv::Mat& packed, interfaces::pixel_format format, cv::Mat& luma)
{
    switch (format) {
    case interfaces::pixel_format::rgb: cv::cvtColor(packed, luma, cv::COLOR_RGB2GRAY); return;
    case interfaces::pixel_format::rgba: cv::cvtColor(packed, luma, cv::COLOR_RGBA2GRAY); return;
    case interfaces::pixel_format::bgr: cv::cvtColor(packed, luma, cv::COLOR_BGR2GRAY); return;
    case interfaces::pixel_format::bgra: cv::cvtColor(packed, luma, cv::COLOR_BGRA2GRAY); return;
    case interfaces::pixel_format::argb: {
        cv::Mat rgb_row(1, packed.cols, CV_8UC3);
        // Pairs of source and destination channels: 1 to 0, 2 to 1 and 3 to 2, which drops the
        // alpha in channel 0. One RGB row is reused for the whole picture, so no full-size copy is
        // needed.
        const std::array<int, 6> from_to{1, 0, 2, 1, 3, 2};
        for (int r = 0; r < packed.rows; ++r) {
            const cv::Mat source_row = packed.row(r);
            cv::mixChannels(&source_row, 1, &rgb_row, 1, from_to.data(), 3);
            // A header onto the caller's row. It already has the size and type cvtColor produces,
            // so the result lands in that memory and is not put into a new buffer.
            cv::Mat luma_row = luma.row(r);
            cv::cvtColor(rgb_row, luma_row, cv::COLOR_RGB2GRAY);
        }
        return;
    }
    }
    check_pixel_format(format);
}

void luma_from_packed(const full_image_t& image, const nn::helpers::input_transform& basis, cv::Mat& plane,
    std::vector<std::uint8_t>& scratch)
{
    const bpc8_image_t& packed = image.get_bpc8();
    check_pixel_format(packed.pixel_format);
    const cv::Mat source = nn::helpers::wrap_image_mat(image);
    const auto source_pixels = static_cast<std::size_t>(source.total());
    const auto target_pixels = static_cast<std::size_t>(plane.total());
    // Both branches borrow the same scratch. The scaled picture takes at most 4 bytes a plane
    // pixel, within the 7 that preprocess provides; the unscaled luma takes one byte a source
    // pixel, which the test has just shown to fit.
    if (luma_scales_first(source_pixels, target_pixels, scratch.size())) {
        cv::Mat scaled(plane.rows, plane.cols, source.type(), scratch.data());
        nn::helpers::warp_to(source, scaled, image.basis_transform, basis.transform);
        to_luma(scaled, packed.pixel_format, plane);
        return;
    }
    cv::Mat luma(source.rows, source.cols, CV_8UC1, scratch.data());
    to_luma(source, packed.pixel_format, luma);
    nn::helpers::warp_to(luma, plane, image.basis_transform, basis.transform);
}

} // namespace

nn::helpers::input_transform ftk_basis(const image_format& format, rect source, rect target)
{
    // Widened to 64 bits so that the products cannot overflow. The limit is a little narrower than
    // square: 640 x 720 gives 5760 on both sides and still counts as landscape.
    const bool landscape = static_cast<std::uint64_t>(format.width) * 9 >= static_cast<std::uint64_t>(format.height) * 8;
    const bool camera_turned
        = format.orientation == camera_orientation::deg_90 || format.orientation == camera_orientation::deg_270;
    const std::int32_t face = normalised_degrees(format.face_orientation);
    std::uint32_t rotation = 0;
    if (landscape != camera_turned) {
        source.fit(target, 2);
        rotation = face == 90 ? 180 : 0;
    } else {
        // A quarter turn lays the picture's width along the target's height, so the fit is done
        // with the axes exchanged: 480 x 640 is fitted as 640 x 480. The second exchange returns
        // the rectangle to the picture's own space, which the transformation expects.
        std::swap(source.x, source.y);
        std::swap(source.width, source.height);
        source.fit(target, 2);
        std::swap(source.x, source.y);
        std::swap(source.width, source.height);
        rotation = face == 180 ? 90 : 270;
    }
    if (!source.is_valid() || !target.is_valid()) {
        unsupported_source();
    }
    return {transformation(source, target, rotation, false, false), target};
}

bool luma_scales_first(std::size_t source_pixels, std::size_t target_pixels, std::size_t scratch_bytes) noexcept
{
    // For a 640 x 480 plane the first test holds from 729600 source pixels: 1280 x 720 (921600) is
    // scaled first, 800 x 600 (480000) is converted first. The second test keeps a whole-picture
    // luma from running past the scratch.
    return 8 * source_pixels >= 19 * target_pixels || scratch_bytes < source_pixels;
}

transformation preprocess(
    const full_image_t& image, std::uint8_t* plane, std::size_t channels, std::vector<std::uint8_t>& scratch)
{
    ZYK_ASSERT(channels == 1 || channels == 2);
    // A picture without pixels has no frame.
    if (!image.frame_rect.is_valid() || (!image.has_bpc8() && !image.has_yuv())) {
        unsupported_source();
    }
    const auto c = static_cast<std::int32_t>(channels);
    const std::int32_t width = plane_width / c;
    const std::int32_t height = plane_height / c;
    const nn::helpers::input_transform basis
        = ftk_basis(image.get_format(), image.frame_rect, rect{0, 0, width, height});
    scratch.resize(scratch_bytes_per_pixel * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));

    if (channels == 1) {
        cv::Mat luma(height, width, CV_8UC1, plane);
        if (image.has_yuv()) {
            nn::helpers::warp_to(nn::helpers::wrap_luma_plane(image.get_yuv()), luma, image.basis_transform,
                basis.transform);
        } else {
            luma_from_packed(image, basis, luma, scratch);
        }
    } else {
        if (image.has_bpc8()) {
            check_pixel_format(image.get_bpc8().pixel_format);
        }
        const auto planes = nn::helpers::crop_to_yuv_input(image, scratch.data(), width, height, basis);
        std::memcpy(plane, planes.second.data, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2);
    }
    // Runs last because it copies from pixels the warp has already written inside the target
    // rectangle.
    fill_outside_rect(plane, width, height, c, basis.target_rect, 0, true);
    return basis.transform;
}

namespace {

template<typename Plane>
void add_plane(zyk::frame_data& frame, std::vector<std::uint8_t>& scratch)
{
    if (frame.find_event<Plane>() != nullptr) {
        return;
    }
    const auto& image = frame.get_event<full_image_t>();
    auto event = allocate_unique<Plane>();
    // The number of bytes a pixel selects the plane preprocess makes, so a plane type must have
    // one or two. The event joins the frame only after preprocess returns; if that throws, the
    // frame holds no half-made plane.
    constexpr std::size_t channels = Plane::byte_count / (Plane::rows * Plane::columns);
    event->basis_transform = preprocess(image, event->bytes.data(), channels, scratch);
    frame.add_event(std::move(event));
}

} // namespace

void ftk_preprocessing_y::process_impl(zyk::frame_data& frame)
{
    add_plane<ftk_y_plane>(frame, m_scratch);
}

void ftk_preprocessing_uv::process_impl(zyk::frame_data& frame)
{
    add_plane<ftk_uv_plane>(frame, m_scratch);
}

// The engine's plane is made on the thread that runs the engine.
constinit const feature_rule ftk_preprocessing_y::rule = feature_rule::of<ftk_preprocessing_y>({
    .name = "FTK_PREPROCESS_Y",
    .on_processing_thread = true,
});

constinit const feature_rule ftk_preprocessing_uv::rule = feature_rule::of<ftk_preprocessing_uv>({
    .name = "FTK_PREPROCESS_UV",
});

} // namespace zyk::features
