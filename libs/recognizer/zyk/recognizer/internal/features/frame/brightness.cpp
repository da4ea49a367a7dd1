/*
 * Judges a frame's picture by the engine's luminance and chrominance planes and adds the verdicts
 * as events. Brightness is a weighted mean kept between frames, so its event carries either a
 * fresh value or the last one measured. The smudge test keeps no state: it maps the eye corners of
 * the first face into the engine frame, cuts a square around an eye out of both planes, converts
 * it to RGB and counts the bluish pixels. Without a usable face it adds no event.
 */
#include <zyk/recognizer/internal/features/frame/brightness.hpp>

#include <zyk/recognizer/internal/features/eyes/face_planes.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/clock.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace zyk::features {

constinit const feature_rule frame_brightness::rule = feature_rule::of<frame_brightness>({
    .name = "FrameBrightness",
    .deps = {&ftk_preprocessing_y::rule},
    .public_id = interfaces::feature_id::frame_brightness,
});

constinit const feature_rule dirty_cam::rule = feature_rule::of<dirty_cam>({
    .name = "DirtyCamera",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule},
    .skipped_in_early_video_passes = true,
});

namespace {

// The conversions the dirty-camera test is defined with.
static_assert(cv::COLOR_YUV2RGB == 85);

} // namespace

frame_brightness::frame_brightness()
    : base(rule)
{
    // At r = 60, c = 80 the weight is 560; at r = c = 0 it is 560 - 240 - 320 = 0. No entry falls
    // below that, so the cast to unsigned cannot wrap.
    for (int r = 0; r < 120; ++r) {
        for (int c = 0; c < 160; ++c) {
            m_weights[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]
                = static_cast<std::uint32_t>(560 - std::abs(4 * r - 240) - std::abs(4 * c - 320));
        }
    }
}

std::uint8_t frame_brightness::measure(
    const ftk_y_plane& plane, const image_format& format, const rect& picture_in_plane) const noexcept
{
    const float k = format.scale_to_640x480();
    int top = 0;
    int bottom = plane_rows;
    int left = 0;
    int right = plane_columns;
    if (k <= 1.0f) {
        // An upright 720 x 1280 picture has k = 0.75, so top is 0.25 * 240 = 60 and rows from 60
        // up to, but not including, 420 are read.
        top = static_cast<int>((1.0f - k) * 480.0f * 0.5f);
        bottom = plane_rows - top;
    } else {
        // A wider picture: its margins may be on either side of the plane.
        top = std::clamp(picture_in_plane.y, 0, plane_rows);
        bottom = std::clamp(picture_in_plane.y + picture_in_plane.height, 0, plane_rows);
        left = std::clamp(picture_in_plane.x, 0, plane_columns);
        right = std::clamp(picture_in_plane.x + picture_in_plane.width, 0, plane_columns);
    }
    std::uint64_t sum = 0;
    std::uint64_t total = 0;
    for (int y = top; y < bottom; y += 4) {
        const auto& weights = m_weights[static_cast<std::size_t>(y / 4)];
        const std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane_columns;
        for (int x = left; x < right; x += 4) {
            const std::uint32_t w = weights[static_cast<std::size_t>(x / 4)];
            sum += w;
            total += std::uint64_t{w} * row[x];
        }
    }
    // The sum stays 0 when the covered part is empty, and the check then avoids a division by
    // zero. A weighted mean of bytes is at most 255, so it fits the result.
    return sum > 0 ? static_cast<std::uint8_t>(total / sum) : std::uint8_t{0};
}

void frame_brightness::process_impl(zyk::frame_data& frame)
{
    const double now = monotonic_count<std::chrono::duration<double, std::milli>>();
    // The first frame is measured because no time is stored yet. The planes are fetched only when
    // a measurement is due.
    if (!m_last_update || now - *m_last_update >= interval_ms) {
        m_last_update = now;
        const auto& plane = frame.get_event<ftk_y_plane>();
        const auto& image = frame.get_event<full_image_t>();
        rect covered{0, 0, plane_columns, plane_rows};
        if (image.frame_rect.is_valid()) {
            covered = plane.basis_transform.transform_rect(image.frame_rect);
        }
        m_brightness = measure(plane, image.get_format(), covered);
        m_bright_enough = m_brightness > enough;
    }
    frame.add_event(allocate_unique<image_brightness_t>(m_brightness, m_bright_enough));
}

bool dirty_cam::is_dirty(point2d p, point2d q, const ftk_y_plane& luma, const ftk_uv_plane& chroma)
{
    try {
        // The plane lies a quarter turn from the engine frame: engine y runs along its columns and
        // engine x runs backwards along its rows. The point (100, 200) is column 200, row 380.
        const double pc = p.y;
        const double pr = 480.0 - p.x;
        const double qc = q.y;
        const double qr = 480.0 - q.x;
        const double f = std::hypot(pc - qc, pr - qr);
        const double half = 0.75 * f;
        const double left = (pc + qc) / 2.0 - half;
        const double top = (pr + qr) / 2.0 - half;
        // This must come before the casts below, since converting a non-finite or out-of-range
        // double to int is undefined.
        if (!std::isfinite(f) || std::abs(left) > 1e6 || std::abs(top) > 1e6 || f > 1e6) {
            return false;
        }
        const int side = static_cast<int>(1.5 * f);
        // Both matrices wrap the events' bytes without copying. The const_cast only satisfies the
        // constructor; nothing below writes through them.
        const cv::Mat y_plane(plane_rows, plane_columns, CV_8UC1, const_cast<std::uint8_t*>(luma.bytes.data()));
        const cv::Mat uv_plane(
            plane_rows / 2, plane_columns / 2, CV_8UC2, const_cast<std::uint8_t*>(chroma.bytes.data()));
        // Corners 40 apart give a square of side 60 around their midpoint, and one of 30 in the
        // half-size chroma plane. A square that leaves a plane makes OpenCV throw, which the
        // handler turns into false.
        const cv::Mat y_cut = y_plane(cv::Rect(static_cast<int>(left), static_cast<int>(top), side, side));
        const int uv_side = static_cast<int>(half);
        const cv::Mat uv_cut
            = uv_plane(cv::Rect(static_cast<int>(left * 0.5), static_cast<int>(top * 0.5), uv_side, uv_side));
        cv::Mat uv_sized;
        cv::resize(uv_cut, uv_sized, y_cut.size(), 0.0, 0.0, cv::INTER_LINEAR);
        cv::Mat channels[3];
        channels[0] = y_cut;
        cv::split(uv_sized, channels + 1);
        cv::Mat yuv;
        cv::merge(channels, 3, yuv);
        cv::Mat rgb;
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB);
        int blue = 0;
        for (int r = 0; r < rgb.rows; ++r) {
            const auto* px = rgb.ptr<cv::Vec3b>(r);
            for (int c = 0; c < rgb.cols; ++c) {
                // Channel 0 is red and channel 2 blue: with red at 100, a blue of 108 counts and
                // 107 does not.
                if (int{px[c][0]} + 7 < int{px[c][2]}) {
                    ++blue;
                }
            }
        }
        return static_cast<double>(blue) > 0.5 * static_cast<double>(rgb.total());
    } catch (const cv::Exception&) {
        return false;
    }
}

void dirty_cam::process_impl(zyk::frame_data& frame)
{
    const face_data* face = first_face_record(frame);
    // The highest landmark read below is 45, hence 46 pairs of coordinates.
    if (face == nullptr || !face->has_face() || face->landmarks.size() < 2 * 46) {
        return;
    }
    const auto& luma = frame.get_event<ftk_y_plane>();
    const auto& chroma = frame.get_event<ftk_uv_plane>();
    const engine_frame_mapping to_engine(frame, frame.get_event<ftk_recognition_result>());
    const auto at = [&](std::size_t i) { return to_engine({face->landmarks[2 * i], face->landmarks[2 * i + 1]}); };
    const bool dirty = is_dirty(at(36), at(39), luma, chroma) || is_dirty(at(42), at(45), luma, chroma);
    frame.add_event(allocate_unique<dirty_camera_event>(dirty));
}

} // namespace zyk::features
