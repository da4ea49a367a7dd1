/*
 * Turns the frame's hair mask into a small picture of gradient ranks. find_region sets the mask
 * upright, cuts it to the hair and scales it, and keeps the transform that led there; process_impl
 * uses that transform to bring the luminance onto the same pixels. quantize_gradient then clusters
 * the horizontal gradients of the hair pixels and writes a rank for each. A frame without a hair
 * mask, or with no hair left after binarising, gets no event.
 */
#include <zyk/recognizer/internal/features/hair/hair_strand.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/network_helpers.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>

#include <zyk/types/results/kinds.hpp>
#include <zyk/types/warp.hpp>
#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace zyk::features {

constinit const feature_rule hair_strand::rule = feature_rule::of<hair_strand>({
    .name = "HairStrand",
    .deps = {&hair_segmentation::rule},
    .public_id = interfaces::feature_id::hair_strand,
    .skipped_in_early_video_passes = true,
});

namespace hair_strands {

namespace {

// Used twice, as the count of zeros put before the gradients and as the index of the first real
// label, and both must agree. It must not fall below cluster_count, since k-means needs at least
// as many samples as clusters.
constexpr int leading_zeros = 5;

struct region {
    cv::Mat mask; // 8-bit, 255 on hair
    transformation transform; // the picture's own space to region pixels
};

// The hair mask on the picture as it is shown upright (the host frame of
// face_frames.hpp: the strands run across its rows whichever way the camera
// stores the picture), binarised, cut to the grown box and scaled so that
// its shorter side is 256.
std::optional<region> find_region(const hair_mask_event& hair, const full_image_t& image)
{
    const rect shown = frame_rect_of(image, coordinate_frame::host);
    const transformation to_shown = from_upright(image, coordinate_frame::host);
    const int width = shown.width;
    const int height = shown.height;
    // The matrix below wraps the mask's bytes without copying or checking their number, so the
    // size has to be proved first.
    ZYK_ASSERT(hair.width > 0 && hair.height > 0
        && hair.mask.size() == static_cast<std::size_t>(hair.width) * static_cast<std::size_t>(hair.height));
    const cv::Mat bytes(hair.height, hair.width, CV_8UC1, const_cast<std::uint8_t*>(hair.mask.data()));
    cv::Mat full = cv::Mat::zeros(height, width, CV_8UC1);
    nn::helpers::warp_to(bytes, full, hair.basis_transform, to_shown);
    // Makes the warped mask strictly 0 or 255 again: 127 becomes 0 and 128 becomes 255.
    cv::threshold(full, full, 127.5, 255.0, cv::THRESH_BINARY);

    // A mask without hair has an empty bounding box, which region_box keeps empty, so it ends here
    // before region_scale could divide by zero.
    const cv::Rect box = region_box(cv::boundingRect(full), width, height);
    if (box.area() == 0) {
        return std::nullopt;
    }
    const transformation shift(1.0f, 1.0f, static_cast<float>(-box.x), static_cast<float>(-box.y), 0, false, false);
    cv::Mat cropped = cv::Mat::zeros(box.height, box.width, CV_8UC1);
    warp_image(full, cropped, shift);

    const float s = region_scale(box.width, box.height);
    const transformation scale(s, s, 0.0f, 0.0f, 0, false, false);
    region r;
    r.mask = cv::Mat::zeros(scaled_region_size(box.width, box.height), CV_8UC1);
    nn::helpers::warp_to_mask(cropped, r.mask, scale);
    // The maps apply from left to right. With the box at (100, 40) and a scale of 0.5, the shown
    // point (120, 60) moves to (20, 20) and then to (10, 10).
    r.transform = to_shown * shift * scale;
    return r;
}

// The picture's luminance at full resolution.
cv::Mat luminance(const full_image_t& image)
{
    if (image.has_yuv()) {
        return nn::helpers::wrap_luma_plane(image.get_yuv());
    }
    const cv::Mat rgb = nn::helpers::image_to_mat(image);
    cv::Mat yuv;
    cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV);
    cv::Mat y;
    cv::extractChannel(yuv, y, 0);
    return y;
}

} // namespace

void kmeans_clustering(const cv::Mat& samples, cv::Mat& labels, cv::Mat& centres)
{
    cv::kmeans(samples, cluster_count, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1.0),
        10, cv::KMEANS_PP_CENTERS, centres);
}

cv::Rect region_box(const cv::Rect& box, int width, int height)
{
    // The start moves back by a tenth and stops at 0: a start of 100 with size 200 gives 80.
    const auto grown_start = [](int start, int size) {
        const auto s = static_cast<int>(static_cast<double>(start) - 0.1 * size);
        return s < 1 ? 0 : s;
    };
    // Takes the start already grown, but the size as it was. For start 80 and size 200 the end is
    // 320 and the result 240, which leaves 20 pixels on both sides of the box; a limit of 300 cuts
    // it to 220.
    const auto grown_size = [](int start, int size, int limit) {
        const int end = std::min(static_cast<int>(1.2 * size + start), limit);
        return end - start < 1 ? 0 : end - start;
    };
    const int x = grown_start(box.x, box.width);
    const int y = grown_start(box.y, box.height);
    const int w = grown_size(x, box.width, width);
    const int h = grown_size(y, box.height, height);
    if (w == 0 || h == 0) {
        return {};
    }
    return {x, y, w, h};
}

float region_scale(int width, int height) noexcept
{
    // The smaller of the two scales holds both bounds. A 400 x 200 region takes 256 / 200 = 1.28;
    // for 2000 x 100 the cap of 1024 / 2000 = 0.512 wins, and the shorter side ends at 51.
    const float shorter = static_cast<float>(region_side) / static_cast<float>(std::min(width, height));
    const float longer = static_cast<float>(region_longest_side) / static_cast<float>(std::max(width, height));
    return std::min(shorter, longer);
}

cv::Size scaled_region_size(int width, int height) noexcept
{
    const float s = region_scale(width, height);
    const auto side = [s](int n) {
        // The lower bound matters for thin strips: 3000 x 2 scales its height to 0.68, which
        // truncates to 0 and is raised to 1.
        return std::clamp(static_cast<int>(static_cast<float>(n) * s), 1, region_longest_side);
    };
    return {side(width), side(height)};
}

void quantize_gradient(const cv::Mat& luma, const cv::Mat& mask, cv::Mat& levels, const clustering& cluster)
{
    ZYK_ASSERT(luma.type() == CV_8UC1 && mask.type() == CV_64FC1 && luma.size() == mask.size());
    cv::Mat blurred;
    cv::GaussianBlur(luma, blurred, cv::Size(3, 3), 3.0, 3.0, cv::BORDER_REFLECT_101);
    cv::Mat gradient;
    // A float result keeps the sign, so that edges from dark to light and from light to dark fall
    // into different clusters; an 8-bit one would cut the negative half to 0.
    cv::Sobel(blurred, gradient, CV_32F, 1, 0, 5, 1.0, 0.0, cv::BORDER_REFLECT_101);

    std::vector<float> values(leading_zeros, 0.0f);
    for (int i = 0; i < mask.rows; ++i) {
        const auto* m = mask.ptr<double>(i);
        const auto* g = gradient.ptr<float>(i);
        for (int j = 0; j < mask.cols; ++j) {
            if (m[j] > 0.0) {
                values.push_back(g[j]);
            }
        }
    }
    // Wraps the vector's memory without a copy, so the vector must not grow or go away while the
    // samples are in use.
    const cv::Mat samples(static_cast<int>(values.size()), 1, CV_32F, values.data());
    cv::Mat labels;
    cv::Mat centres;
    cluster(samples, labels, centres);
    // The clustering can be supplied from outside, and the typed reads below rely on these types
    // and counts.
    ZYK_ASSERT(labels.type() == CV_32SC1 && labels.total() == values.size() && centres.type() == CV_32FC1
        && centres.total() == static_cast<std::size_t>(cluster_count));

    // Cluster numbers come in no useful order, so each is replaced by its centre's place in
    // ascending order. Centres 40, -90, 0, 0, 200 get the ranks 3, 0, 1, 1, 4: equal centres share
    // the lower rank, and rank 2 stays unused.
    std::vector<float> sorted(centres.begin<float>(), centres.end<float>());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint8_t> rank(cluster_count);
    for (int c = 0; c < cluster_count; ++c) {
        const auto first = std::lower_bound(sorted.begin(), sorted.end(), centres.at<float>(c));
        rank[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(first - sorted.begin());
    }

    levels = cv::Mat::zeros(mask.size(), CV_8UC1);
    // Skips the labels of the leading zeros. This scan must visit the pixels in the same order and
    // with the same test as the one that gathered the gradients, or the labels land on the wrong
    // pixels.
    int n = leading_zeros;
    for (int i = 0; i < mask.rows; ++i) {
        const auto* m = mask.ptr<double>(i);
        auto* out = levels.ptr<std::uint8_t>(i);
        for (int j = 0; j < mask.cols; ++j) {
            if (m[j] > 0.0) {
                const int label = labels.at<int>(n++);
                ZYK_ASSERT(label >= 0 && label < cluster_count);
                out[j] = rank[static_cast<std::size_t>(label)];
            }
        }
    }
}

} // namespace hair_strands

hair_strand::hair_strand()
    : hair_strand(&hair_strands::kmeans_clustering)
{
}

hair_strand::hair_strand(hair_strands::clustering cluster)
    : base(rule)
    , m_cluster(std::move(cluster))
{
}

void hair_strand::process_impl(zyk::frame_data& frame)
{
    const auto* hair = frame.find_event<hair_mask_event>();
    if (hair == nullptr) {
        return;
    }
    const auto& image = frame.get_event<full_image_t>();
    const std::optional<hair_strands::region> found = hair_strands::find_region(*hair, image);
    if (!found) {
        return;
    }
    const cv::Mat& mask = found->mask;
    cv::Mat luma = cv::Mat::zeros(mask.size(), CV_8UC1);
    // The inverse leads from the picture's pixels back to its own space and the region's transform
    // on to region pixels, so luma and mask line up pixel by pixel.
    warp_image(hair_strands::luminance(image), luma, image.basis_transform.inverse() * found->transform);
    // Dividing by 255 keeps the luminance where the mask is full and makes it 0 outside the hair.
    cv::multiply(luma, mask, luma, 1.0 / 255.0);
    cv::Mat weights;
    // quantize_gradient insists on a 64-bit float mask; only whether a weight is above 0 counts
    // there.
    mask.convertTo(weights, CV_64F, 1.0 / 255.0);

    cv::Mat levels;
    hair_strands::quantize_gradient(luma, weights, levels, m_cluster);

    auto event = allocate_unique<hair_strands_mask_event>();
    event->width = levels.cols;
    event->height = levels.rows;
    event->channel = 0;
    event->inverse = false;
    event->mask.resize(levels.total());
    // Copying row by row packs the levels without gaps, whatever the matrix's row stride.
    for (int i = 0; i < levels.rows; ++i) {
        std::copy_n(levels.ptr<std::uint8_t>(i), levels.cols, event->mask.begin() + static_cast<std::ptrdiff_t>(i) * levels.cols);
    }
    // The mask has the region's own size and origin, so this transform is what ties its pixels to
    // the picture.
    event->basis_transform = found->transform;
    frame.add_event(std::move(event));
}

} // namespace zyk::features
