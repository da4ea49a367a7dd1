#pragma once

// Skin smoothing of the face region: the face is cropped into a 1024 x 1024
// square, a segmenter finds the skin in the crop, the crop is
// smoothed by a bilateral filter at a quarter of its size with the lost detail
// laid back by an overlay blend, and both go back to the picture's geometry
// as one RGBA picture (the smoothed colours, with the skin mask as alpha).

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <opencv2/core/mat.hpp>

#include <functional>

namespace zyk::algorithms {

class smoothing {
public:
    // The side of the square crop.
    static constexpr int crop_size = 1024;
    // The side the crop is filtered at.
    static constexpr int filter_size = 256;

    // Reads the skin mask from a frame the segmenter has processed, warped to
    // the crop's geometry (8-bit, one channel).
    using mask_getter = std::function<cv::Mat(frame_data&)>;
    // Adds its mask of the frame's picture to the frame; the owning feature
    // hands in the work of the segmentation feature it keeps.
    using segmenter = std::function<void(frame_data&)>;

    // From picture pixels to crop pixels for the frame's faces and picture.
    std::function<transformation(const ftk_recognition_result&, const full_image_t&)> crop_transform;
    // Finds the skin in a crop.
    segmenter segmentation;

    // The smoothed face of the frame's first face into `output`: false (and
    // `output` untouched) when the frame has no face result or that face is
    // not present. `output` is empty when `get_mask` found no mask.
    bool process(frame_data& frame, const mask_getter& get_mask, cv::Mat& output);

    // `picture` is 8-bit RGB; `crop` maps its pixels to the crop. The result
    // has the picture's size, four channels, and is 0 wherever the crop does
    // not reach; it is empty when `get_mask` gives no mask. A crop mask other
    // than 8-bit single-channel raises std::logic_error.
    [[nodiscard]] cv::Mat apply(const cv::Mat& picture, const transformation& crop, const mask_getter& get_mask);

    // Lets the segmenter process the crop (8-bit RGB, its pixels are not
    // copied) as the picture of a frame of its own and returns what
    // `get_mask` reads from that frame.
    [[nodiscard]] cv::Mat segment_crop(const cv::Mat& crop, const mask_getter& get_mask);
};

// Bilateral smoothing of an 8-bit RGB crop at 256 x 256 with the crop's
// brighter detail blended back over the blurred picture; `result` becomes a
// matrix of the crop's size and type.
void smooth_image(const cv::Mat& crop, cv::Mat& result);

} // namespace zyk::algorithms
