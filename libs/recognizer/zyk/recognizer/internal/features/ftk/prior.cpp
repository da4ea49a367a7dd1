#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>

#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zyk::features {

namespace {

constexpr float min_face_score = 0.1f;
constexpr double tracked_overlap = 0.1;

// A value the integer rectangles can hold without overflowing their sums.
bool fits_rect(float v)
{
    constexpr float limit = static_cast<float>(std::numeric_limits<std::int32_t>::max() / 4);
    return std::isfinite(v) && std::abs(v) < limit;
}

// The integer rectangle of a tracked box, from its first and third corners.
rect rect_of(const face_box& b)
{
    return {static_cast<std::int32_t>(b.x0), static_cast<std::int32_t>(b.y0), static_cast<std::int32_t>(b.x2 - b.x0),
        static_cast<std::int32_t>(b.y2 - b.y0)};
}

} // namespace

std::optional<rect> detection_rect(const face_box& box)
{
    if (!fits_rect(box.x0) || !fits_rect(box.y0) || !fits_rect(box.x2) || !fits_rect(box.y2)
        || !fits_rect(box.x2 - box.x0) || !fits_rect(box.y2 - box.y0)) {
        return std::nullopt;
    }
    return rect_of(box);
}

rect prior_crop_rect(const rect& detection)
{
    const auto x = static_cast<float>(detection.x);
    const auto y = static_cast<float>(detection.y);
    const auto w = static_cast<float>(detection.width);
    const auto h = static_cast<float>(detection.height);
    float left = x - w / 5.0f;
    float right = x + w + w / 5.0f;
    float top = y - h / 5.0f;
    float bottom = y + h + h / 5.0f;
    if (bottom - top > right - left) {
        left -= ((bottom - top) - (right - left)) / 2.0f;
        right = left + (bottom - top);
    } else {
        top -= ((right - left) - (bottom - top)) / 2.0f;
        bottom = top + (right - left);
    }
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
        static_cast<std::int32_t>(bottom - top)};
}

bool overlaps_tracked(const rect& d, std::span<const face_box> tracked, const transformation& engine_to_detector)
{
    return std::any_of(tracked.begin(), tracked.end(), [&](const face_box& box) {
        if (box.valid == 0 || !detection_rect(box)) {
            return false;
        }
        const rect r = engine_to_detector.transform_rect(rect_of(box));
        auto iw = static_cast<double>(std::min<std::int64_t>(std::int64_t{r.x} + r.width, std::int64_t{d.x} + d.width)
            - std::max(r.x, d.x));
        auto ih = static_cast<double>(std::min<std::int64_t>(std::int64_t{r.y} + r.height, std::int64_t{d.y} + d.height)
            - std::max(r.y, d.y));
        if (iw < 0.0 || ih < 0.0) {
            iw = 0.0;
            ih = 0.0;
        }
        const double dw = d.width;
        const double rw = r.width;
        return 2.0 * iw * ih >= tracked_overlap * (dw * dw + rw * rw);
    });
}

std::optional<transformation> prior_crop(const full_image_t& image, const face_rect_result& detections,
    const rect& detection, bool landmark_mode, std::int32_t width, std::int32_t height)
{
    transformation base = detections.basis_transform;
    rect box = detection;
    if (landmark_mode) {
        base = nn::helpers::mirrored_image_basis(image);
        box = (detections.basis_transform.inverse() * base).transform_rect(detection);
    }
    const rect crop = prior_crop_rect(box);
    if (!crop.is_valid()) {
        return std::nullopt;
    }
    return base * transformation(crop, rect{0, 0, width, height});
}

float roll_from_bins(std::span<const float> bins)
{
    ZYK_ASSERT(bins.size() >= prior_roll_bins);
    const auto best = std::max_element(bins.begin(), bins.begin() + prior_roll_bins);
    const auto k = static_cast<double>(best - bins.begin());
    return static_cast<float>(k * std::numbers::pi * 30.0 / 180.0 - std::numbers::pi);
}

std::optional<prior_record> prior_record_of(const std::array<std::vector<float>, prior_output_count>& outputs,
    const transformation& crop, std::int32_t width, std::int32_t height)
{
    for (std::size_t i = 0; i < prior_output_count; ++i) {
        ZYK_ASSERT(static_cast<std::int64_t>(outputs[i].size()) >= prior_output_minimum[i]);
    }
    if (!(outputs[3][0] >= min_face_score)) {
        return std::nullopt;
    }
    prior_record record;
    record.crop = crop;
    record.input_rect = rect{0, 0, width, height};
    record.yaw = outputs[0][1];
    record.pitch = outputs[0][0];
    record.roll = roll_from_bins(outputs[1]);
    record.tx = outputs[2][0];
    record.ty = outputs[2][1];
    record.scale = outputs[2][2];
    return record;
}

void prepare_prior_input(const full_image_t& image, const transformation& crop, std::int32_t width,
    std::int32_t height, std::span<std::uint8_t> scratch, std::span<float> input)
{
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    ZYK_ASSERT(scratch.size() >= 7 * pixels);
    ZYK_ASSERT(input.size() >= 3 * pixels);
    const cv::Mat rgb = nn::helpers::crop_to_input(image, scratch.data(), width, height, {crop, rect{0, 0, width, height}});
    cv::Mat floats(height, width, CV_32FC3, input.data());
    rgb.convertTo(floats, CV_32F, 1.0, 0.0);
}

// Networks run on the processing thread, one frame at a time.
template<>
constinit const feature_rule ftk_prior_nn<nn::tflite_runner>::rule = feature_rule::of<ftk_prior_nn<nn::tflite_runner>>({
    .name = "ftk_prior_nnTFL",
    .deps = {&face_detector_nn<nn::tflite_runner>::rule},
    .run_mode = run_mode::heavy,
    .on_processing_thread = true,
});

} // namespace zyk::features
