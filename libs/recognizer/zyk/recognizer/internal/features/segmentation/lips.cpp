#include <zyk/recognizer/internal/features/segmentation/lips.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>
#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/logging.hpp>

#include <opencv2/core.hpp>

#include <array>

namespace zyk::features {

namespace lips {

namespace {

// The jaw's lowest point, the nose tip, and the 20 points of the lips.
constexpr std::array<std::size_t, 22> mouth_landmarks{
    8, 33, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67};
constexpr std::size_t face_landmark_count = 68;

} // namespace

std::optional<transformation> crop_transform(const ftk_recognition_result& faces, const full_image_t& /*image*/)
{
    if (faces.faces.empty() || !faces.faces.front().has_face()) {
        return std::nullopt;
    }
    const face_data& face = faces.faces.front();
    if (face.landmarks.size() < 2 * face_landmark_count) {
        return std::nullopt;
    }
    nn::helpers::landmarks all(face_landmark_count);
    for (std::size_t i = 0; i < face_landmark_count; ++i) {
        all[i] = {face.landmarks[2 * i], face.landmarks[2 * i + 1]};
    }
    nn::helpers::landmarks mouth;
    mouth.reserve(mouth_landmarks.size());
    for (const std::size_t i : mouth_landmarks) {
        mouth.push_back(all[i]);
    }
    const rect square = nn::helpers::square_face_rect(mouth);
    const float roll = nn::helpers::landmark_roll_angle(all);
    constexpr auto centre = static_cast<float>(side) / 2.0f;
    // The landmarks lie in the faces' frame, which the result's basis reaches
    // from the picture's own space.
    return upright_to_result(faces) * transformation(square, rect{0, 0, side, side})
        * nn::helpers::rotation_transform(roll, centre, centre);
}

cv::Mat crop_picture(const frame_data& frame, std::uint8_t* scratch, const transformation& t)
{
    return nn::helpers::crop_to_input(
        frame.get_event<full_image_t>(), scratch, side, side, {t, rect{0, 0, side, side}}, warp_border::replicate);
}

// The two per-pixel loops below run on the calling thread: 128 rows are too
// little work to wake a thread pool for (its threads would spin longer than
// the loop takes).
void fill_input(const cv::Mat& crop, std::span<const float> previous_output, std::span<float> input)
{
    for (int i = 0; i < side; ++i) {
        const auto* rgb = crop.ptr<std::uint8_t>(i);
        for (int j = 0; j < side; ++j) {
            const auto pixel = static_cast<std::size_t>(i * side + j);
            float* out = &input[pixel * 4];
            out[0] = rgb[j * 3];
            out[1] = rgb[j * 3 + 1];
            out[2] = rgb[j * 3 + 2];
            out[3] = previous_output[pixel * 2];
        }
    }
}

void mask_bytes(std::span<const float> output, std::span<std::uint8_t> bytes)
{
    for (std::size_t pixel = 0; pixel < static_cast<std::size_t>(side * side); ++pixel) {
        const float v = output[pixel * 2] * 255.0f;
        // A value that is not a number fails the first test and counts as 0;
        // between 0 and 255 halves round up (away from zero), the fraction
        // taken exactly.
        if (!(v > 0.0f)) {
            bytes[pixel] = 0;
        } else if (v >= 255.0f) {
            bytes[pixel] = 255;
        } else {
            const auto whole = static_cast<std::uint8_t>(v);
            bytes[pixel] = static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
        }
    }
}

} // namespace lips

lips_segm::lips_segm()
    : lips_segm(nullptr)
{
    m_network.use(nn::load_runner(lips::model, lips::runner_name, get_logger()),
        [this](nn::runner& r) { return fit(r); });
}

lips_segm::lips_segm(std::unique_ptr<nn::runner> runner)
    : base(rule)
{
    m_network.use(std::move(runner), [this](nn::runner& r) { return fit(r); });
}

void lips_segm::process_impl(zyk::frame_data& frame)
{
    if (!m_network.ready()) {
        return;
    }
    const auto& faces = frame.get_event<ftk_recognition_result>();
    const auto& image = frame.get_event<full_image_t>();
    const std::optional<transformation> t = lips::crop_transform(faces, image);
    if (!t) {
        return;
    }
    const cv::Mat crop = lips::crop_picture(frame, m_scratch.data(), *t);
    // Written where the network reads it when the runner lends its input.
    if (float* in_place = m_network->input_to_write(lips::input_shape)) {
        lips::fill_input(crop, m_previous_output, {in_place, m_input.size()});
    } else {
        lips::fill_input(crop, m_previous_output, m_input);
        m_network->push_input(m_input.data(), lips::input_shape);
    }
    m_network->invoke();
    m_network->pop_output(m_previous_output.data(), lips::output_shape);

    auto mask = allocate_unique<lips_mask_event>();
    mask->width = lips::side;
    mask->height = lips::side;
    mask->channel = 0;
    mask->inverse = false;
    mask->mask.resize(static_cast<std::size_t>(lips::side * lips::side));
    lips::mask_bytes(m_previous_output, mask->mask);
    // The network's contours can lie a pixel or two off the lips: the
    // picture's colours settle the mask's edges.
    cv::Mat bytes(lips::side, lips::side, CV_8UC1, mask->mask.data());
    algorithms::lips::refine_by_colour(crop, bytes);
    mask->basis_transform = *t;
    frame.add_event(std::move(mask));
}

bool lips_segm::fit(nn::runner& runner)
{
    if (runner.get_input_shape(0) != lips::input_shape || runner.get_output_shape(0) != lips::output_shape) {
        ZYK_LOG(get_logger(), severity_level::warning)
            << "The network " << lips::model << " is off: it must take 128x128x4 and give 128x128x2";
        return false;
    }
    return true;
}

constinit const feature_rule lips_segm::rule = feature_rule::of<lips_segm>({
    .name = "LipsTFL",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = interfaces::feature_id::lips_segmentation,
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
