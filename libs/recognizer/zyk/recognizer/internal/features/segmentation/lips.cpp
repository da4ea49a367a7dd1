#include <zyk/recognizer/internal/features/segmentation/lips.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>
#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/logging.hpp>

#include <opencv2/core.hpp>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// the loop takes). Four pixels go at a time where the processor has 128-bit
// vectors; the plain loops give the same values.
void fill_input(const cv::Mat& crop, std::span<const float> previous_output, std::span<float> input)
{
    for (int i = 0; i < side; ++i) {
        const auto* rgb = crop.ptr<std::uint8_t>(i);
        const float* previous = &previous_output[static_cast<std::size_t>(i * side) * 2];
        float* out = &input[static_cast<std::size_t>(i * side) * 4];
#if defined(__SSE2__)
        static_assert(side % 4 == 0);
        const __m128i zero = _mm_setzero_si128();
        // Four pixels' 12 bytes in 16: the row's last four are read from its
        // end back, never past it.
        for (int j = 0; j < side; j += 4) {
            const bool last = j + 4 == side;
            const __m128i loaded
                = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * j - (last ? 4 : 0)));
            const __m128i bytes = last ? _mm_srli_si128(loaded, 4) : loaded;
            const __m128i low = _mm_unpacklo_epi8(bytes, zero);  // r0 g0 b0 r1 g1 b1 r2 g2
            const __m128i high = _mm_unpackhi_epi8(bytes, zero); // b2 r3 g3 b3 ...
            const __m128 a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));  // r0 g0 b0 r1
            const __m128 b = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));  // g1 b1 r2 g2
            const __m128 c = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)); // b2 r3 g3 b3
            // The previous output's lips plane: every other value.
            const __m128 p = _mm_shuffle_ps(
                _mm_loadu_ps(previous + 2 * j), _mm_loadu_ps(previous + 2 * j + 4), _MM_SHUFFLE(2, 0, 2, 0));
            // r0 g0 b0 p0
            const __m128 p0b0 = _mm_shuffle_ps(p, a, _MM_SHUFFLE(2, 2, 0, 0)); // p0 p0 b0 b0
            _mm_storeu_ps(out + 4 * j, _mm_shuffle_ps(a, p0b0, _MM_SHUFFLE(0, 2, 1, 0)));
            // r1 g1 b1 p1
            const __m128 r1g1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3)); // r1 r1 g1 g1
            const __m128 b1p1 = _mm_shuffle_ps(b, p, _MM_SHUFFLE(1, 1, 1, 1)); // b1 b1 p1 p1
            _mm_storeu_ps(out + 4 * j + 4, _mm_shuffle_ps(r1g1, b1p1, _MM_SHUFFLE(2, 0, 2, 0)));
            // r2 g2 b2 p2
            const __m128 r2g2 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 2)); // r2 g2 . .
            const __m128 b2p2 = _mm_shuffle_ps(c, p, _MM_SHUFFLE(2, 2, 0, 0)); // b2 b2 p2 p2
            _mm_storeu_ps(out + 4 * j + 8, _mm_shuffle_ps(r2g2, b2p2, _MM_SHUFFLE(2, 0, 1, 0)));
            // r3 g3 b3 p3
            const __m128 b3p3 = _mm_shuffle_ps(c, p, _MM_SHUFFLE(3, 3, 3, 3)); // b3 b3 p3 p3
            _mm_storeu_ps(out + 4 * j + 12, _mm_shuffle_ps(c, b3p3, _MM_SHUFFLE(2, 0, 2, 1)));
        }
#else
        for (int j = 0; j < side; ++j) {
            out[4 * j] = rgb[3 * j];
            out[4 * j + 1] = rgb[3 * j + 1];
            out[4 * j + 2] = rgb[3 * j + 2];
            out[4 * j + 3] = previous[2 * j];
        }
#endif
    }
}

void mask_bytes(std::span<const float> output, std::span<std::uint8_t> bytes)
{
    // A value that is not a number counts as 0; between 0 and 255 halves
    // round up (away from zero), the fraction taken exactly.
    constexpr std::size_t count = static_cast<std::size_t>(side) * side;
#if defined(__SSE2__)
    static_assert(count % 16 == 0);
    const __m128 scale = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i one = _mm_set1_epi32(1);
    for (std::size_t pixel = 0; pixel < count; pixel += 16) {
        __m128i rounded[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const float* from = &output[2 * (pixel + 4 * k)];
            const __m128 p = _mm_shuffle_ps(_mm_loadu_ps(from), _mm_loadu_ps(from + 4), _MM_SHUFFLE(2, 0, 2, 0));
            // max takes its second operand where the first is not a number.
            const __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(p, scale), _mm_setzero_ps()), scale);
            const __m128i whole = _mm_cvttps_epi32(v);
            const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), half);
            rounded[k] = _mm_add_epi32(whole, _mm_and_si128(_mm_castps_si128(up), one));
        }
        const __m128i words = _mm_packs_epi32(rounded[0], rounded[1]);
        const __m128i more = _mm_packs_epi32(rounded[2], rounded[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&bytes[pixel]), _mm_packus_epi16(words, more));
    }
#else
    for (std::size_t pixel = 0; pixel < count; ++pixel) {
        const float v = output[pixel * 2] * 255.0f;
        if (!(v > 0.0f)) {
            bytes[pixel] = 0;
        } else if (v >= 255.0f) {
            bytes[pixel] = 255;
        } else {
            const auto whole = static_cast<std::uint8_t>(v);
            bytes[pixel] = static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
        }
    }
#endif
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
