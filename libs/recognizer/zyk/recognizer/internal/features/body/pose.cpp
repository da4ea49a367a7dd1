#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>

#include <cmath>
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

template<>
constinit const feature_rule pose_estimation<nn::tflite_runner>::rule
    = feature_rule::of<pose_estimation<nn::tflite_runner>>({
        .name = "PoseEstimationTFL",
        .deps = {&body_box<nn::tflite_runner>::rule},
        .run_mode = run_mode::heavy,
        .public_id = interfaces::feature_id::pose_estimation,
    });

} // namespace zyk::features
