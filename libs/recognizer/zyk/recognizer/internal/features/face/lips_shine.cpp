/*
 * Turns the lips mask of a frame into a lip-shaped mask four times as wide and high, with a
 * smoothed range of lip brightness. The small mask is enlarged and curves are fitted to it; the
 * area between the outer and inner curves is filled, and the brightness is sampled from the frame
 * under the small mask. The HSV planes and the mask-to-frame transform must be set for the current
 * frame before the brightness is measured. The brightness history is the state that carries over
 * from frame to frame.
 */
#include <zyk/recognizer/internal/features/face/lips_shine.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask2cpu.hpp>

#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zyk::features {

constinit const feature_rule lips_shine::rule = feature_rule::of<lips_shine>({
    .name = "LipsShine",
    .deps = {&mask2cpu<lips_mask_gpu_event>::rule},
    .public_id = interfaces::feature_id::lips_shine,
    .skipped_in_early_video_passes = true,
});

namespace {

// A 100 x 50 lips mask gives a 400 x 200 result, 16 pixels for each one of the source.
constexpr int upscale = 4;

// Top curve left to right, then bottom curve right to left, truncated.
void polygon_of(const algorithms::lips::curve& top, const algorithms::lips::curve& bottom,
    std::vector<cv::Point>& polygon)
{
    // Clearing keeps the capacity, so the room reserved in the constructor serves every frame.
    polygon.clear();
    for (const cv::Point2f& p : top) {
        polygon.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    }
    // Walking the bottom curve backwards continues from the right corner where the top curve
    // ended, so the points run round the outline. In left-to-right order the outline would cross
    // itself.
    for (auto p = bottom.rbegin(); p != bottom.rend(); ++p) {
        polygon.emplace_back(static_cast<int>(p->x), static_cast<int>(p->y));
    }
}

} // namespace

lips_shine::lips_shine()
    : base(rule)
{
    // Each polygon joins two curves, hence twice the points of one.
    m_outer_polygon.reserve(2 * algorithms::lips::lip_curve_fitter::curve_points);
    m_inner_polygon.reserve(2 * algorithms::lips::lip_curve_fitter::curve_points);
}

void lips_shine::process_impl(zyk::frame_data& frame)
{
    const auto* lips = frame.find_event<lips_mask_event>();
    const auto* image = frame.find_event<full_image_t>();
    if (lips == nullptr || image == nullptr) {
        return;
    }
    const int width = lips->width;
    const int height = lips->height;
    ZYK_ASSERT(width > 0 && height > 0);
    // The copy below trusts this size: it writes the whole source into a buffer of width x height
    // bytes.
    ZYK_ASSERT(lips->mask.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    m_lips_mask.create(height, width, CV_8UC1);
    std::copy(lips->mask.begin(), lips->mask.end(), m_lips_mask.data);
    cv::resize(m_lips_mask, m_lips_mask_x4, cv::Size(upscale * width, upscale * height), 0.0, 0.0, cv::INTER_CUBIC);

    auto result = allocate_unique<lips_shine_mask>();
    result->width = upscale * width;
    result->height = upscale * height;
    result->channel = lips->channel;
    result->inverse = lips->inverse;
    // The mask's own pixels: the lips mask's, each cut into upscale x upscale.
    result->basis_transform = lips->basis_transform
        * transformation(static_cast<float>(upscale), static_cast<float>(upscale), 0.0f, 0.0f, 0, false, false);
    // Starts all zero and stays so when no curves are found; fill_lips draws straight into this
    // storage, so it must have its full size first.
    result->mask.assign(static_cast<std::size_t>(result->width) * static_cast<std::size_t>(result->height), 0);

    prepare_hsv(*image);
    // Leads from a lips mask pixel to a pixel of the mirrored image, which matches the flip in
    // prepare_hsv. The two must change together.
    m_mask_to_frame = lips->basis_transform.inverse() * nn::helpers::mirrored_image_basis(*image);

    // Without curves the event is still added, with an empty mask, and the brightness history gets
    // no entry.
    if (m_fitter.find_lip_curves(m_lips_mask_x4, m_curves)) {
        fill_lips(*result);
        measure_brightness(*result);
    }
    frame.add_event(std::move(result));
}

void lips_shine::prepare_hsv(const full_image_t& image)
{
    const cv::Mat rgb = nn::helpers::image_to_mat(image);
    if (rgb.empty()) {
        // Dropping the old planes keeps measure_brightness from sampling the previous frame.
        m_hsv_frame.release();
        m_value.release();
        return;
    }
    cv::cvtColor(rgb, m_hsv_frame, cv::COLOR_RGB2HSV);
    if (image.get_format().require_mirroring) {
        cv::flip(m_hsv_frame, m_hsv_frame, 1);
    }
    // Channel 2 is V, the largest of R, G and B: (200, 120, 90) gives 200.
    cv::extractChannel(m_hsv_frame, m_value, 2);
}

void lips_shine::fill_lips(lips_shine_mask& result)
{
    // The curves under the names the checks report them by.
    const auto& [m_top_outer, m_bottom_outer, m_top_inner, m_bottom_inner] = m_curves;
    ZYK_ASSERT(m_top_outer.size() == m_bottom_outer.size());
    ZYK_ASSERT(m_top_inner.size() == m_bottom_inner.size());
    // With the two checks above, this makes all four curves equally long.
    ZYK_ASSERT(m_top_outer.size() == m_bottom_inner.size());
    // Wraps the result's own bytes without copying, so the mask must not be resized while out is
    // in use.
    cv::Mat out(result.height, result.width, CV_8UC1, result.mask.data());
    polygon_of(m_top_outer, m_bottom_outer, m_outer_polygon);
    polygon_of(m_top_inner, m_bottom_inner, m_inner_polygon);
    // A cupid's bow crosses a row more than twice: the general fill.
    cv::fillPoly(out, std::vector<std::vector<cv::Point>>{m_outer_polygon}, cv::Scalar(255), cv::LINE_8, 0);
    // Cuts the mouth opening out of the filled lips, so it must come after the outer fill.
    cv::fillPoly(out, std::vector<std::vector<cv::Point>>{m_inner_polygon}, cv::Scalar(0), cv::LINE_8, 0);
}

void lips_shine::measure_brightness(lips_shine_mask& result)
{
    // The limits start crossed, so lowest > highest afterwards means that no pixel was sampled.
    int lowest = std::numeric_limits<int>::max();
    int highest = std::numeric_limits<int>::min();
    for (int i = 0; i < m_lips_mask.rows; ++i) {
        const auto* row = m_lips_mask.ptr<std::uint8_t>(i);
        for (int j = 0; j < m_lips_mask.cols; ++j) {
            if (row[j] == 0 || m_value.empty()) {
                continue;
            }
            const point2d p = m_mask_to_frame.transform_point({static_cast<float>(j), static_cast<float>(i)});
            const float x = std::round(p.x);
            const float y = std::round(p.y);
            // Written as a negated test so that a NaN coordinate is skipped too, before the casts
            // to int.
            if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(m_value.cols)
                    && y < static_cast<float>(m_value.rows))) {
                continue;
            }
            const int v = m_value.at<std::uint8_t>(static_cast<int>(y), static_cast<int>(x));
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    if (lowest > highest) {
        // A frame without samples enters the history as 0 and 0 and pulls both averages down.
        lowest = highest = 0;
    }
    // Scales to 0..1: values 51 and 204 are stored as 0.2 and 0.8.
    m_brightness_history.emplace_back(static_cast<float>(lowest) / 255.0f, static_cast<float>(highest) / 255.0f);
    while (m_brightness_history.size() > history_length) {
        m_brightness_history.pop_front();
    }
    float minima = 0.0f;
    float maxima = 0.0f;
    for (const auto& [low, high] : m_brightness_history) {
        minima += low;
        maxima += high;
    }
    const auto count = static_cast<float>(m_brightness_history.size());
    // The mean of the stored minima times the gain: 0.2 and 0.4 give 0.3 * brightness_gain. The
    // product is not clamped.
    result.min_brightness = brightness_gain * minima / count;
    result.max_brightness = brightness_gain * maxima / count;
}

} // namespace zyk::features
