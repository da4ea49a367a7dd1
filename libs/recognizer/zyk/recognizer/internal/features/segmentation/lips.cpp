#include <zyk/recognizer/internal/features/segmentation/lips.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>
#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>

#include <zyk/types/results/kinds.hpp>
#include <zyk/types/warp.hpp>
#include <zyk/utils/logging.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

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

// The first face's 68 landmarks in the result's frame; none without a
// present face that has them.
std::optional<nn::helpers::landmarks> first_face_landmarks(const ftk_recognition_result& faces)
{
    if (faces.faces.empty() || !faces.faces.front().has_face()
        || faces.faces.front().landmarks.size() < 2 * face_landmark_count) {
        return std::nullopt;
    }
    const std::vector<float>& values = faces.faces.front().landmarks;
    nn::helpers::landmarks points(face_landmark_count);
    for (std::size_t i = 0; i < face_landmark_count; ++i) {
        points[i] = {values[2 * i], values[2 * i + 1]};
    }
    return points;
}

// An outline's area (signed by its direction) and its first moment down
// the crop, by the shoelace sums.
std::pair<float, float> area_and_moment_down(const std::array<point2d, 20>& outline)
{
    float area = 0.0f;
    float down = 0.0f;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const point2d a = outline[k];
        const point2d b = outline[(k + 1) % outline.size()];
        const float cross = a.x * b.y - b.x * a.y;
        area += cross / 2.0f;
        down += (a.y + b.y) * cross / 6.0f;
    }
    return {area, down};
}

} // namespace

std::optional<transformation> crop_transform(const ftk_recognition_result& faces, const full_image_t& /*image*/)
{
    const std::optional<nn::helpers::landmarks> landmarks = first_face_landmarks(faces);
    if (!landmarks) {
        return std::nullopt;
    }
    const nn::helpers::landmarks& all = *landmarks;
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

std::optional<transformation> face_transform(const ftk_recognition_result& faces, const full_image_t& image)
{
    std::optional<nn::helpers::landmarks> points = first_face_landmarks(faces);
    if (!points) {
        return std::nullopt;
    }
    nn::helpers::scale_points(*points, result_to(faces, image, coordinate_frame::landmark), 1.0f);
    return from_upright(image, coordinate_frame::landmark)
        * nn::helpers::face_alignment_transform(*points, static_cast<std::uint32_t>(face_side), landmark_crop_margins);
}

std::optional<float> tracked_lips_apart(const ftk_recognition_result& faces)
{
    const std::optional<nn::helpers::landmarks> p = first_face_landmarks(faces);
    if (!p) {
        return std::nullopt;
    }
    const auto apart = [&](std::size_t a, std::size_t b) {
        return std::hypot((*p)[a].x - (*p)[b].x, (*p)[a].y - (*p)[b].y);
    };
    const float width = apart(48, 54);
    const float gap = std::max({apart(61, 67), apart(62, 66), apart(63, 65)});
    if (!std::isfinite(gap) || !std::isfinite(width) || !(width > 0.0f)) {
        return std::nullopt;
    }
    return gap / width;
}

bool square_moved(const transformation& before, const transformation& now, float share)
{
    const transformation back = before.inverse();
    const transformation there = now.inverse();
    constexpr auto n = static_cast<float>(face_side);
    const float side = std::hypot(back.transform_point({n, 0.0f}).x - back.transform_point({0.0f, 0.0f}).x,
        back.transform_point({n, 0.0f}).y - back.transform_point({0.0f, 0.0f}).y);
    for (const point2d corner : {point2d{0.0f, 0.0f}, point2d{n, 0.0f}, point2d{0.0f, n}, point2d{n, n}}) {
        const point2d a = back.transform_point(corner);
        const point2d b = there.transform_point(corner);
        if (!(std::hypot(a.x - b.x, a.y - b.y) <= share * side)) {
            return true;
        }
    }
    return false;
}

algorithms::lips::mouth_state mouth_of(std::span<const float> points)
{
    using algorithms::lips::mouth_state;
    if (points.size() < 2 * static_cast<std::size_t>(contour_points)) {
        return mouth_state::unknown;
    }
    const auto apart = [&](std::size_t a, std::size_t b) {
        return std::hypot(points[2 * a] - points[2 * b], points[2 * a + 1] - points[2 * b + 1]);
    };
    // The outer corners are points 0 and 10; inner point k over the upper
    // lip (31 to 39) faces k - 10 under the lower one.
    const float width = apart(0, 10);
    bool finite = std::isfinite(width);
    float gap = 0.0f;
    for (const std::size_t k : {34U, 35U, 36U}) {
        const float d = apart(k, k - 10);
        finite = finite && std::isfinite(d);
        gap = std::max(gap, d);
    }
    if (!finite || !(width > 0.0f)) {
        return mouth_state::unknown;
    }
    return gap < closed_below * width ? mouth_state::closed
        : gap > open_above * width    ? mouth_state::open
                                      : mouth_state::unknown;
}

std::optional<outlines> outlines_in_crop(
    std::span<const float> points, const transformation& face, const transformation& crop)
{
    if (points.size() < 2 * static_cast<std::size_t>(contour_points)) {
        return std::nullopt;
    }
    const transformation back = face.inverse();
    const auto place = [&](std::size_t k) {
        constexpr auto n = static_cast<float>(face_side);
        return crop.transform_point(back.transform_point({points[2 * k] * n, points[2 * k + 1] * n}));
    };
    // Points 0 to 10 run under the lower lip from corner to corner, 11 to 19
    // over the upper lip from the first corner's side: drawn round, the
    // upper ones come back from 19 to 11. The inner contour follows as
    // points 20 to 39.
    outlines o;
    for (std::size_t k = 0; k < 20; ++k) {
        const std::size_t from = k <= 10 ? k : 30 - k;
        o.outer[k] = place(from);
        o.inner[k] = place(20 + from);
    }
    for (std::size_t k = 0; k < 20; ++k) {
        for (const point2d p : {o.outer[k], o.inner[k]}) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                return std::nullopt;
            }
        }
    }
    if (!(std::abs(area_and_moment_down(o.outer).first) >= min_outline_area)) {
        return std::nullopt;
    }
    return o;
}

namespace {

// An outline filled with 255 into `mask` (or 0 with `value` 0), a pixel
// filled where its centre lies inside, at 1/16 of a pixel.
void fill_outline(const std::array<point2d, 20>& outline, cv::Mat& mask, std::uint8_t value)
{
    constexpr int shift = 4;
    constexpr float scale = 1 << shift;
    std::array<cv::Point, 20> corners;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        corners[k] = cv::Point(static_cast<int>(std::lround((outline[k].x - 0.5f) * scale)),
            static_cast<int>(std::lround((outline[k].y - 0.5f) * scale)));
    }
    const cv::Point* list = corners.data();
    const int count = static_cast<int>(corners.size());
    cv::fillPoly(mask, &list, &count, 1, cv::Scalar(value), cv::LINE_8, shift);
}

// An outline filled with 255 on 0.
cv::Mat filled(const std::array<point2d, 20>& outline, cv::Size size)
{
    cv::Mat area(size, CV_8UC1, cv::Scalar(0));
    fill_outline(outline, area, 255);
    return area;
}

// The pixels of `area` (255 on 0) further than `pixels` inside it.
cv::Mat eroded(const cv::Mat& area, int pixels)
{
    cv::Mat out;
    cv::erode(area, out, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * pixels + 1, 2 * pixels + 1)),
        {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

// The pixels of `area` (255 on 0) and those at most `pixels` outside it.
cv::Mat grown(const cv::Mat& area, int pixels)
{
    cv::Mat out;
    cv::dilate(area, out, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * pixels + 1, 2 * pixels + 1)));
    return out;
}

} // namespace

void hold_to_outlines(const cv::Mat& rgb, const outlines& o, algorithms::lips::mouth_state mouth, cv::Mat& mask)
{
    // Lips that meet or are just parted keep to the colours' rules.
    if (mouth != algorithms::lips::mouth_state::open) {
        return;
    }
    const cv::Mat inner = filled(o.inner, mask.size());
    const cv::Mat lips = eroded(filled(o.outer, mask.size()), sure_lip) & ~grown(inner, sure_lip_inside);
    mask.setTo(255, lips);
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    const double lip_grey = cv::mean(grey, lips)[0];
    mask.setTo(0, eroded(inner, sure_opening) & (grey > lip_grey));
}

namespace {

// The outline as OpenCV takes a contour.
std::vector<cv::Point2f> contour_of(const std::array<point2d, 20>& outline)
{
    std::vector<cv::Point2f> contour;
    contour.reserve(outline.size());
    for (const point2d p : outline) {
        contour.emplace_back(p.x, p.y);
    }
    return contour;
}

float logistic(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

} // namespace

void draw_ring(const outlines& o, cv::Mat& mask)
{
    mask.setTo(0);
    // Further than this outside the outer outline a pixel rounds to 0.
    constexpr float faint = 7.0f / ring_sharpness;
    float left = std::numeric_limits<float>::infinity();
    float right = -left;
    float top = left;
    float bottom = -left;
    for (const point2d p : o.outer) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    const int x0 = std::max(0, static_cast<int>(std::floor(left - faint)));
    const int x1 = std::min(mask.cols, static_cast<int>(std::ceil(right + faint)) + 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(top - faint)));
    const int y1 = std::min(mask.rows, static_cast<int>(std::ceil(bottom + faint)) + 1);
    const std::vector<cv::Point2f> outer = contour_of(o.outer);
    const std::vector<cv::Point2f> inner = contour_of(o.inner);
    // How far a pixel's centre lies inside an outline (negative outside).
    const auto inside = [](const std::vector<cv::Point2f>& contour, cv::Point2f centre) {
        return static_cast<float>(cv::pointPolygonTest(contour, centre, true));
    };
    for (int y = y0; y < y1; ++y) {
        auto* row = mask.ptr<std::uint8_t>(y);
        for (int x = x0; x < x1; ++x) {
            const cv::Point2f centre(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            const float v = logistic(ring_sharpness * inside(outer, centre))
                - logistic(ring_sharpness * inside(inner, centre));
            row[x] = static_cast<std::uint8_t>(std::lround(255.0f * std::clamp(v, 0.0f, 1.0f)));
        }
    }
}

float ring_off(const cv::Mat& ring, const outlines& o)
{
    const cv::Moments m = cv::moments(ring);
    const auto [outer_area, outer_down] = area_and_moment_down(o.outer);
    const auto [inner_area, inner_down] = area_and_moment_down(o.inner);
    const float area = outer_area - inner_area;
    if (!(m.m00 > 0.0) || !(std::abs(area) > 0.0f)) {
        return 0.0f;
    }
    return std::abs(static_cast<float>(m.m01 / m.m00) - (outer_down - inner_down) / area);
}

namespace {

// One output pixel of the bilinear warp: the four source pixels at (sx, sy)
// to (sx + 1, sy + 1), weighed at 1/32 of a pixel, channels in `order`.
void sample(const std::uint8_t* top, const std::uint8_t* bottom, std::ptrdiff_t right, int fx, int fy,
    const std::array<int, 3>& order, std::uint8_t* out)
{
    for (std::size_t c = 0; c < 3; ++c) {
        const auto k = static_cast<std::size_t>(order[c]);
        const int upper = top[k] * (32 - fx) + top[right + static_cast<std::ptrdiff_t>(k)] * fx;
        const int lower = bottom[k] * (32 - fx) + bottom[right + static_cast<std::ptrdiff_t>(k)] * fx;
        out[c] = static_cast<std::uint8_t>((upper * (32 - fy) + lower * fy + 512) >> 10);
    }
}

#if defined(__SSE2__)
// Each 1/32 step's weights: of the upper and the lower row in every lane,
// of the left and the right column in turn.
struct step_weights {
    __m128i above[32];
    __m128i below[32];
    __m128i across[32];

    step_weights()
    {
        for (int k = 0; k < 32; ++k) {
            above[k] = _mm_set1_epi16(static_cast<short>(32 - k));
            below[k] = _mm_set1_epi16(static_cast<short>(k));
            across[k] = _mm_set1_epi32((k << 16) | (32 - k));
        }
    }
};

const step_weights& weights()
{
    static const step_weights table;
    return table;
}
#endif

// The crop's rows from a picture of `channels` bytes a pixel, blue first
// where `bgr`; `f` takes crop pixels to picture pixels, as crop_packed sets
// it up.
template <int channels, bool bgr>
void crop_rows(const std::uint8_t* pixels, std::int64_t width, std::int64_t height, const std::array<double, 6>& f,
    std::uint8_t* out)
{
    const auto step = static_cast<std::ptrdiff_t>(channels * width);
    constexpr std::array<int, 3> order = bgr ? std::array<int, 3>{2, 1, 0} : std::array<int, 3>{0, 1, 2};
    constexpr double scale = 1024.0;
    std::array<std::int64_t, side> across{};
    std::array<std::int64_t, side> down{};
    for (int x = 0; x < side; ++x) {
        across[static_cast<std::size_t>(x)] = std::lrint(f[0] * x * scale);
        down[static_cast<std::size_t>(x)] = std::lrint(f[3] * x * scale);
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(512);
    const step_weights& w = weights();
    constexpr int ahead = 3;
    // The source of every few crop pixels is fetched: about a cache line
    // apart along the picture's rows, and at most a row apart down them.
    constexpr double line = 64.0;
    const double spacing = std::min(line / (channels * std::abs(f[0])), 1.0 / std::abs(f[3]));
    const int every = !(spacing < 16.0) ? 16 : std::max(1, static_cast<int>(spacing));
    // Eight bytes a row are read from the left source pixel on.
    constexpr std::int64_t reach = channels == 3 ? 2 : 1;
#else
    constexpr std::int64_t reach = 1;
#endif
    for (int y = 0; y < side; ++y) {
        const std::int64_t x0 = std::lrint((f[1] * y + f[2]) * scale) + 16;
        const std::int64_t y0 = std::lrint((f[4] * y + f[5]) * scale) + 16;
#if defined(__SSE2__)
        // The picture's rows a few crop rows on are fetched while this one
        // is worked: after the network has run they are seldom in cache.
        if (y + ahead < side) {
            const std::int64_t ax = std::lrint((f[1] * (y + ahead) + f[2]) * scale) + 16;
            const std::int64_t ay = std::lrint((f[4] * (y + ahead) + f[5]) * scale) + 16;
            for (int x = 0; x < side; x += every) {
                const std::int64_t sx = std::clamp<std::int64_t>(
                    (ax + across[static_cast<std::size_t>(x)]) >> 10, 0, width - 1);
                const std::int64_t sy = std::clamp<std::int64_t>(
                    (ay + down[static_cast<std::size_t>(x)]) >> 10, 0, height - 2 < 0 ? 0 : height - 2);
                const std::uint8_t* at = pixels + sy * step + channels * sx;
                _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
                if (sy + 1 < height) {
                    _mm_prefetch(reinterpret_cast<const char*>(at + step), _MM_HINT_T0);
                }
            }
        }
#endif
        std::uint8_t* row = out + static_cast<std::ptrdiff_t>(3 * side * y);
        const auto inside = [&](int x) {
            const std::int64_t sx = (x0 + across[static_cast<std::size_t>(x)]) >> 10;
            const std::int64_t sy = (y0 + down[static_cast<std::size_t>(x)]) >> 10;
            return sx >= 0 && sx + reach < width && sy >= 0 && sy + 1 < height;
        };
        // Past the edge (and at the last column) each of the four source
        // pixels is taken from the nearest row and column inside.
        const auto edge = [&](int x) {
            const std::int64_t fine_x = (x0 + across[static_cast<std::size_t>(x)]) >> 5;
            const std::int64_t fine_y = (y0 + down[static_cast<std::size_t>(x)]) >> 5;
            const std::int64_t sx = fine_x >> 5;
            const std::int64_t sy = fine_y >> 5;
            const std::int64_t left = std::clamp<std::int64_t>(sx, 0, width - 1);
            const std::int64_t right = std::clamp<std::int64_t>(sx + 1, 0, width - 1);
            const std::int64_t upper = std::clamp<std::int64_t>(sy, 0, height - 1);
            const std::int64_t lower = std::clamp<std::int64_t>(sy + 1, 0, height - 1);
            sample(pixels + upper * step + channels * left, pixels + lower * step + channels * left,
                channels * (right - left), static_cast<int>(fine_x & 31), static_cast<int>(fine_y & 31), order,
                row + 3 * x);
        };
        // The source moves steadily along a row, so the pixels whose source
        // lies inside make one run; the edge is checked only round it.
        int first = 0;
        while (first < side && !inside(first)) {
            edge(first++);
        }
        int end = side;
        while (end > first && !inside(end - 1)) {
            --end;
        }
#if defined(__SSE2__)
        const auto blend = [&](int x) {
            const std::int64_t fine_x = (x0 + across[static_cast<std::size_t>(x)]) >> 5;
            const std::int64_t fine_y = (y0 + down[static_cast<std::size_t>(x)]) >> 5;
            const std::uint8_t* top = pixels + (fine_y >> 5) * step + channels * (fine_x >> 5);
            const auto fx = static_cast<std::size_t>(fine_x & 31);
            const auto fy = static_cast<std::size_t>(fine_y & 31);
            const __m128i upper = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
            const __m128i lower
                = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + step)), zero);
            // Down first: the left pixel's channels, then the right one's.
            const __m128i column
                = _mm_add_epi16(_mm_mullo_epi16(upper, w.above[fy]), _mm_mullo_epi16(lower, w.below[fy]));
            const __m128i pairs
                = _mm_unpacklo_epi16(column, channels == 3 ? _mm_srli_si128(column, 6) : _mm_srli_si128(column, 8));
            __m128i sum = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, w.across[fx]), half), 10);
            if constexpr (bgr) {
                sum = _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 0, 1, 2));
            }
            return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, sum), zero)));
        };
        // Four bytes a pixel: the fourth is the next pixel's, written after
        // it; the row's last pixel gets three.
        const int whole = std::min(end, side - 1);
        int x = first;
        for (; x < whole; ++x) {
            const std::uint32_t word = blend(x);
            std::memcpy(row + 3 * x, &word, 4);
        }
        for (; x < end; ++x) {
            const std::uint32_t word = blend(x);
            std::memcpy(row + 3 * x, &word, 3);
        }
#else
        for (int x = first; x < end; ++x) {
            const std::int64_t fine_x = (x0 + across[static_cast<std::size_t>(x)]) >> 5;
            const std::int64_t fine_y = (y0 + down[static_cast<std::size_t>(x)]) >> 5;
            const std::uint8_t* top = pixels + (fine_y >> 5) * step + channels * (fine_x >> 5);
            sample(top, top + step, channels, static_cast<int>(fine_x & 31), static_cast<int>(fine_y & 31), order,
                row + 3 * x);
        }
#endif
        for (int x = end; x < side; ++x) {
            edge(x);
        }
    }
}

// The crop of a packed RGB, BGR, RGBA or BGRA picture, as RGB, in one pass:
// the same pixels as the library's affine warp with bilinear sampling and
// the edge repeated (coordinates at 1/1024 of a pixel rounded to 1/32,
// weights that sum to 1024), which the generic crop runs before a separate
// conversion to RGB.
// False, and nothing written, for other pictures and maps.
bool crop_packed(const full_image_t& image, const transformation& t, std::uint8_t* out)
{
    if (!image.has_bpc8()) {
        return false;
    }
    const bpc8_image_t& packed = image.get_bpc8();
    using interfaces::pixel_format;
    const pixel_format format = packed.pixel_format;
    if (format != pixel_format::rgb && format != pixel_format::bgr && format != pixel_format::rgba
        && format != pixel_format::bgra) {
        return false;
    }
    const transformation to_crop = image.basis_transform.inverse() * t;
    const auto& m = to_crop.get_matrix_raw();
    // Maps the generic warp samples at whole pixels keep the generic crop.
    if (!to_crop.is_affine() || warp_samples_whole_pixels(to_crop)) {
        return false;
    }
    // From crop pixel centres back to picture pixel centres, in the same
    // steps and precision as the generic warp.
    std::array<double, 6> f{m[0], m[1], m[2] + (m[0] + m[1] - 1.0) / 2.0, m[3], m[4],
        m[5] + (m[3] + m[4] - 1.0) / 2.0};
    double d = f[0] * f[4] - f[1] * f[3];
    d = d != 0 ? 1.0 / d : 0;
    const double a11 = f[4] * d;
    const double a22 = f[0] * d;
    f[0] = a11;
    f[1] *= -d;
    f[3] *= -d;
    f[4] = a22;
    const double b1 = -f[0] * f[2] - f[1] * f[5];
    const double b2 = -f[3] * f[2] - f[4] * f[5];
    f[2] = b1;
    f[5] = b2;

    const auto width = static_cast<std::int64_t>(packed.format.width);
    const auto height = static_cast<std::int64_t>(packed.format.height);
    if (width < 1 || height < 1) {
        return false;
    }
    const std::uint8_t* pixels = packed.data.get();
    switch (format) {
    case pixel_format::rgb:
        crop_rows<3, false>(pixels, width, height, f, out);
        break;
    case pixel_format::bgr:
        crop_rows<3, true>(pixels, width, height, f, out);
        break;
    case pixel_format::rgba:
        crop_rows<4, false>(pixels, width, height, f, out);
        break;
    default:
        crop_rows<4, true>(pixels, width, height, f, out);
        break;
    }
    return true;
}

} // namespace

cv::Mat crop_picture(const frame_data& frame, std::uint8_t* scratch, const transformation& t)
{
    const auto& image = frame.get_event<full_image_t>();
    if (crop_packed(image, t, scratch)) {
        return {side, side, CV_8UC3, scratch};
    }
    return nn::helpers::crop_to_input(image, scratch, side, side, {t, rect{0, 0, side, side}}, warp_border::replicate);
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
    m_contours.use(nn::load_runner(lips::contours_model, lips::contours_runner_name, get_logger()),
        [this](nn::runner& r) { return fit_contours(r); });
}

lips_segm::lips_segm(std::unique_ptr<nn::runner> runner, std::unique_ptr<nn::runner> contours)
    : base(rule)
{
    m_network.use(std::move(runner), [this](nn::runner& r) { return fit(r); });
    m_contours.use(std::move(contours), [this](nn::runner& r) { return fit_contours(r); });
}

const lips_segm::judgement* lips_segm::contours_in(const frame_data& frame, const ftk_recognition_result& faces)
{
    const auto& image = frame.get_event<full_image_t>();
    const std::optional<transformation> face = lips::face_transform(faces, image);
    const std::optional<float> apart = lips::tracked_lips_apart(faces);
    if (!m_contours.ready() || !face || !apart) {
        return nullptr;
    }
    if (m_judged && ++m_judged->frames < lips::judge_every
        && std::abs(*apart - m_judged->lips_apart) <= lips::judge_again_after
        && !lips::square_moved(m_judged->face, *face, lips::judge_again_moved)) {
        return &*m_judged;
    }
    const nn::helpers::input_transform sampling{*face, rect{0, 0, lips::face_side, lips::face_side}};
    const cv::Mat crop = nn::helpers::crop_to_input_mean_outside(
        image, m_face_scratch.data(), lips::face_side, lips::face_side, sampling);
    float* const lent = m_contours->input_to_write(lips::contours_input_shape);
    float* in = lent != nullptr ? lent : m_contours_input.data();
    for (int y = 0; y < crop.rows; ++y) {
        const std::uint8_t* row = crop.ptr<std::uint8_t>(y);
        for (int x = 0; x < 3 * crop.cols; ++x) {
            *in++ = static_cast<float>(row[x]);
        }
    }
    if (lent == nullptr) {
        m_contours->push_input(m_contours_input.data(), lips::contours_input_shape);
    }
    m_contours->invoke();
    m_contours->pop_output(m_contour_points.data(), lips::contours_output_shape);
    m_judged = judgement{lips::mouth_of(m_contour_points), m_contour_points, *apart, *face, 0};
    return &*m_judged;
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
        m_judged.reset();
        return;
    }
    const cv::Mat crop = lips::crop_picture(frame, m_scratch.data(), *t);
    const judgement* judged = contours_in(frame, faces);
    const algorithms::lips::mouth_state mouth
        = judged != nullptr ? judged->mouth : algorithms::lips::mouth_state::unknown;
    // The lip contours' points lie over the face's square: between the
    // contours network's runs they move with the face.
    std::optional<lips::outlines> outlines;
    if (judged != nullptr && mouth == algorithms::lips::mouth_state::open) {
        if (const std::optional<transformation> face = lips::face_transform(faces, image)) {
            outlines = lips::outlines_in_crop(judged->points, *face, *t);
        }
    }

    auto mask = allocate_unique<lips_mask_event>();
    mask->width = lips::side;
    mask->height = lips::side;
    mask->channel = 0;
    mask->inverse = false;
    mask->mask.resize(static_cast<std::size_t>(lips::side * lips::side));
    cv::Mat bytes(lips::side, lips::side, CV_8UC1, mask->mask.data());
    // Written where the network reads it when the runner lends its input.
    if (float* in_place = m_network->input_to_write(lips::input_shape)) {
        lips::fill_input(crop, m_previous_output, {in_place, m_input.size()});
    } else {
        lips::fill_input(crop, m_previous_output, m_input);
        m_network->push_input(m_input.data(), lips::input_shape);
    }
    m_network->invoke();
    m_network->pop_output(m_previous_output.data(), lips::output_shape);
    lips::mask_bytes(m_previous_output, mask->mask);
    // Where the lips network's ring lies a lip-height off the contours
    // network's outlines (framed by tracked landmarks that took a smile's
    // upper teeth for its upper lip, it lies over the teeth), the outlines
    // draw the ring, and the colours settle only its edges.
    bool drawn_by_outlines = false;
    if (outlines && lips::ring_off(bytes, *outlines) > lips::ring_off_by) {
        lips::draw_ring(*outlines, bytes);
        drawn_by_outlines = true;
    }
    // The ring can lie a pixel or two off the lips: the picture's colours
    // settle its edges.
    algorithms::lips::refine_by_colour(crop, bytes,
        {.reach = drawn_by_outlines ? lips::outlines_reach : algorithms::lips::colour_refinement{}.reach}, mouth);
    if (outlines) {
        lips::hold_to_outlines(crop, *outlines, mouth, bytes);
    }
    mask->basis_transform = *t;
    frame.add_event(std::move(mask));
}

bool lips_segm::fit_contours(nn::runner& runner)
{
    if (runner.get_input_shape(0) != lips::contours_input_shape
        || runner.get_output_shape(0) != lips::contours_output_shape) {
        ZYK_LOG(get_logger(), severity_level::warning)
            << "The network " << lips::contours_model << " is off: it must take 192x192x3 and give 160 values";
        return false;
    }
    return true;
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
