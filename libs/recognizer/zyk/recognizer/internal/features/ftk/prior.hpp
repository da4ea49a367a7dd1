#pragma once

// The prior network: an initial head pose for every face the detector found.
// Each detection's box is grown into a square crop, the network looks at the
// crop and gives two head angles, scores for twelve roll angles, a correction
// of the face centre with the head's scale, and a face score; the faces it
// accepts start tracking from these values (zyk::ftk_prior_result).

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/tracking_stages.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <opencv2/core/types.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zyk::features {

inline constexpr std::size_t prior_output_count = 4;
inline constexpr std::size_t prior_roll_bins = 12;
// The fewest values each output must hold: the two angles, the roll bins,
// the centre correction with the scale, the face score and its complement.
inline constexpr std::array<std::int64_t, prior_output_count> prior_output_minimum{2, prior_roll_bins, 3, 2};

// The detection's box as whole input pixels {int(x1), int(y1), int(x2 - x1),
// int(y2 - y1)}; none when a value does not fit an integer.
[[nodiscard]] std::optional<rect> detection_rect(const face_box& box);

// The square crop round a detection: grown by a fifth of its size on every
// side, the shorter side then grown to the longer about the centre.
[[nodiscard]] cv::Rect2f prior_crop_rect(const cv::Rect2f& detection);

// Whether two boxes of one frame lie on the same face: one of them holds the
// other's centre, and twice their intersection reaches a tenth of the sum of
// both squared widths. Two faces side by side, cheek to cheek, overlap by
// more than that, but neither box reaches the other face's centre; a second
// box the detector keeps on one face is centred on it too.
[[nodiscard]] bool same_face(const rect& a, const rect& b);

// Whether the detection `d` (detector space) is a face already tracked: some
// tracked box with a presence word, mapped by `engine_to_detector`, lies on
// the same face.
[[nodiscard]] bool overlaps_tracked(
    const rect& d, std::span<const face_box> tracked, const transformation& engine_to_detector);

// Whether a face last found at `last` may have moved to the box `b` by the
// next frame: a face moves up to about a box width from one frame to the
// next, and a tracked face found behind it, where the landmark network held
// on to it, lags up to about two thirds of that; so their centres lie at
// most two of the wider box's widths apart, and neither box is more than
// twice as wide as the other.
[[nodiscard]] bool within_reach(const cv::Rect2f& last, const cv::Rect2f& b);

// For each detection, the slot of the face it takes up (a face that moved
// there), or -1: the pairs of a detection and a face (none where the slot
// has none) within reach of each other, nearest first, each detection and
// each face taken once.
[[nodiscard]] std::vector<std::int32_t> faces_taken_up(
    std::span<const cv::Rect2f> detections, std::span<const std::optional<cv::Rect2f>> faces);

// The map from the picture's own space to the network input of width x height
// for a detection's box (in the detector's input): through the detector's
// space, or in landmark mode through the picture's pixels seen mirrored when
// the picture asks for mirroring. The crop keeps the fractions of the box: a
// pixel of the detector's small input spans ten or more of a camera picture's.
// None when the crop would be empty.
[[nodiscard]] std::optional<transformation> prior_crop(const full_image_t& image, const face_rect_result& detections,
    const face_box& detection, bool landmark_mode, std::int32_t width, std::int32_t height);

// The roll in radians of the best of the twelve bins (the first of equal
// scores): bin k stands for k x 30 degrees - 180 degrees.
[[nodiscard]] float roll_from_bins(std::span<const float> bins);

// The record of one network run, none when its face score is below 0.1 (or
// not a number).
[[nodiscard]] std::optional<prior_record> prior_record_of(const std::array<std::vector<float>, prior_output_count>& outputs,
    const transformation& crop, std::int32_t width, std::int32_t height);

// The angle in degrees (0 to 180) between the up direction of the record's
// face, turned by its roll in the prior's input, and the up direction of
// the detector's input, which `detector_input` maps the picture's own space
// into. 180 when the crop does not map a direction into it.
[[nodiscard]] float roll_from_upright(const prior_record& record, const transformation& detector_input);

// The crop as RGB floats (0..255) into `input` (width x height x 3).
void prepare_prior_input(const full_image_t& image, const transformation& crop, std::int32_t width,
    std::int32_t height, std::span<std::uint8_t> scratch, std::span<float> input);

class ftk_prior_nn : public base<ftk_prior_nn, ftk_prior_stage> {
public:
    static const feature_rule rule;

    // Loads "flow/ftk_prior.tflite". Without a usable model the feature does
    // nothing.
    explicit ftk_prior_nn(options_storage& options);

    // With a runner made elsewhere.
    ftk_prior_nn(options_storage& options, std::unique_ptr<nn::runner> runner);

    void process_impl(zyk::frame_data& frame) override { process_detections(frame, nullptr, nullptr, false); }

    // Adds a zyk::ftk_prior_result with a record for every detection of the
    // frame's zyk::face_rect_result that the network accepts (none: no
    // event). The network refuses a low face score and a face turned a
    // quarter turn or more from the detector's upright. Skipped without a run:
    // a second box on an accepted face and, with the tracked faces and the
    // map into their engine frame, a box on a face found in the frame. A box
    // within reach of a face lost in the frame, or found where no box lies,
    // takes up that face's slot (an unconfirmed box only so), its record
    // first. In pipeline mode 1 without video processing the first accepted
    // face ends the search.
    void process_detections(zyk::frame_data& frame, const followed_faces* tracked,
        const transformation* engine_frame, bool landmark_mode) override;

    void reset() override { m_network.reset(); }

    [[nodiscard]] const nn::runner* runner() const noexcept { return m_network.get(); }

private:
    // Sizes the buffers from the runner's tensors. A network whose input is
    // not a three-channel picture or whose outputs hold fewer values than the
    // records read is refused with one warning.
    bool fit(nn::runner& runner);

    options_storage* m_options;
    nn::runner_holder m_network;
    nn::tensor_shape m_input_shape;
    std::array<nn::tensor_shape, prior_output_count> m_output_shapes;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    std::array<std::vector<float>, prior_output_count> m_outputs;
};

} // namespace zyk::features
