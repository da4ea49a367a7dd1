#pragma once

// The shine of the lips: the lips mask in memory, upscaled four times, gets
// smooth curves fitted to the lips' outline and the mouth opening; the lips
// between them are filled into a mask of that size, and the brightness of
// the camera picture under the lips is measured, so that an effect can draw
// a shine on them.

#include <zyk/recognizer/internal/algorithms/lip_curves.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/transformation.hpp>

#include <opencv2/core/mat.hpp>

#include <deque>
#include <utility>
#include <vector>

namespace zyk::features {

class lips_shine : public base<lips_shine> {
public:
    static const feature_rule rule;

    // Brightness values are this much of the measured ones.
    static constexpr float brightness_gain = 1.15f;
    static constexpr std::size_t history_length = 2;

    lips_shine();

    void process_impl(zyk::frame_data& frame) override;

    // The (minimum, maximum) brightness of the last frames with curves.
    [[nodiscard]] const std::deque<std::pair<float, float>>& brightness_history() const noexcept
    {
        return m_brightness_history;
    }
    [[nodiscard]] const algorithms::lips::lip_curves& curves() const noexcept { return m_curves; }
    [[nodiscard]] const cv::Mat& hsv_frame() const noexcept { return m_hsv_frame; }
    [[nodiscard]] const transformation& mask_to_frame() const noexcept { return m_mask_to_frame; }

private:
    void prepare_hsv(const full_image_t& image);
    void fill_lips(lips_shine_mask& result);
    void measure_brightness(lips_shine_mask& result);

    cv::Mat m_lips_mask;
    cv::Mat m_lips_mask_x4;
    transformation m_mask_to_frame;
    cv::Mat m_hsv_frame;
    cv::Mat m_value;
    algorithms::lips::lip_curve_fitter m_fitter;
    algorithms::lips::lip_curves m_curves;
    std::vector<cv::Point> m_outer_polygon;
    std::vector<cv::Point> m_inner_polygon;
    std::deque<std::pair<float, float>> m_brightness_history;
};

} // namespace zyk::features
