#pragma once

// Lips segmentation around the mouth of the first tracked face. A 128 x 128
// square round the mouth landmarks, turned so that the eyes lie level, goes
// to a recurrent network together with the network's previous output; the
// lips plane of the output becomes the byte mask lips_mask_event over the
// square, its edges settled by the colours of the crop
// (algorithms/lip_colours.hpp). A second network draws the lips' contours
// alone on the face framed as the landmark network sees it: the whole
// face's framing keeps a mouth the tracked landmarks place a lip-height off
// (they can take a smile's upper teeth for its upper lip, and the ring
// framed from them lies over the teeth) well inside what it sees. Where it
// calls the mouth open and the lips network's ring lies a lip-height off
// its outlines, the outlines draw the ring instead (draw_ring,
// ring_off_by); either ring, settled by the colours, is held to them
// (hold_to_outlines). Its inner contours also tell whether the mouth is
// open or closed, which the ring's opening does not (the face mesh's inner
// contours part a dark closed mouth).

#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zyk::features {

namespace lips {

inline constexpr const char* model = "flow/lips_segmentation.tflite";
inline constexpr const char* runner_name = "lips_segmentation_tflite";
inline constexpr int side = 128;
inline constexpr nn::tensor_shape input_shape{side, side, 4};
inline constexpr nn::tensor_shape output_shape{side, side, 2};

inline constexpr const char* contours_model = "flow/lip_contours.tflite";
inline constexpr const char* contours_runner_name = "lip_contours_tflite";
inline constexpr int face_side = 192;
inline constexpr int contour_points = 80;
inline constexpr nn::tensor_shape contours_input_shape{face_side, face_side, 3};
inline constexpr nn::tensor_shape contours_output_shape{1, 1, 2 * contour_points};

// The inner contours' gap, as a share of the mouth's width, below which the
// mouth is closed and above which it is open; between the two the colours
// tell. A closed mouth's contours lie 0.3 to 1.3 % apart, a smile's or an
// open mouth's 15 % and more.
inline constexpr float closed_below = 0.03f;
inline constexpr float open_above = 0.06f;

// The contours network runs on a face's first frame, then every
// `judge_every` frames, and in between as soon as the tracked landmarks' lips
// part or close by `judge_again_after` of the mouth's width, or a corner of
// the face's square moves by `judge_again_moved` of its side, since it last
// ran: a mouth opens or closes over several frames, and the network costs
// about as much as the rest of the lips step.
inline constexpr int judge_every = 4;
inline constexpr float judge_again_after = 0.03f;
inline constexpr float judge_again_moved = 0.1f;

// How far the first face's tracked inner lips lie apart (the widest of
// landmarks 61-67, 62-66, 63-65) as a share of its mouth's width (48-54);
// none without a present face of 68 landmarks.
[[nodiscard]] std::optional<float> tracked_lips_apart(const ftk_recognition_result& faces);

// Whether a corner of the face square that `now` maps the picture into lies
// further than `share` of the square's side from where `before` had it.
[[nodiscard]] bool square_moved(const transformation& before, const transformation& now, float share);

// The crop of the first face of `faces` on `image`: from the picture's own
// space to the 128 x 128 square round the 22 mouth landmarks (8, 33, 48 to
// 67), turned so that the outer eye corners (36, 45) lie level. None when
// there is no present face or it has fewer than 68 landmarks.
[[nodiscard]] std::optional<transformation> crop_transform(const ftk_recognition_result& faces,
    const full_image_t& image);

// The first face framed for the lip contours network, as the landmark
// network sees a face (landmark_crop_margins): from the picture's own space
// to the 192 x 192 square. None as for crop_transform.
[[nodiscard]] std::optional<transformation> face_transform(const ftk_recognition_result& faces,
    const full_image_t& image);

// What the lip contours network's 80 points (x, y as shares of the face
// square, in its order: the outer contour, the inner one and two rings
// between, each from one mouth corner under the lower lip to the other,
// then over the upper lip from the first corner's side) say of the mouth:
// the widest of the middle three gaps between the inner contours against the
// mouth's width from corner to corner.
[[nodiscard]] algorithms::lips::mouth_state mouth_of(std::span<const float> points);

// The lips' outer and inner outlines in the crop's pixels, each of 20
// points round the lip (from one mouth corner under the lower lip to the
// other, then back over the upper lip).
struct outlines {
    std::array<point2d, 20> outer{};
    std::array<point2d, 20> inner{};
};

// The outlines of the contours network's points (`points` as mouth_of
// takes them, over the face square that `face` maps the picture into) in
// the crop that `crop` maps the picture into; none where the points say
// nothing (too few, not finite, or an outer outline of less than
// `min_outline_area` square pixels).
inline constexpr float min_outline_area = 16.0f;
[[nodiscard]] std::optional<outlines> outlines_in_crop(
    std::span<const float> points, const transformation& face, const transformation& crop);

// The lips mask over `rgb` (the crop), settled by the colours, held to the
// outlines of an open mouth (whichever ring it was drawn from): the lips
// further than `sure_lip` crop pixels inside the outer outline and
// `sure_lip_inside` outside the inner one are lip whatever their colour (a
// highlight on a lip, which a glossy lower lip has just under the opening),
// and what lies further than `sure_opening` inside the inner one and is
// brighter than those lips (teeth under a ring the tracked landmarks placed
// a lip-height low) is bare. Lips that meet or are just parted (the
// contours' verdict closed or unknown) are left to the colours, which keep
// the teeth bare between them. Nearer the outlines the colours tell: the
// contours network finds a mouth within 2 or 3 pixels, a thin upper lip is
// 3 or 4 crop pixels high, and it can take near-black lips for the mouth's
// inside.
inline constexpr int sure_lip = 2;
inline constexpr int sure_lip_inside = 1;
inline constexpr int sure_opening = 3;
void hold_to_outlines(
    const cv::Mat& rgb, const outlines& o, algorithms::lips::mouth_state mouth, cv::Mat& mask);

// The lips ring the outlines draw over the crop, as bytes into `mask`
// (128 x 128, 8-bit): the outer outline's inside less the inner one's, each
// edge a logistic of the signed distance, `ring_sharpness` per crop pixel
// (half strength on the outline, from 10 to 90 % over about 1.5 pixels, as
// the lips network draws its ring).
inline constexpr float ring_sharpness = 3.0f;
void draw_ring(const outlines& o, cv::Mat& mask);

// How far a ring (an 8-bit mask over the crop) lies up or down from the
// lips between the outlines: the rows of their centres of mass, in crop
// pixels; 0 where either is empty.
[[nodiscard]] float ring_off(const cv::Mat& ring, const outlines& o);

// On an open mouth the outlines draw the ring where the lips network's lies
// further than `ring_off_by` crop pixels from theirs (the mouth is some 64
// crop pixels wide; a smile's upper lip 3 to 6 high): the two lie within
// 2.4 pixels of each other on the astronaut, dark or not, and on the broad
// smiles of the group photos, 3.4 on her mouth drawn wide open, 4 to 6.4
// where the tracked landmarks took a small smile's upper teeth for its upper
// lip. The colours then settle its edges by at most `outlines_reach` crop
// pixels (a thin pale upper lip is hardly told from the skin by its colour).
inline constexpr float ring_off_by = 3.75f;
inline constexpr int outlines_reach = 2;

// The crop as 8-bit RGB, over `scratch` (7 x 128 x 128 bytes). Where the
// square reaches past the picture it repeats the picture's nearest edge
// pixel.
[[nodiscard]] cv::Mat crop_picture(const frame_data& frame, std::uint8_t* scratch, const transformation& t);

// Fills the network input: R, G, B of the 8-bit RGB crop (0..255) and the
// lips channel (channel 0) of the previous output, pixel by pixel.
void fill_input(const cv::Mat& crop, std::span<const float> previous_output, std::span<float> input);

// The lips channel of the output as bytes: round(p x 255), halves away from
// zero, clamped to 0..255 (a value that is not a number counts as 0).
void mask_bytes(std::span<const float> output, std::span<std::uint8_t> bytes);

} // namespace lips

class lips_segm : public base<lips_segm> {
public:
    static const feature_rule rule;

    lips_segm();

    // With the given networks (null: no network; without the lips one the
    // feature does nothing, without the contours one the colours tell
    // whether the mouth is open).
    explicit lips_segm(std::unique_ptr<nn::runner> runner, std::unique_ptr<nn::runner> contours = nullptr);

    void process_impl(zyk::frame_data& frame) override;

    // Forgets the previous output and what the contours said; the networks
    // themselves are kept as they are.
    void reset() override
    {
        std::fill(m_previous_output.begin(), m_previous_output.end(), 0.0f);
        m_judged.reset();
    }

    [[nodiscard]] std::span<const float> previous_output() const noexcept { return m_previous_output; }

private:
    // A network of another shape is reported and not used.
    bool fit(nn::runner& runner);
    bool fit_contours(nn::runner& runner);

    // What the contours network said when it last ran (its points over the
    // face's square, which move with the face until it runs again), and how
    // far the tracked lips lay apart then.
    struct judgement {
        algorithms::lips::mouth_state mouth = algorithms::lips::mouth_state::unknown;
        std::vector<float> points;
        float lips_apart = 0.0f;
        transformation face; // the face's square then
        int frames = 0;      // since then
    };

    // What the contours network says of the frame's first face (run as
    // judge_every says), its points over the face's square as it is now;
    // none without it.
    const judgement* contours_in(const frame_data& frame, const ftk_recognition_result& faces);

    std::optional<judgement> m_judged;

    nn::runner_holder m_network;
    nn::runner_holder m_contours;
    std::vector<float> m_contours_input
        = std::vector<float>(static_cast<std::size_t>(lips::contours_input_shape.element_count()));
    std::vector<float> m_contour_points = std::vector<float>(2 * lips::contour_points);
    std::vector<std::uint8_t> m_face_scratch
        = std::vector<std::uint8_t>(static_cast<std::size_t>(7 * lips::face_side * lips::face_side));
    std::vector<float> m_input = std::vector<float>(static_cast<std::size_t>(lips::input_shape.element_count()));
    std::vector<std::uint8_t> m_scratch = std::vector<std::uint8_t>(static_cast<std::size_t>(7 * lips::side * lips::side));
    std::vector<float> m_previous_output
        = std::vector<float>(static_cast<std::size_t>(lips::output_shape.element_count()));
};

} // namespace zyk::features
