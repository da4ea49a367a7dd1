#pragma once

// Skin and neck smoothing: a smoothed copy of the face's skin or neck region
// for effects to blend over the picture. Each feature cuts a 1024 x 1024
// square round the first tracked face, lets the segmentation it owns find
// its region in the square, and stores the smoothed square with the region
// as alpha, back at the picture's size, as its result event.

#include <zyk/recognizer/internal/algorithms/beautification/smoothing.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/smoothing.hpp>
#include <zyk/types/transformation.hpp>

#include <memory>

namespace zyk::features {

// From picture pixels to the face square: the face box of the first face,
// level, with a third of its height added above, fills the square (skin);
// the neck's square holds that box in its middle 70 %.
[[nodiscard]] transformation skin_crop_transform(const ftk_recognition_result& faces, const full_image_t& image);
[[nodiscard]] transformation neck_crop_transform(const ftk_recognition_result& faces, const full_image_t& image);

// The work shared by both features.
class smoothing_feature_core {
public:
    using crop_function = transformation (*)(const ftk_recognition_result&, const full_image_t&);
    // The region mask the segmentation left in the square's frame, warped
    // onto the square; empty when there is none.
    using mask_reader = cv::Mat (*)(frame_data& square);
    // The result event from the picture's basis and the RGBA bitmap.
    using result_adder = void (*)(frame_data& frame, const transformation& basis, bpc8_image_t bitmap);

    smoothing_feature_core(std::shared_ptr<i_feature_base> segmentation, crop_function crop, mask_reader read_mask,
        result_adder add_result);

    // Adds at most one result; says once on `logger` when the segmentation
    // gives no mask, and once when a face has too few landmarks (46) to
    // place its square.
    void process(frame_data& frame, severity_logger& logger);

private:
    std::shared_ptr<i_feature_base> m_segmentation;
    algorithms::smoothing m_smoothing;
    mask_reader m_read_mask;
    result_adder m_add_result;
    bool m_told_no_mask = false;
    bool m_told_few_points = false;
};

class skin_smooth_half_stuff : public base<skin_smooth_half_stuff> {
public:
    static const feature_rule rule;

    explicit skin_smooth_half_stuff(options_storage& options);
    // With a segmentation of its own that adds face_skin_mask_event.
    explicit skin_smooth_half_stuff(std::shared_ptr<i_feature_base> segmentation);

    void process_impl(zyk::frame_data& frame) override { m_core.process(frame, get_logger()); }

private:
    smoothing_feature_core m_core;
};

class neck_smooth_half_stuff : public base<neck_smooth_half_stuff> {
public:
    static const feature_rule rule;

    explicit neck_smooth_half_stuff(options_storage& options);
    // With a segmentation of its own that adds neck_mask_event.
    explicit neck_smooth_half_stuff(std::shared_ptr<i_feature_base> segmentation);

    void process_impl(zyk::frame_data& frame) override { m_core.process(frame, get_logger()); }

private:
    smoothing_feature_core m_core;
};

} // namespace zyk::features
