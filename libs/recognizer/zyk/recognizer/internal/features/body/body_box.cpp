#include <zyk/recognizer/internal/features/body/body_box.hpp>

#include <cmath>

namespace zyk::features {

std::size_t body_box_reported_slots(float count, std::size_t slots) noexcept
{
    if (!(count > 0.0f)) {
        return 0;
    }
    const float rounded = std::round(count);
    return rounded >= static_cast<float>(slots) ? slots : static_cast<std::size_t>(rounded);
}

transformation body_box_mapping(
    const full_image_t& image, const transformation& input, std::int32_t width, std::int32_t height)
{
    const transformation to_input(
        static_cast<float>(width), static_cast<float>(height), 0.0f, 0.0f, 0, false, false);
    return to_input * input.inverse() * nn::helpers::mirrored_image_basis(image);
}

std::vector<body_box_item> decode_body_boxes(
    const body_box_outputs& out, const transformation& m, std::int32_t width, std::int32_t height)
{
    std::size_t slots = static_cast<std::size_t>(std::max<std::int64_t>(0, out.box_shape.width * out.box_shape.height));
    slots = std::min({slots, out.boxes.size() / 4, out.classes.size(), out.scores.size()});
    const std::size_t reported = body_box_reported_slots(out.count, slots);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    std::vector<body_box_item> items;
    items.reserve(reported);
    for (std::size_t j = 0; j < reported; ++j) {
        if (out.classes[j] != body_box_person_class) {
            continue;
        }
        const float* box = &out.boxes[j * 4];
        // A mirrored or turned mapping swaps the corners: the box spans them.
        const point2d p1 = m.transform_point({box[1], box[0]});
        const point2d p2 = m.transform_point({box[3], box[2]});
        const float x0 = std::max(std::min(p1.x, p2.x), 0.0f);
        const float y0 = std::max(std::min(p1.y, p2.y), 0.0f);
        const float x1 = std::max(0.0f, std::min(std::max(p1.x, p2.x), w));
        const float y1 = std::max(0.0f, std::min(std::max(p1.y, p2.y), h));
        if (!(x0 < x1) || !(y0 < y1)) {
            items.push_back({});
            continue;
        }
        items.push_back({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
            static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0), out.scores[j]});
    }
    return items;
}

template<>
constinit const feature_rule body_box<nn::tflite_runner>::rule = feature_rule::of<body_box<nn::tflite_runner>>({
    .name = "BodyBoxTFL",
    .run_mode = run_mode::heavy,
});

} // namespace zyk::features
