/*
 * Turns a camera frame and its body boxes into smoothed joints per person. process_impl() picks up
 * to two boxes, frames each in a square, has estimate() crop it and run the network through
 * look(), then smooths the decoded joints and adds them to the frame. Two states outlive a frame,
 * both indexed by person slot: the kept look, which spares one of two network runs, and the
 * filters. use() must have sized the buffers before look() writes into them.
 */
#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>

#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace zyk::features {

// The speed between raw samples is low-passed first; its size then raises the cutoff, so a joint
// at rest is smoothed hard and a fast one follows with little lag. At 30 Hz a still joint gives
// the new sample a weight of 1 / (1 + 30 / 6.28), about 0.17; at 1000 pixels a second the cutoff
// is 1 + 0.007 * 1000 = 8 and the weight about 0.63.
float one_euro_filter::filter(float v, float now)
{
    if (last_time != -1.0f && now != -1.0f && now != last_time) {
        frequency = 1.0 / static_cast<double>(now - last_time);
    }
    last_time = now;
    const auto f = static_cast<float>(frequency);
    const float dv = x_started ? (v - x_prev) * f : 0.0f;
    const float a_d = 1.0f / (1.0f + (1.0f / (2.0f * std::numbers::pi_v<float> * d_cutoff)) * f);
    if (dx_started) {
        dx_hat = (1.0f - a_d) * dx_hat + a_d * dv;
    } else {
        dx_hat = dv;
        dx_started = true;
    }
    dx_prev = dv;
    const float cutoff = min_cutoff + beta * std::abs(dx_hat);
    const float a = 1.0f / (1.0f + (1.0f / (2.0f * std::numbers::pi_v<float> * cutoff)) * f);
    if (x_started) {
        x_hat = (1.0f - a) * x_hat + a * v;
    } else {
        x_hat = v;
        x_started = true;
    }
    x_prev = v;
    return x_hat;
}

namespace {

// The corners of a box where the picture is shown, back in the picture's own
// (upright) space.
std::pair<point2d, point2d> upright_corners(const body_box_item& box, const full_image_t& image)
{
    // The basis can turn or mirror the picture, so the first corner need not stay the top left
    // one; callers use only sums and absolute differences of the pair.
    const transformation to_upright = nn::helpers::mirrored_image_basis(image).inverse();
    return {to_upright.transform_point({static_cast<float>(box.x), static_cast<float>(box.y)}),
        to_upright.transform_point({static_cast<float>(box.x) + static_cast<float>(box.width),
            static_cast<float>(box.y) + static_cast<float>(box.height)})};
}

} // namespace

// Upright corners (100, 50) and (200, 250) with margin 1.25 give the side 1.25 * 200 = 250, left
// (300 - 250) / 2 = 25 and top 25. Nothing is clipped: the square may start at negative
// coordinates or pass the picture's edge.
rect pose_region(const body_box_item& box, const full_image_t& image, float margin)
{
    const auto [a, b] = upright_corners(box, image);
    const float side = margin * std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
    const float left = (a.x + b.x - side) / 2.0f;
    const float top = (a.y + b.y - side) / 2.0f;
    const auto whole = [](float v) { return static_cast<std::int32_t>(std::lround(v)); };
    return {whole(left), whole(top), whole(side), whole(side)};
}

// A part 100 wide and 120 tall gets 1.25, one 100 wide and 105 tall gets 1. An all-zero box counts
// as tall, since 0 >= 0.
float pose_frame_margin_of(const body_box_item& seen, const full_image_t& image)
{
    const auto [a, b] = upright_corners(seen, image);
    return std::abs(a.y - b.y) >= pose_tall_person * std::abs(a.x - b.x) ? pose_frame_margin_tall : pose_frame_margin;
}

bool pose_boxes_overlap(const body_box_item& a, const body_box_item& b) noexcept
{
    const std::int64_t w = std::min<std::int64_t>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const std::int64_t h = std::min<std::int64_t>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0;
}

bool pose_same_person(const body_box_item& a, const body_box_item& b) noexcept
{
    const std::int64_t w = std::min<std::int64_t>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const std::int64_t h = std::min<std::int64_t>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // This has to come before the product: boxes apart on both axes have two negative extents,
    // whose product would pass for a shared area.
    if (w <= 0 || h <= 0) {
        return false;
    }
    const std::int64_t shared = w * h;
    const std::int64_t covered = std::int64_t{a.width} * a.height + std::int64_t{b.width} * b.height - shared;
    // Exactly half is not enough. Two 100 x 100 boxes shifted by 30 pixels along one axis share
    // 7000 of 13000 and match; shifted by 40 they share 6000 of 14000 and do not.
    return 2 * shared > covered;
}

namespace {

// Where the parabola through (-1, before), (0, best) and (1, after) has its
// top, within half a cell; 0 unless `best` is a peak.
float peak_offset(float before, float best, float after) noexcept
{
    const float curve = before - 2.0f * best + after;
    // Negated so that a NaN also gives 0; three equal values have curve 0 and stay on the cell.
    if (!(curve < 0.0f)) {
        return 0.0f;
    }
    // The top leans to the higher neighbour: 0.2, 0.8, 0.6 give the curve -0.8 and 0.5 * -0.4 /
    // -0.8 = 0.25 of a cell towards `after`.
    return std::clamp(0.5f * (before - after) / curve, -0.5f, 0.5f);
}

} // namespace

body_pose_item decode_heatmaps(
    std::span<const float> heatmaps, const nn::tensor_shape& shape, const transformation& cells)
{
    const std::int64_t channels = shape.channels;
    ZYK_ASSERT(channels == pose_estimation_data_t::joint_indexes::last_joint);
    ZYK_ASSERT(static_cast<std::int64_t>(heatmaps.size()) >= shape.element_count());
    body_pose_item item;
    for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
        float best = -1.0f;
        std::int64_t best_c = -1;
        std::int64_t best_r = -1;
        for (std::int64_t r = 0; r < shape.height; ++r) {
            for (std::int64_t c = 0; c < shape.width; ++c) {
                // The values of all joints at one cell lie together: with 14 channels and a width
                // of 4, row 1, column 2 starts at 6 * 14 = 84 and joint i is at 84 + i.
                const float v = heatmaps[static_cast<std::size_t>((r * shape.width + c) * channels) + i];
                if (v > best) {
                    best = v;
                    best_c = c;
                    best_r = r;
                }
            }
        }
        // A joint without any value above -1 stays at (0, 0) with score -1.
        if (best_c >= 0) {
            const auto at = [&](std::int64_t r, std::int64_t c) {
                return heatmaps[static_cast<std::size_t>((r * shape.width + c) * channels) + i];
            };
            float dc = 0.0f;
            float dr = 0.0f;
            // At an edge column one neighbour is missing, and the index would reach into the
            // adjoining row.
            if (best_c > 0 && best_c + 1 < shape.width) {
                dc = peak_offset(at(best_r, best_c - 1), best, at(best_r, best_c + 1));
            }
            if (best_r > 0 && best_r + 1 < shape.height) {
                dr = peak_offset(at(best_r - 1, best_c), best, at(best_r + 1, best_c));
            }
            const point2d p
                = cells.transform_point({static_cast<float>(best_c) + dc, static_cast<float>(best_r) + dr});
            item.points[i] = {p.x, p.y};
        }
        item.scores[i] = best;
    }
    return item;
}

transformation heatmap_cells_to_image(const full_image_t& image, const transformation& t,
    const nn::tensor_shape& input, const nn::tensor_shape& maps)
{
    const transformation to_maps(static_cast<float>(maps.width) / static_cast<float>(input.width),
        static_cast<float>(maps.height) / static_cast<float>(input.height), 0.0f, 0.0f, 0, false, false);
    // Products apply left to right: picture to input by `t`, input to maps by the scale; the
    // inverse walks both back before the basis is applied. With an input of 256 and maps of 64 the
    // scale is 0.25, so cell 10 lies at input pixel 40.
    return (t * to_maps).inverse() * image.basis_transform;
}

body_pose_item combine_looks(const body_pose_item& as_seen, const body_pose_item& mirrored)
{
    body_pose_item out;
    for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
        // Flipping swaps the sides of the body: the left shoulder (1) shows up as the right one
        // (2) in the mirrored look, so equal indices would average opposite joints.
        const std::size_t j = pose_mirrored_joints[i];
        const bool seen = as_seen.scores[i] > -1.0f;
        const bool other = mirrored.scores[j] > -1.0f;
        if (seen && other) {
            out.points[i] = {(as_seen.points[i].x + mirrored.points[j].x) / 2.0f,
                (as_seen.points[i].y + mirrored.points[j].y) / 2.0f};
            out.scores[i] = (as_seen.scores[i] + mirrored.scores[j]) / 2.0f;
        } else if (other) {
            out.points[i] = mirrored.points[j];
            out.scores[i] = mirrored.scores[j];
        } else {
            out.points[i] = as_seen.points[i];
            out.scores[i] = as_seen.scores[i];
        }
    }
    return out;
}

void pose_smoother::smooth(
    std::size_t slot, body_pose_item& item, const std::optional<body_box_item>& box, std::int64_t now_us)
{
    if (box.has_value()) {
        // A box apart from the slot's last one is someone else.
        if (m_last_box.at(slot).has_value() && !pose_boxes_overlap(*box, *m_last_box[slot])) {
            m_x[slot] = filters{};
            m_y[slot] = filters{};
        }
        m_last_box[slot] = box;
    }
    if (!m_origin_us) {
        m_origin_us = now_us;
    }
    const auto now = static_cast<float>(static_cast<double>(now_us - *m_origin_us) / 1e6);
    for (std::size_t k = 0; k < item.points.size(); ++k) {
        item.points[k].x = m_x[slot][k].filter(item.points[k].x, now);
        item.points[k].y = m_y[slot][k].filter(item.points[k].y, now);
    }
}

void pose_estimation::process_impl(zyk::frame_data& frame)
{
    if (!m_network.ready()) {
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
    // The first two confident people, each with the box that frames them.
    std::vector<std::pair<body_box_item, body_box_item>> people;
    if (boxes != nullptr) {
        // The two lists are paired by index, which holds only when their sizes agree; otherwise
        // the clipped box stands in for the whole one.
        const bool whole = boxes->unclipped.size() == boxes->items.size();
        for (std::size_t j = 0; j < boxes->items.size() && people.size() < pose_max_people; ++j) {
            if (boxes->items[j].score > pose_box_confidence) {
                people.emplace_back(boxes->items[j], whole ? boxes->unclipped[j] : boxes->items[j]);
            }
        }
    }
    const std::int64_t now_us = m_clock.now_us(m_options != nullptr && m_options->video_processing.load());
    std::vector<body_pose_item> items;
    // With no confident box, slot 0 holds the whole frame, marked by an empty framing; a box that
    // comes later does not match it and so gets both looks.
    if (people.empty()) {
        items.push_back(estimate(*image,
            nn::helpers::frame_transform(*image, static_cast<std::int32_t>(m_input_shape.width),
                static_cast<std::int32_t>(m_input_shape.height), 0),
            0, framing{}));
        m_smoother.smooth(0, items[0], std::nullopt, now_us);
    }
    const auto width = static_cast<std::int32_t>(m_input_shape.width);
    const auto height = static_cast<std::int32_t>(m_input_shape.height);
    for (const auto& [box, whole] : people) {
        // The margin is judged on the clipped box but the square is built from the whole one, so a
        // person cut by the edge is still centred on their full box.
        const float margin = pose_frame_margin_of(box, *image);
        const rect region = pose_region(whole, *image, margin);
        if (!region.is_valid()) {
            continue;
        }
        // Slots count the people estimated, not the boxes: if the first region is skipped, the
        // second person takes slot 0.
        const std::size_t slot = items.size();
        body_pose_item item = estimate(
            *image, nn::helpers::region_transform(*image, region, width, height, 0), slot, framing{box, margin});
        m_smoother.smooth(slot, item, box, now_us);
        items.push_back(item);
    }
    // A slot without a person this frame starts afresh when one comes.
    for (std::size_t slot = items.size(); slot < m_kept.size(); ++slot) {
        m_kept[slot].reset();
    }
    // The event is added even when every region was skipped and the list is empty.
    frame.add_event(allocate_unique<body_pose_data_t>(std::move(items)));
}

void pose_estimation::reset()
{
    std::fill(m_heatmaps.begin(), m_heatmaps.end(), 0.0f);
    m_network.reset();
    m_kept.fill(std::nullopt);
}

body_pose_item pose_estimation::estimate(const full_image_t& image)
{
    return estimate(image,
        nn::helpers::frame_transform(image, static_cast<std::int32_t>(m_input_shape.width),
            static_cast<std::int32_t>(m_input_shape.height), 0));
}

body_pose_item pose_estimation::estimate(const full_image_t& image, const nn::helpers::input_transform& t)
{
    const transformation to_image = heatmap_cells_to_image(image, t.transform, m_input_shape, m_output_shape);
    const auto width = static_cast<std::int32_t>(m_input_shape.width);
    const auto height = static_cast<std::int32_t>(m_input_shape.height);
    const cv::Mat rgb = nn::helpers::crop_to_input(image, m_scratch.data(), width, height, t, warp_border::replicate);
    const body_pose_item as_seen = look(rgb, to_image);
    if (!m_mirrored_look) {
        return as_seen;
    }
    cv::Mat mirrored;
    cv::flip(rgb, mirrored, 1);
    const rect input_rect{0, 0, width, height};
    const transformation mirror(input_rect, input_rect, 0, true, false);
    return combine_looks(
        as_seen, look(mirrored, heatmap_cells_to_image(image, t.transform * mirror, m_input_shape, m_output_shape)));
}

namespace {

// Whether a slot's last look was of the person framed now.
bool same_framing(const std::optional<body_box_item>& before, float margin_before,
    const std::optional<body_box_item>& now, float margin_now) noexcept
{
    // Exact comparison suits margins that are copied constants: 0, 1 or 1.25. A box that crosses
    // the tall limit changes its square, so both looks run again.
    if (margin_before != margin_now || before.has_value() != now.has_value()) {
        return false;
    }
    return !now.has_value() || pose_same_person(*before, *now);
}

// The joints in the picture: each cell point through `to_image`; a joint
// without a value stays at (0, 0), as decoding leaves it.
body_pose_item mapped(body_pose_item item, const transformation& to_image)
{
    for (std::size_t i = 0; i < item.points.size(); ++i) {
        if (item.scores[i] > -1.0f) {
            const point2d q = to_image.transform_point({item.points[i].x, item.points[i].y});
            item.points[i] = {q.x, q.y};
        }
    }
    return item;
}

} // namespace

// Saves a network run by alternating: a new framing runs both looks, the next frame only the
// as-seen one beside the kept mirrored one, the frame after that only the mirrored one beside the
// kept as-seen one. Kept joints are in heat-map cells, so they move with this frame's square when
// to_image maps them.
body_pose_item pose_estimation::estimate(
    const full_image_t& image, const nn::helpers::input_transform& t, std::size_t slot, const framing& who)
{
    if (!m_mirrored_look) {
        return estimate(image, t);
    }
    const auto width = static_cast<std::int32_t>(m_input_shape.width);
    const auto height = static_cast<std::int32_t>(m_input_shape.height);
    const rect input_rect{0, 0, width, height};
    const transformation mirror(input_rect, input_rect, 0, true, false);
    // Both looks are kept in the cells of the input as it is: a mirrored
    // look's cells go to the picture through the mirror and come back
    // through the input as it is.
    const transformation to_image = heatmap_cells_to_image(image, t.transform, m_input_shape, m_output_shape);
    const transformation mirrored_cells
        = heatmap_cells_to_image(image, t.transform * mirror, m_input_shape, m_output_shape) * to_image.inverse();
    const transformation same_cells;
    const cv::Mat rgb = nn::helpers::crop_to_input(image, m_scratch.data(), width, height, t, warp_border::replicate);
    const auto mirrored_look = [&] {
        cv::Mat mirrored;
        cv::flip(rgb, mirrored, 1);
        return look(mirrored, mirrored_cells);
    };

    std::optional<kept_look>& kept = m_kept.at(slot);
    const bool follows = kept.has_value() && same_framing(kept->of.box, kept->of.margin, who.box, who.margin);
    body_pose_item as_seen;
    body_pose_item mirrored;
    if (!follows) {
        as_seen = look(rgb, same_cells);
        mirrored = mirrored_look();
        // Keeping the mirrored look makes the next frame run the as-seen one. The joints are
        // stored before smoothing, so filtered places are not fed back.
        kept = kept_look{who, mirrored, true};
    } else if (kept->mirrored) {
        as_seen = look(rgb, same_cells);
        mirrored = kept->joints;
        kept = kept_look{who, as_seen, false};
    } else {
        as_seen = kept->joints;
        mirrored = mirrored_look();
        kept = kept_look{who, mirrored, true};
    }
    return mapped(combine_looks(as_seen, mirrored), to_image);
}

body_pose_item pose_estimation::look(const cv::Mat& input, const transformation& cells)
{
    // `floats` wraps m_input without copying. convertTo() writes into it because size and type
    // already match; otherwise it would allocate a new buffer and the network would get old
    // values. The numbers keep their byte range, 0 to 255.
    cv::Mat floats(input.rows, input.cols, CV_32FC3, m_input.data());
    input.convertTo(floats, CV_32F);
    m_network->push_input(m_input.data(), m_input_shape).invoke();
    m_network->get_output(1, m_heatmaps.data(), m_output_shape);
    return decode_heatmaps(m_heatmaps, m_output_shape, cells);
}

void pose_estimation::use(std::unique_ptr<nn::runner> runner)
{
    m_network.use(std::move(runner), [this](nn::runner& r) {
        m_input_shape = r.get_input_shape(0);
        ZYK_ASSERT_MSG(nn::is_picture_input(m_input_shape), "The pose network must take an RGB picture");
        m_output_shape = r.get_output_shape(1);
        // The buffers are later handed on as raw pointers, so their sizes must follow this
        // runner's shapes: 256 x 256 is 65536 pixels and 196608 input floats.
        const auto pixels = static_cast<std::size_t>(m_input_shape.width * m_input_shape.height);
        m_input.assign(pixels * 3, 0.0f);
        m_scratch.assign(pixels * 7, 0);
        m_heatmaps.assign(static_cast<std::size_t>(m_output_shape.element_count()), 0.0f);
        return true;
    });
}

// The dependency matches process_impl(), which reads the boxes. The address of a rule defined in
// another file is still a constant, so constinit holds.
constinit const feature_rule pose_estimation::rule = feature_rule::of<pose_estimation>({
    .name = "PoseEstimationTFL",
    .deps = {&body_box::rule},
    .run_mode = run_mode::heavy,
    .public_id = interfaces::feature_id::pose_estimation,
});

} // namespace zyk::features
