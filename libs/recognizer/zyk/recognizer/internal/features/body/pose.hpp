#pragma once

// Body joints of up to two people from a heat-map network. With fewer than
// two confident body boxes the network runs once on the whole frame;
// otherwise once on an enlarged crop round each of the first two confident
// boxes. Each joint is the best cell of its heat map, smoothed over time by
// a One Euro filter per person slot, joint and axis; the result is stored as
// a zyk::body_pose_data_t.

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/types/transformation.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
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

// The crop round a body box (in the picture's pixels) for a picture of
// width x height: 1.5 times the box across its shorter side and 1.1 times
// along the longer, centred on the box, moved inside at the top left and
// shortened at the right and bottom edges.
[[nodiscard]] rect pose_crop(const body_box_item& box, std::int32_t width, std::int32_t height);

// Whether two boxes share any area.
[[nodiscard]] bool pose_boxes_overlap(const body_box_item& a, const body_box_item& b) noexcept;

// The joints of one run: for each joint the first best cell of its heat map
// (row by row, values above -1), mapped through `cells` (heat-map cells to
// the picture's pixels). The maps hold `shape`.channels values a cell, which
// must be one per joint.
[[nodiscard]] body_pose_item decode_heatmaps(
    std::span<const float> heatmaps, const nn::tensor_shape& shape, const transformation& cells);

// The mapping from heat-map cells to the picture's pixels for a network
// input of `input` taken from the picture through `t`.
[[nodiscard]] transformation heatmap_cells_to_image(const full_image_t& image, const transformation& t,
    const nn::tensor_shape& input, const nn::tensor_shape& maps);

// A body box (where the picture is shown) in the camera's pixels: mirrored
// back when the picture is shown mirrored.
[[nodiscard]] body_box_item pose_box_in_pixels(const body_box_item& box, const full_image_t& image);

// The rectangle `r` of the picture's pixels as a picture of its own in 8-bit
// RGB, turned, shown mirrored and with its faces turned as the picture is,
// so that the network sees each person as it sees the whole frame. Its bytes
// lie in `scratch`, which grows when it is too small and is reused
// otherwise.
[[nodiscard]] full_image_t crop_picture(const full_image_t& image, const rect& r, std::vector<std::uint8_t>& scratch);

// The filters of the person slots, and the box each slot had last.
class pose_smoother {
public:
    // The filters' times are seconds of the monotonic clock
    // (zyk/utils/clock.hpp) since the smoother was made: a float of the
    // seconds since the clock's start would lose the milliseconds after some
    // hours.
    pose_smoother();

    // Smooths item j's joints in place. `box`, when known, is the person's
    // body box: a slot whose last box it does not overlap starts afresh.
    void smooth(std::size_t slot, body_pose_item& item, const std::optional<body_box_item>& box);

    [[nodiscard]] const one_euro_filter& x_filter(std::size_t slot, std::size_t joint) const
    {
        return m_x.at(slot).at(joint);
    }

private:
    using filters = std::array<one_euro_filter, pose_estimation_data_t::last_joint>;
    monotonic_clock::time_point m_origin;
    std::array<filters, pose_max_people> m_x{};
    std::array<filters, pose_max_people> m_y{};
    std::array<std::optional<body_box_item>, pose_max_people> m_last_box{};
};

template<typename Runner>
class pose_estimation : public base<pose_estimation<Runner>> {
public:
    static const feature_rule rule;

    // Loads "flow/pose_estimation.tflite", which must exist.
    pose_estimation()
        : base<pose_estimation<Runner>>(rule)
    {
        static_cast<void>(resource_manager::instance().find(pose_model, true));
        use_runner(std::make_unique<Runner>(pose_model, "pose_estimation", nn::tflite_runner::mode::gpu, 1U));
    }

    // With a runner made elsewhere.
    explicit pose_estimation(std::unique_ptr<Runner> runner)
        : base<pose_estimation<Runner>>(rule)
    {
        use_runner(std::move(runner));
    }

    void process_impl(zyk::frame_data& frame) override
    {
        if (m_runner == nullptr || !m_runner->is_valid()) {
            return;
        }
        const auto* image = frame.find_event<full_image_t>();
        if (image == nullptr) {
            return;
        }
        const auto* boxes = frame.find_event<body_box_data_t>();
        const image_format format = image->get_format();
        if (format.face_orientation != m_face_orientation) {
            m_face_orientation = format.face_orientation;
            reset();
        }
        std::vector<body_box_item> confident;
        if (boxes != nullptr) {
            std::copy_if(boxes->items.begin(), boxes->items.end(), std::back_inserter(confident),
                [](const body_box_item& b) { return b.score > pose_box_confidence; });
        }
        std::vector<body_pose_item> items;
        if (confident.size() < pose_max_people) {
            items.push_back(estimate(*image));
            smooth(0, items[0], confident.empty() ? std::nullopt : std::optional(confident.front()));
        } else {
            estimate_boxes(*image, confident, items);
        }
        frame.add_event(allocate_unique<body_pose_data_t>(std::move(items)));
    }

    // Zeroes the heat maps and resets the network; the filters go on.
    void reset() override
    {
        std::fill(m_heatmaps.begin(), m_heatmaps.end(), 0.0f);
        if (m_runner != nullptr) {
            m_runner->reset();
        }
    }

    // One run of the network on `image`.
    body_pose_item estimate(const full_image_t& image)
    {
        std::fill(m_scratch.begin(), m_scratch.end(), 0);
        std::fill(m_input.begin(), m_input.end(), 0.0f);
        const nn::helpers::input_transform t = nn::helpers::prepare_float_input(image, m_input.data(),
            m_scratch.data(), static_cast<std::int32_t>(m_input_shape.width),
            static_cast<std::int32_t>(m_input_shape.height), 3, 1.0, 0.0);
        m_runner->push_input(m_input.data(), m_input_shape).invoke();
        m_runner->get_output(1, m_heatmaps.data(), m_output_shape);
        return decode_heatmaps(
            m_heatmaps, m_output_shape, heatmap_cells_to_image(image, t.transform, m_input_shape, m_output_shape));
    }

    [[nodiscard]] const pose_smoother& smoother() const noexcept { return m_smoother; }

private:
    void smooth(std::size_t slot, body_pose_item& item, const std::optional<body_box_item>& box)
    {
        m_smoother.smooth(slot, item, box);
    }

    void estimate_boxes(const full_image_t& image, const std::vector<body_box_item>& boxes,
        std::vector<body_pose_item>& items)
    {
        const image_format format = image.get_format();
        const auto width = static_cast<std::int32_t>(format.width);
        const auto height = static_cast<std::int32_t>(format.height);
        for (const body_box_item& box : boxes) {
            const rect r = pose_crop(pose_box_in_pixels(box, image), width, height);
            if (!r.is_valid()) {
                continue;
            }
            body_pose_item item = estimate(crop_picture(image, r, m_crop_scratch));
            for (body_point& p : item.points) {
                p.x += static_cast<float>(r.x);
                p.y += static_cast<float>(r.y);
            }
            smooth(items.size(), item, box);
            items.push_back(item);
            if (items.size() == pose_max_people) {
                break;
            }
        }
    }

    void use_runner(std::unique_ptr<Runner> runner)
    {
        if (runner == nullptr || !runner->is_valid()) {
            return;
        }
        m_input_shape = runner->get_input_shape(0);
        ZYK_ASSERT_MSG(nn::is_picture_input(m_input_shape), "The pose network must take an RGB picture");
        m_output_shape = runner->get_output_shape(1);
        const auto pixels = static_cast<std::size_t>(m_input_shape.width * m_input_shape.height);
        m_input.assign(pixels * 3, 0.0f);
        m_scratch.assign(pixels * 7, 0);
        m_heatmaps.assign(static_cast<std::size_t>(m_output_shape.element_count()), 0.0f);
        m_runner = std::move(runner);
    }

    std::unique_ptr<Runner> m_runner;
    nn::tensor_shape m_input_shape;
    nn::tensor_shape m_output_shape;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    std::vector<float> m_heatmaps;
    // The crops round the people, one at a time.
    std::vector<std::uint8_t> m_crop_scratch;
    std::int32_t m_face_orientation = 0;
    pose_smoother m_smoother;
};

template<>
const feature_rule pose_estimation<nn::tflite_runner>::rule;

} // namespace zyk::features
