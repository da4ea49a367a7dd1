/*
 * Measures a heart rate from the skin colour of one face, frame by frame. pulse projects fixed
 * head-mesh vertices into the picture, reads Y, U and V there and reduces them to one mean chroma
 * angle. pulse_estimator takes that angle with its time and keeps sine and cosine sums for each
 * whole rate over a sliding window. The estimator lives from the first frame with samples until
 * the face is lost, and pulse repeats the last rate on frames that give no new one.
 */
#include <zyk/recognizer/internal/features/face/pulse.hpp>

#include <zyk/recognizer/internal/features/eyes/face_planes.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/types/results/face.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace zyk::features {

constinit const feature_rule pulse::rule = feature_rule::of<pulse>({
    .name = "pulse",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule},
});

// The first sixteen lie in pairs on both cheeks, the forehead and the jaw. The
// rest were picked from the built-in head model's mean shape (head.verts plus
// the means, y up, z to the front): 180 spread evenly over the vertices of
// the forehead (|x| < 40, 52 <= y <= 90, above the brows at y 41) and 181
// over those of the cheeks (18 <= |x| <= 50, -38 <= y <= 8, between the lower
// lids at y 17 and the mouth corners at y -52, beside the nose), taking every
// n-th vertex in index order; all lie between 210 and 3097.
const std::array<std::int32_t, 377> pulse::sample_vertices{
    430, 2877, 684, 2623, 664, 2643, 1225, 2082, 1026, 2281, 1083, 2224,
    267, 3040, 275, 3032, 440, 446, 473, 475, 478, 480, 509, 511,
    514, 516, 517, 540, 542, 544, 546, 574, 576, 578, 580, 606,
    608, 610, 612, 643, 645, 647, 649, 651, 662, 663, 666, 668,
    678, 680, 682, 685, 699, 701, 703, 705, 715, 717, 719, 721,
    735, 737, 739, 750, 751, 753, 755, 757, 772, 774, 776, 778,
    788, 790, 793, 795, 812, 814, 815, 826, 827, 829, 831, 833,
    848, 850, 852, 854, 864, 866, 868, 870, 886, 888, 890, 900,
    901, 903, 905, 907, 924, 926, 928, 939, 941, 943, 945, 961,
    963, 965, 967, 976, 977, 979, 981, 983, 998, 999, 1001, 1004,
    1013, 1015, 1017, 1019, 1039, 1041, 1043, 1053, 1054, 1056, 1058, 1060,
    1076, 1078, 1080, 1091, 1093, 1095, 1097, 1113, 1116, 1118, 1120, 1129,
    1130, 1132, 1134, 1136, 1154, 1156, 1158, 1169, 1171, 1174, 1176, 1193,
    1194, 1196, 1198, 1233, 1235, 1237, 1239, 1272, 1276, 1278, 1280, 1312,
    1315, 1318, 1350, 1352, 1353, 1355, 1393, 1395, 1397, 1431, 1433, 1435,
    1437, 1476, 1478, 1480, 1514, 1516, 1518, 1555, 1556, 1558, 1560, 1595,
    1597, 1599, 1601, 1640, 1643, 1645, 1679, 1681, 1683, 1685, 1719, 1721,
    1723, 1724, 1758, 1760, 1762, 1800, 1802, 1804, 1806, 1839, 1841, 1843,
    1880, 1882, 1884, 1886, 1922, 1923, 1925, 1927, 1965, 1967, 1969, 2000,
    2002, 2004, 2006, 2042, 2044, 2046, 2080, 2083, 2085, 2120, 2122, 2124,
    2127, 2136, 2137, 2139, 2141, 2143, 2160, 2162, 2164, 2174, 2176, 2178,
    2180, 2198, 2200, 2202, 2204, 2213, 2214, 2216, 2218, 2220, 2239, 2241,
    2243, 2252, 2254, 2256, 2258, 2276, 2279, 2282, 2290, 2291, 2293, 2295,
    2297, 2312, 2314, 2316, 2318, 2327, 2329, 2331, 2333, 2351, 2353, 2355,
    2365, 2366, 2368, 2370, 2372, 2387, 2389, 2391, 2393, 2403, 2405, 2407,
    2409, 2427, 2429, 2431, 2441, 2442, 2444, 2446, 2448, 2462, 2464, 2465,
    2467, 2469, 2478, 2480, 2482, 2484, 2501, 2503, 2505, 2517, 2518, 2520,
    2522, 2524, 2538, 2540, 2542, 2544, 2556, 2558, 2560, 2562, 2577, 2579,
    2581, 2591, 2592, 2594, 2597, 2599, 2611, 2613, 2615, 2626, 2628, 2630,
    2632, 2663, 2664, 2666, 2668, 2697, 2699, 2701, 2703, 2732, 2734, 2735,
    2737, 2739, 2764, 2766, 2768, 2770, 2800, 2802, 2803, 2805, 2807, 2832,
    2834, 2836, 2838, 2865, 2871,
};

namespace {

static_assert(cv::COLOR_RGB2Lab == 45);

// The column-major product p * v of two 4x4 matrices.
std::array<double, 16> product(const std::array<float, 16>& p, const std::array<float, 16>& v) noexcept
{
    // Element (r, c) lies at c * 4 + r, the layout process_impl reads back. The right-hand matrix
    // acts on a vertex first, so the model view must be passed as v.
    std::array<double, 16> m{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 4; ++k) {
                sum += static_cast<double>(p[k * 4 + r]) * static_cast<double>(v[c * 4 + k]);
            }
            m[c * 4 + r] = sum;
        }
    }
    return m;
}

// The mean angle of the chroma of the pixels (Y, U, V each) in the 8-bit Lab
// space; the pixels are converted one by one, in one row.
double mean_chroma_angle(const std::vector<std::array<std::uint8_t, 3>>& yuv_pixels)
{
    // The Mat borrows the vector's bytes without copying; the const_cast is there because this
    // constructor takes a non-const pointer. The vector must not be empty, since front() would be
    // undefined; process_impl checks that.
    const cv::Mat yuv(1, static_cast<int>(yuv_pixels.size()), CV_8UC3, const_cast<std::uint8_t*>(yuv_pixels.front().data()));
    cv::Mat rgb;
    cv::Mat lab;
    cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB);
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    // 8-bit Lab stores both chroma channels with 128 added, so the angles stay between 0 and pi /
    // 2 and a plain mean has no wrap-round to handle. A grey pixel (128, 128) gives about 0.785.
    double sum = 0.0;
    for (int i = 0; i < lab.cols; ++i) {
        const cv::Vec3b px = lab.at<cv::Vec3b>(0, i);
        sum += std::atan2(static_cast<double>(px[2]), static_cast<double>(px[1]));
    }
    return sum / static_cast<double>(lab.cols);
}

// Taken from the table, so that the vertex count check in process_impl follows changes to it; at
// present it is 3040.
const std::int32_t last_sample_vertex
    = *std::max_element(pulse::sample_vertices.begin(), pulse::sample_vertices.end());

} // namespace

// One bin per whole rate, both ends included: 50 to 130 gives 81 bins. add_sample reads the second
// and the last but one bin, so the band needs at least two rates.
pulse_estimator::pulse_estimator(double window_ms, int min_bpm, int max_bpm, double first_value)
    : m_min_bpm(min_bpm)
    , m_max_bpm(max_bpm)
    , m_bin_count(static_cast<std::size_t>(max_bpm - min_bpm + 1))
    , m_window_ms(window_ms)
    , m_omega(m_bin_count)
    , m_sum_xc(m_bin_count)
    , m_sum_xs(m_bin_count)
    , m_sum_c(m_bin_count)
    , m_sum_s(m_bin_count)
    , m_sum_cc(m_bin_count)
    , m_sum_ss(m_bin_count)
    , m_baseline(first_value)
    , m_power(m_bin_count)
    , m_smoothed(m_bin_count)
{
    for (std::size_t k = 0; k < m_bin_count; ++k) {
        // Radians per millisecond, with 6.28 as the full turn: 60 beats per minute gives 0.00628,
        // a turn in 1000 ms. Sample times must therefore be in milliseconds.
        m_omega[k] = (m_min_bpm + static_cast<double>(k)) * 6.28 / 60000.0;
    }
}

int pulse_estimator::add_sample(double t, double value)
{
    const std::size_t bins = m_bin_count;
    // The three histories are pushed and popped together, so their front records belong to the
    // same sample.
    auto& xs = m_x_history.emplace_back(record{t, std::vector<double>(bins), std::vector<double>(bins)});
    auto& cs = m_cs_history.emplace_back(record{t, std::vector<double>(bins), std::vector<double>(bins)});
    auto& sq = m_sq_history.emplace_back(record{t, std::vector<double>(bins), std::vector<double>(bins)});
    ++m_sample_count;

    // The baseline follows the signal by a quarter of the gap, and that step is itself the value
    // analysed, which takes out slow drift. With a baseline of 0.80, a value of 0.84 gives x =
    // 0.01 and a new baseline of 0.81.
    const double x = (value - m_baseline) * baseline_rate;
    m_baseline += x;
    for (std::size_t k = 0; k < bins; ++k) {
        const double w = m_omega[k] * t;
        const double c = std::cos(w);
        const double s = std::sin(w);
        xs.a[k] = x * c;
        xs.b[k] = x * s;
        cs.a[k] = c;
        cs.b[k] = s;
        sq.a[k] = c * c;
        sq.b[k] = s * s;
        m_sum_xc[k] += x * c;
        m_sum_xs[k] += x * s;
        m_sum_c[k] += c;
        m_sum_s[k] += s;
        m_sum_cc[k] += c * c;
        m_sum_ss[k] += s * s;
    }

    // Samples older than the window leave the sums with the very products they brought in; one
    // exactly as old as the window stays. The record just added has age 0, so the loop stops
    // before the histories run empty.
    while (t - m_x_history.front().time > m_window_ms) {
        const record& ox = m_x_history.front();
        const record& oc = m_cs_history.front();
        const record& os = m_sq_history.front();
        for (std::size_t k = 0; k < bins; ++k) {
            m_sum_xc[k] -= ox.a[k];
            m_sum_xs[k] -= ox.b[k];
            m_sum_c[k] -= oc.a[k];
            m_sum_s[k] -= oc.b[k];
            m_sum_cc[k] -= os.a[k];
            m_sum_ss[k] -= os.b[k];
        }
        m_x_history.pop_front();
        m_cs_history.pop_front();
        m_sq_history.pop_front();
        --m_sample_count;
    }

    const double n = m_sample_count;
    for (std::size_t k = 0; k < bins; ++k) {
        // The variance as the mean of squares less the square of the mean. A sum of squares of
        // zero, as for the sine at t = 0, gets the divisor 1 instead.
        const double var_c = m_sum_cc[k] <= 0.0 ? 1.0 : m_sum_cc[k] / n - (m_sum_c[k] / n) * (m_sum_c[k] / n);
        const double var_s = m_sum_ss[k] <= 0.0 ? 1.0 : m_sum_ss[k] / n - (m_sum_s[k] / n) * (m_sum_s[k] / n);
        const double one_s = 1.0 - m_sum_s[k] / n;
        const double one_c = 1.0 - m_sum_c[k] / n;
        // Sine and cosine parts are added so that a beat shows up whatever its phase against the
        // clock.
        m_power[k] = m_sum_xs[k] * m_sum_xs[k] * one_s * one_s / var_s + m_sum_xc[k] * m_sum_xc[k] * one_c * one_c / var_c;
    }
    m_smoothed[0] = (m_power[0] + m_power[1]) / 2.0;
    m_smoothed[bins - 1] = (m_power[bins - 2] + m_power[bins - 1]) / 2.0;
    for (std::size_t k = 1; k + 1 < bins; ++k) {
        // Half the sum of the bin and its two neighbours: powers 2, 4, 2 give 4.
        m_smoothed[k] = (m_power[k - 1] + m_power[k + 1]) / 2.0 + m_power[k] / 2.0;
    }
    double total = 0.0;
    for (const double p : m_smoothed) {
        total += p;
    }
    const auto peak_at = std::max_element(m_smoothed.begin(), m_smoothed.end());
    const double peak = *peak_at;
    // The negated comparison also catches NaN: at t = 0 the cosine's variance is 0 and its term 0
    // / 0. The second test rejects flat spectra: a lone inner peak has a total of 3 times the
    // peak, 81 equal bins about 80 times. The time still moves on, so a gap without a peak does
    // not allow a larger step later.
    if (!(peak > 0.000001) || total / peak > 15.0) {
        m_last_time = t;
        return -1;
    }
    const double target = m_min_bpm + static_cast<double>(peak_at - m_smoothed.begin());
    double r = target;
    const double m = m_last_rate;
    // A gap below about 0.22 is closed at once, and so is the first estimate, marked by a last
    // rate of -1. Otherwise the rate moves by at most 0.005 per millisecond: 40 ms after 70, a
    // target of 75 gives 70.2. m_last_rate keeps the fraction, so small steps add up although the
    // result is truncated to 70.
    if ((r - m) * (r - m) < 0.05 || (r > 0.0 && m == -1.0)) {
        // Close enough, or the first estimate.
    } else if (r > m) {
        r = std::min(target, m + 0.005 * (t - m_last_time));
    } else {
        r = std::max(target, m - 0.005 * (t - m_last_time));
    }
    m_last_rate = r;
    m_last_time = t;
    return static_cast<int>(r);
}

pulse::pulse()
    : base(rule)
{
}

void pulse::process_impl(zyk::frame_data& frame)
{
    const face_data* face = first_face_record(frame);
    if (face == nullptr || !face->has_face()) {
        // No event is added without a face; the next sampled frame builds a new estimator and
        // clears the old rate.
        m_estimator.reset();
        return;
    }
    const auto& luma = frame.get_event<ftk_y_plane>();
    const auto& chroma = frame.get_event<ftk_uv_plane>();
    const auto& result = frame.get_event<ftk_recognition_result>();
    // Three floats per vertex, so index 3040 needs 9123 of them; checked before the loop, which
    // indexes without checks.
    if (face->vertices.size() < 3 * (static_cast<std::size_t>(last_sample_vertex) + 1)) {
        ZYK_THROW(std::invalid_argument,
            "The pulse samples head-mesh vertices up to " << last_sample_vertex << "; the face has "
                                                          << face->vertices.size() / 3);
    }
    const engine_frame_mapping to_engine(frame, result);
    // Projected points land in the result's frame: its own size when it has
    // one, the engine frame's otherwise.
    const double width = result.frame_rect.width > 0 ? result.frame_rect.width : 480.0;
    const double height = result.frame_rect.height > 0 ? result.frame_rect.height : 640.0;
    const auto m = product(face->camera_pos.projection, face->camera_pos.model_view);
    m_pixels.clear();
    for (const std::int32_t vertex : sample_vertices) {
        const auto at = static_cast<std::size_t>(vertex) * 3;
        const double p[4] = {face->vertices[at], face->vertices[at + 1], face->vertices[at + 2], 1.0};
        std::array<double, 4> c{};
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t k = 0; k < 4; ++k) {
                c[r] += m[k * 4 + r] * p[k];
            }
        }
        if (c[3] == 0.0) {
            continue;
        }
        // Dividing by c[3] gives coordinates from -1 to 1 across the frame, with y pointing up,
        // while picture rows count down. In a 480 x 640 frame (0.5, 0.5) becomes (360, 160).
        const point2d in_frame{static_cast<float>((0.5 + 0.5 * c[0] / c[3]) * width),
            static_cast<float>((0.5 - 0.5 * c[1] / c[3]) * height)};
        const point2d engine = to_engine(in_frame);
        const auto y = luma_at(luma, engine);
        const auto uv = chroma_at(chroma, engine);
        if (!y || !uv) {
            continue; // off the plane
        }
        m_pixels.push_back({*y, (*uv)[0], (*uv)[1]});
    }
    const bool sampled = !m_pixels.empty();
    const double mean = sampled ? mean_chroma_angle(m_pixels) : 0.0;

    // One clock reading serves as both the start and the sample time, so a new estimator gets its
    // first sample at t = 0.
    const double now = monotonic_count<std::chrono::duration<double, std::milli>>();
    if (sampled && !m_estimator) {
        m_estimator = std::make_unique<pulse_estimator>(10000.0, 50, 130, mean);
        m_estimator->start_ms = now;
        m_last_bpm = 0.0f;
    }
    double t = 0.0;
    if (m_estimator) {
        t = now - m_estimator->start_ms;
        if (sampled) {
            const int rate = m_estimator->add_sample(t, mean);
            // A result of -1 leaves the last rate in place, so the event goes on showing it.
            if (rate > 0) {
                m_last_bpm = static_cast<float>(rate);
            }
        }
    }
    pulse_value value;
    value.bpm = m_last_bpm;
    // Without a rate, 3000 ms gives 30, and the share stops at 99 however long it takes. The first
    // rate sets it to 100, even before the 10 s are over.
    value.progress = m_last_bpm != 0.0f
        ? std::int16_t{100}
        : static_cast<std::int16_t>(std::min(static_cast<int>(t * 100.0 / 10000.0), 99));
    frame.add_event(allocate_unique<pulse_event>(value));
}

} // namespace zyk::features
