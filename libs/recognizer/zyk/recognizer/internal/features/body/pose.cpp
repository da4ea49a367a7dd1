#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace zyk::features {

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

rect pose_crop(const body_box_item& box, std::int32_t width, std::int32_t height)
{
    const auto w = static_cast<float>(box.width);
    const auto h = static_cast<float>(box.height);
    std::int32_t cw = 0;
    std::int32_t ch = 0;
    if (box.width < box.height) {
        cw = static_cast<std::int32_t>(w * 1.5f);
        ch = static_cast<std::int32_t>(h * 1.1f);
    } else {
        cw = static_cast<std::int32_t>(w * 1.1f);
        ch = static_cast<std::int32_t>(h * 1.5f);
    }
    const auto centre_x = static_cast<std::int32_t>(w * 0.5f + static_cast<float>(box.x));
    const auto centre_y = static_cast<std::int32_t>(h * 0.5f + static_cast<float>(box.y));
    const auto corner = [](std::int32_t centre, std::int32_t side) {
        return std::max(0, static_cast<std::int32_t>(static_cast<float>(centre) - static_cast<float>(side) * 0.5f));
    };
    const std::int32_t cx = corner(centre_x, cw);
    const std::int32_t cy = corner(centre_y, ch);
    if (cx + cw > width) {
        cw = width - cx;
    }
    if (cy + ch > height) {
        ch = height - cy;
    }
    return {cx, cy, cw, ch};
}

bool pose_boxes_overlap(const body_box_item& a, const body_box_item& b) noexcept
{
    const std::int64_t w = std::min<std::int64_t>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const std::int64_t h = std::min<std::int64_t>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0;
}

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
            const point2d p = cells.transform_point({static_cast<float>(best_c), static_cast<float>(best_r)});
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
    return (t * to_maps).inverse() * image.basis_transform;
}

body_box_item pose_box_in_pixels(const body_box_item& box, const full_image_t& image)
{
    const transformation to_pixels = nn::helpers::mirrored_image_basis(image).inverse() * image.basis_transform;
    const point2d a = to_pixels.transform_point({static_cast<float>(box.x), static_cast<float>(box.y)});
    const point2d b = to_pixels.transform_point(
        {static_cast<float>(box.x + box.width), static_cast<float>(box.y + box.height)});
    const auto x = static_cast<std::int32_t>(std::lround(std::min(a.x, b.x)));
    const auto y = static_cast<std::int32_t>(std::lround(std::min(a.y, b.y)));
    return {x, y, static_cast<std::int32_t>(std::lround(std::max(a.x, b.x))) - x,
        static_cast<std::int32_t>(std::lround(std::max(a.y, b.y))) - y, box.score};
}

full_image_t crop_picture(const full_image_t& image, const rect& r, std::vector<std::uint8_t>& scratch)
{
    const std::size_t area = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    // crop_to_input's working room: the RGB result lies at the start for a
    // packed picture and at 3 x area for a two-plane one.
    if (scratch.size() < 7 * area) {
        scratch.resize(7 * area);
    }
    const transformation cut(r, rect{0, 0, r.width, r.height});
    const cv::Mat rgb = nn::helpers::crop_to_input(
        image, scratch.data(), r.width, r.height, {image.basis_transform * cut, rect{0, 0, r.width, r.height}});
    // A conversion may have left the pixels in a matrix of their own.
    nn::helpers::copy_mat_to_buffer(rgb, scratch.data());
    // Turned, mirrored and with its faces as the frame is.
    image_format format = image.get_format();
    format.width = static_cast<std::uint32_t>(r.width);
    format.height = static_cast<std::uint32_t>(r.height);
    format.fov.reset();
    return full_image_t(bpc8_image_t(format, color_plane_weak(scratch.data()), interfaces::pixel_format::rgb));
}

pose_smoother::pose_smoother()
    : m_origin(monotonic_clock::now())
{
}

void pose_smoother::smooth(std::size_t slot, body_pose_item& item, const std::optional<body_box_item>& box)
{
    if (box.has_value()) {
        // A box apart from the slot's last one is someone else.
        if (m_last_box.at(slot).has_value() && !pose_boxes_overlap(*box, *m_last_box[slot])) {
            m_x[slot] = filters{};
            m_y[slot] = filters{};
        }
        m_last_box[slot] = box;
    }
    const float now = std::chrono::duration<float>(monotonic_clock::now() - m_origin).count();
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
    std::vector<body_box_item> confident;
    if (boxes != nullptr) {
        std::copy_if(boxes->items.begin(), boxes->items.end(), std::back_inserter(confident),
            [](const body_box_item& b) { return b.score > pose_box_confidence; });
    }
    std::vector<body_pose_item> items;
    if (confident.size() < pose_max_people) {
        items.push_back(estimate(*image));
        m_smoother.smooth(0, items[0], confident.empty() ? std::nullopt : std::optional(confident.front()));
    } else {
        estimate_boxes(*image, confident, items);
    }
    frame.add_event(allocate_unique<body_pose_data_t>(std::move(items)));
}

void pose_estimation::reset()
{
    std::fill(m_heatmaps.begin(), m_heatmaps.end(), 0.0f);
    m_network.reset();
}

body_pose_item pose_estimation::estimate(const full_image_t& image)
{
    std::fill(m_scratch.begin(), m_scratch.end(), 0);
    std::fill(m_input.begin(), m_input.end(), 0.0f);
    const nn::helpers::input_transform t = nn::helpers::prepare_float_input(image, m_input.data(), m_scratch.data(),
        static_cast<std::int32_t>(m_input_shape.width), static_cast<std::int32_t>(m_input_shape.height), 3, 1.0, 0.0);
    m_network->push_input(m_input.data(), m_input_shape).invoke();
    m_network->get_output(1, m_heatmaps.data(), m_output_shape);
    return decode_heatmaps(
        m_heatmaps, m_output_shape, heatmap_cells_to_image(image, t.transform, m_input_shape, m_output_shape));
}

void pose_estimation::estimate_boxes(
    const full_image_t& image, const std::vector<body_box_item>& boxes, std::vector<body_pose_item>& items)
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
        m_smoother.smooth(items.size(), item, box);
        items.push_back(item);
        if (items.size() == pose_max_people) {
            break;
        }
    }
}

void pose_estimation::use(std::unique_ptr<nn::runner> runner)
{
    m_network.use(std::move(runner), [this](nn::runner& r) {
        m_input_shape = r.get_input_shape(0);
        ZYK_ASSERT_MSG(nn::is_picture_input(m_input_shape), "The pose network must take an RGB picture");
        m_output_shape = r.get_output_shape(1);
        const auto pixels = static_cast<std::size_t>(m_input_shape.width * m_input_shape.height);
        m_input.assign(pixels * 3, 0.0f);
        m_scratch.assign(pixels * 7, 0);
        m_heatmaps.assign(static_cast<std::size_t>(m_output_shape.element_count()), 0.0f);
        return true;
    });
}

constinit const feature_rule pose_estimation::rule = feature_rule::of<pose_estimation>({
    .name = "PoseEstimationTFL",
    .deps = {&body_box::rule},
    .run_mode = run_mode::heavy,
    .public_id = interfaces::feature_id::pose_estimation,
});

} // namespace zyk::features
