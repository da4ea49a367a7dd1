#include <zyk/recognizer/internal/algorithms/beautification/smoothing.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/network_helpers.hpp>
#include <zyk/recognizer/internal/algorithms/parallel_rows.hpp>
#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace zyk::algorithms {

namespace {

// Bilateral filter of the small crop.
constexpr int filter_diameter = 2 * static_cast<int>(3 + 0.5) + 1;
constexpr double filter_sigma_colour = 89.324196313186;
constexpr double filter_sigma_space = 34.49980974009378;

// Per channel (R, G, B): the detail d becomes d x gain + offset.
constexpr std::array<float, 3> detail_gain{0.655418f, 0.32945174f, 0.55300575f};
constexpr std::array<float, 3> detail_offset{130.17386f, 129.50008f, 128.98073f};

// The blend depends only on a few bytes, so it is worked out once for every
// input: the detail byte e of each channel and difference d, and the overlay
// of every blurred byte with every detail byte. Plain arrays: the tables
// are never destroyed, so nothing frees them at exit under a worker thread of
// OpenCV's pool that read them.
struct blend_tables {
    std::array<std::array<std::uint8_t, 256>, 3> detail{};
    std::array<std::uint8_t, 256 * 256> overlay{};

    blend_tables()
    {
        for (std::size_t c = 0; c < 3; ++c) {
            for (int d = 0; d < 256; ++d) {
                const float e = static_cast<float>(d) * detail_gain[c] + detail_offset[c];
                // Halves round to even (the default rounding mode).
                detail[c][d] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(e), 0.0f, 255.0f));
            }
        }
        for (int blurred = 0; blurred < 256; ++blurred) {
            const auto a = static_cast<float>(blurred / 255.0);
            for (int e = 0; e < 256; ++e) {
                const auto b = static_cast<float>(e / 255.0);
                const double mixed = a < 0.5f ? 2.0 * a * b : 1.0 - 2.0 * (1.0 - a) * (1.0 - b);
                const float v = static_cast<float>(mixed) * 255.0f;
                overlay[static_cast<std::size_t>(blurred) * 256 + e] = static_cast<std::uint8_t>(static_cast<int>(v));
            }
        }
    }

    [[nodiscard]] std::uint8_t blend(std::size_t channel, int original, int blurred) const
    {
        const int d = std::max(original - blurred, 0);
        return overlay[static_cast<std::size_t>(blurred) * 256 + detail[channel][d]];
    }
};

static_assert(std::is_trivially_destructible_v<blend_tables>);

// Each thread of the loop asks for the tables itself, so that the guard of
// the local static orders its reads after the one-time fill where
// ThreadSanitizer sees it (OpenCV's pool hands the work over inside itself).
const blend_tables& tables()
{
    static const blend_tables t;
    return t;
}

} // namespace

void smooth_image(const cv::Mat& crop, cv::Mat& result)
{
    ZYK_ASSERT(crop.type() == CV_8UC3);
    cv::Mat small;
    cv::resize(crop, small, cv::Size(smoothing::filter_size, smoothing::filter_size), 0.0, 0.0, cv::INTER_LINEAR);
    cv::Mat filtered;
    cv::bilateralFilter(small, filtered, filter_diameter, filter_sigma_colour, filter_sigma_space, cv::BORDER_REFLECT_101);
    cv::Mat blurred;
    cv::resize(filtered, blurred, crop.size(), 0.0, 0.0, cv::INTER_LINEAR);

    result = cv::Mat::zeros(crop.size(), crop.type());
    parallel_rows(cv::Range(0, crop.rows), [&](const cv::Range& rows) {
        const blend_tables& t = tables();
        for (int y = rows.start; y < rows.end; ++y) {
            const std::uint8_t* original = crop.ptr<std::uint8_t>(y);
            const std::uint8_t* smooth = blurred.ptr<std::uint8_t>(y);
            std::uint8_t* out = result.ptr<std::uint8_t>(y);
            for (int x = 0; x < crop.cols * 3; x += 3) {
                for (std::size_t c = 0; c < 3; ++c) {
                    out[x + c] = t.blend(c, original[x + c], smooth[x + c]);
                }
            }
        }
    });
}

bool smoothing::process(frame_data& frame, const mask_getter& get_mask, cv::Mat& output)
{
    const auto* faces = frame.find_event<ftk_recognition_result>();
    if (faces == nullptr || faces->faces.empty() || !faces->faces.front().has_face()) {
        return false;
    }
    const auto& image = frame.get_event<full_image_t>();
    ZYK_ASSERT(crop_transform != nullptr);
    const transformation crop = crop_transform(*faces, image);
    output = apply(nn::helpers::image_to_mat(image), crop, get_mask);
    return true;
}

cv::Mat smoothing::apply(const cv::Mat& picture, const transformation& crop, const mask_getter& get_mask)
{
    cv::Mat face = cv::Mat::zeros(crop_size, crop_size, CV_8UC3);
    nn::helpers::warp_to_mask(picture, face, crop);

    const cv::Mat face_mask = segment_crop(face, get_mask);
    if (face_mask.empty()) {
        return {};
    }
    const transformation back = crop.inverse();
    cv::Mat mask = cv::Mat::zeros(picture.rows, picture.cols, CV_8UC1);
    nn::helpers::warp_to_mask(face_mask, mask, back);

    cv::Mat smoothed;
    smooth_image(face, smoothed);
    cv::Mat colours = cv::Mat::zeros(picture.rows, picture.cols, CV_8UC3);
    nn::helpers::warp_to_mask(smoothed, colours, back);

    std::vector<cv::Mat> channels;
    cv::split(colours, channels);
    channels.push_back(mask);
    cv::Mat result;
    cv::merge(channels, result);
    return result;
}

cv::Mat smoothing::segment_crop(const cv::Mat& crop, const mask_getter& get_mask)
{
    ZYK_ASSERT(crop.type() == CV_8UC3);
    ZYK_ASSERT(segmentation != nullptr);
    // The frame lies over the crop's own pixels, which need to be packed.
    const cv::Mat pixels = crop.isContinuous() ? crop : crop.clone();
    frame_data frame;
    frame.add_full_img(full_image_t(bpc8_image_t(
        image_format(static_cast<std::uint32_t>(pixels.cols), static_cast<std::uint32_t>(pixels.rows)),
        interfaces::pixel_format::rgb, color_plane_weak(pixels.data))));
    segmentation(frame);
    cv::Mat mask = get_mask(frame);
    // A matrix over the frame's events would outlive them.
    if (!mask.empty() && mask.u == nullptr) {
        mask = mask.clone();
    }
    return mask;
}

} // namespace zyk::algorithms
