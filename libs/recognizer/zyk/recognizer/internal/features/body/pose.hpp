#pragma once

// Body joints of up to two people from a heat-map network. Each of the first
// two confident body boxes gives a person: the network runs on the square in
// which the box frames that person (past the picture, its edge pixels
// repeated), or once on the whole frame without a box. Each joint is the best
// cell of its heat map, placed between the cells by the values beside it, and
// the mean of two looks, as it is and mirrored; on video one look a frame, the
// other carried from the frame before with the person's square. Smoothed by a
// One Euro filter per person slot, joint and axis; stored as a
// zyk::body_pose_data_t. The rules: docs/architecture.md, "Body box and pose".

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/feature_clock.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/types/transformation.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zyk::features {

inline constexpr const char* pose_model = "flow/pose_estimation.tflite";
// The side of the square a person is framed in, over the longer side of
// their body box: the box's own square for a person the picture shows as
// wide as tall or wider, a quarter wider for one it shows taller than wide
// (pose_frame_margin_of).
inline constexpr float pose_frame_margin = 1.0f;
inline constexpr float pose_frame_margin_tall = 1.25f;
// The part of a box within the picture is taller than wide from this height
// over its width on.
inline constexpr float pose_tall_person = 1.1f;
// Each joint's partner in a mirrored picture, in the pose model's joint
// order: nose, left and right shoulder, elbow, wrist, hip, knee and ankle,
// the centre between the hips.
inline constexpr std::array<std::size_t, pose_estimation_data_t::last_joint> pose_mirrored_joints{
    0, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 13};
// Boxes above this score are people to estimate.
inline constexpr float pose_box_confidence = 0.4f;
inline constexpr std::size_t pose_max_people = 2;

// The One Euro filter of one coordinate of one joint.
struct one_euro_filter {
    double frequency = 30.0; // Hz
    float min_cutoff = 1.0f;
    float beta = 0.007f;
    float d_cutoff = 1.0f;
    float last_time = -1.0f; // seconds; -1: none yet
    float x_hat = 0.0f;
    float x_prev = 0.0f;
    bool x_started = false;
    float dx_hat = 0.0f;
    float dx_prev = 0.0f;
    bool dx_started = false;

    // The smoothed value of sample `v` taken at `now` seconds.
    float filter(float v, float now);
};

// The square of the picture's own (upright) space in which the pose network
// sees the person of body box `box` (in the pixels where the picture is
// shown, as zyk::body_box_data_t holds it): centred on the box, its side
// `margin` times the box's longer side. The body box model's boxes are
// already the squares about the people's hips that the public pose network
// takes.
[[nodiscard]] rect pose_region(const body_box_item& box, const full_image_t& image, float margin);

// The margin of the square that frames the person whose box, clipped to the
// picture, is `seen`: pose_frame_margin_tall when that part of the box is
// taller than wide where the picture is shown upright, else
// pose_frame_margin. The network's joints move by several pixels as the
// square grows or shrinks by a few percent, and no one margin tried keeps
// both test busts right: the box's own square puts the astronaut's nose (a
// square picture) within 12 pixels of its tip in every view but one of the
// older woman's shoulders (a portrait) 12 % of her shoulder width off, a
// quarter wider the other way round (docs/measurements.md, "Pose").
[[nodiscard]] float pose_frame_margin_of(const body_box_item& seen, const full_image_t& image);

// Whether two boxes share any area.
[[nodiscard]] bool pose_boxes_overlap(const body_box_item& a, const body_box_item& b) noexcept;

// Whether box `b` frames the person that box `a` framed a frame before: they
// share more than half of the area they cover together.
[[nodiscard]] bool pose_same_person(const body_box_item& a, const body_box_item& b) noexcept;

// The joints of one run: for each joint the first best cell of its heat map
// (row by row, values above -1), moved along each axis to the top of the
// parabola through it and its two neighbours (at most half a cell; not at
// the maps' edges, nor where the best is no peak), mapped through `cells`
// (heat-map cells to the picture's pixels). The maps hold `shape`.channels
// values a cell, which must be one per joint.
[[nodiscard]] body_pose_item decode_heatmaps(
    std::span<const float> heatmaps, const nn::tensor_shape& shape, const transformation& cells);

// The mapping from heat-map cells to the picture's pixels for a network
// input of `input` taken from the picture through `t`.
[[nodiscard]] transformation heatmap_cells_to_image(const full_image_t& image, const transformation& t,
    const nn::tensor_shape& input, const nn::tensor_shape& maps);

// The two looks at one input combined: each joint of `as_seen` with its
// partner (pose_mirrored_joints) of `mirrored`, both in the picture's
// pixels, the mean of their places and of their scores. A joint without a
// value in either look (score -1) takes the other look's.
[[nodiscard]] body_pose_item combine_looks(const body_pose_item& as_seen, const body_pose_item& mirrored);

// The filters of the person slots, and the box each slot had last.
class pose_smoother {
public:
    // Smooths item j's joints in place at `now_us` (microseconds of the
    // monotonic clock, zyk/utils/clock.hpp, or of a feature_clock). `box`,
    // when known, is the person's body box: a slot whose last box it does not
    // overlap starts afresh. The filters' times are seconds since the first
    // call: a float of the seconds since the clock's start would lose the
    // milliseconds after some hours.
    void smooth(std::size_t slot, body_pose_item& item, const std::optional<body_box_item>& box,
        std::int64_t now_us = monotonic_count<std::chrono::microseconds>());

    [[nodiscard]] const one_euro_filter& x_filter(std::size_t slot, std::size_t joint) const
    {
        return m_x.at(slot).at(joint);
    }

private:
    using filters = std::array<one_euro_filter, pose_estimation_data_t::last_joint>;
    std::optional<std::int64_t> m_origin_us;
    std::array<filters, pose_max_people> m_x{};
    std::array<filters, pose_max_people> m_y{};
    std::array<std::optional<body_box_item>, pose_max_people> m_last_box{};
};

class pose_estimation : public base<pose_estimation> {
public:
    static const feature_rule rule;

    // Loads "flow/pose_estimation.tflite", which must exist.
    pose_estimation()
        : base(rule)
    {
        static_cast<void>(resource_manager::instance().find(pose_model, true));
        use(std::make_unique<nn::tflite_runner>(pose_model, "pose_estimation", nn::tflite_runner::mode::gpu, 1U));
    }

    // The same, smoothing at a frame's step while the options say a video is
    // processed (feature_clock).
    explicit pose_estimation(const options_storage& options)
        : pose_estimation()
    {
        m_options = &options;
    }

    // With a runner made elsewhere (and the options, when given); with
    // `mirrored_look` false the network looks at each input once, as it is.
    explicit pose_estimation(
        std::unique_ptr<nn::runner> runner, const options_storage* options = nullptr, bool mirrored_look = true)
        : base(rule)
        , m_options(options)
        , m_mirrored_look(mirrored_look)
    {
        use(std::move(runner));
    }

    void process_impl(zyk::frame_data& frame) override;

    // Zeroes the heat maps, resets the network and forgets the looks of the
    // frame before (the next frame has both looks); the filters go on.
    void reset() override;

    // The network's joints on the whole of `image`, both looks.
    body_pose_item estimate(const full_image_t& image);
    // The network's joints on the part of `image` that `t` takes into its
    // input (both looks, unless the feature was made with one); outside the
    // picture the input repeats the picture's nearest edge pixel.
    body_pose_item estimate(const full_image_t& image, const nn::helpers::input_transform& t);

    [[nodiscard]] const pose_smoother& smoother() const noexcept { return m_smoother; }

private:
    // Who a person slot's last look was of: the box that framed them (none:
    // the whole frame) and the margin of their square.
    struct framing {
        std::optional<body_box_item> box;
        float margin = 0.0f;
    };
    // The look a person slot ran last: its joints in the heat-map cells of
    // the input as it is (a mirrored look's joints carried there, still under
    // their own names), and whether it was the mirrored one.
    struct kept_look {
        framing of;
        body_pose_item joints;
        bool mirrored = false;
    };

    void use(std::unique_ptr<nn::runner> runner);
    // The joints of a person whom `t` takes into the network's input, held
    // in slot `slot`: both looks, or, when the slot's last look was of the
    // same framing, the other look beside that one.
    body_pose_item estimate(
        const full_image_t& image, const nn::helpers::input_transform& t, std::size_t slot, const framing& who);
    // One run on `input` (the network's input as RGB bytes); its joints
    // through `cells` (the heat-map cells onward).
    body_pose_item look(const cv::Mat& input, const transformation& cells);

    nn::runner_holder m_network;
    nn::tensor_shape m_input_shape;
    nn::tensor_shape m_output_shape;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    std::vector<float> m_heatmaps;
    std::int32_t m_face_orientation = 0;
    const options_storage* m_options = nullptr;
    bool m_mirrored_look = true;
    std::array<std::optional<kept_look>, pose_max_people> m_kept{};
    feature_clock m_clock;
    pose_smoother m_smoother;
};

} // namespace zyk::features
