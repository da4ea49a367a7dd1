#pragma once

// The hair region as a map of five gradient levels: the hair is cut out of
// the frame's luminance as the picture is shown upright, the horizontal
// gradient (across the upright picture) of its pixels is sorted into
// five clusters, and every hair pixel gets the rank of its cluster (0 to 4;
// 0 outside the hair) in a picture of the hair region whose shorter side is
// 256 pixels (its longer side at most 1024).

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <functional>

namespace zyk::features {

namespace hair_strands {

inline constexpr int cluster_count = 5;
inline constexpr int region_side = 256;
// The cap on the region's longer side: a long thin strip of hair is scaled
// so that its longer side is 1024 pixels, keeping its aspect, and its
// shorter side ends below 256 (at least 1 pixel).
inline constexpr int region_longest_side = 4 * region_side;

// Sorts the samples (one float per row) into cluster_count clusters: a label
// per sample (int32, one per row) and a centre per cluster (float, one per
// row).
using clustering = std::function<void(const cv::Mat& samples, cv::Mat& labels, cv::Mat& centres)>;

// k-means, 10 iterations or a centre shift below 1, 10 attempts, seeded by
// k-means++ from OpenCV's random generator.
void kmeans_clustering(const cv::Mat& samples, cv::Mat& labels, cv::Mat& centres);

// The box of the hair (x, y, w, h) in a picture of width x height, grown by
// a tenth of its size before it and to 1.2 times its size, clipped to the
// picture; empty when it has no area.
[[nodiscard]] cv::Rect region_box(const cv::Rect& box, int width, int height);

// The scale of a width x height region (both above 0): its shorter side
// becomes region_side pixels unless that makes the longer side more than
// region_longest_side, which then becomes region_longest_side.
[[nodiscard]] float region_scale(int width, int height) noexcept;

// The size of a width x height region after that scale, at least 1 x 1.
[[nodiscard]] cv::Size scaled_region_size(int width, int height) noexcept;

// The levels of the hair pixels of `luma` (8-bit) where `mask` (64-bit
// float, same size) is above 0, into `levels` (8-bit, same size, 0
// elsewhere): five zero samples lead the gradients, so that any number of
// hair pixels clusters; equal centres give the lower rank.
void quantize_gradient(const cv::Mat& luma, const cv::Mat& mask, cv::Mat& levels, const clustering& cluster);

} // namespace hair_strands

class hair_strand : public base<hair_strand> {
public:
    static const feature_rule rule;

    hair_strand();
    // With a clustering of its own (the default seeds k-means at random).
    explicit hair_strand(hair_strands::clustering cluster);

    void process_impl(zyk::frame_data& frame) override;

private:
    hair_strands::clustering m_cluster;
};

} // namespace zyk::features
