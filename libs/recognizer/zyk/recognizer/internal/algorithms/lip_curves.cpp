/*
 * Turns a lips mask into four smooth curves, two for the outer edge of the lips and two for the
 * mouth opening. find_lip_curves traces contours, splits the chosen ones at their leftmost and
 * rightmost points and passes the halves through the free functions as plain point vectors. Points
 * of two curves are matched by the fraction of arc length travelled, so resample_curve underlies
 * alignment, mirroring and the final sampling. The fitter keeps its contour buffers as members, so
 * one object can't serve two calls at once.
 */
#include <zyk/recognizer/internal/algorithms/lip_curves.hpp>

#include <zyk/utils/error.hpp>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace zyk::algorithms::lips {

namespace {

constexpr float two_pi = 6.2831855f;
// How far the outline is pulled towards the opening.
constexpr float outline_pull = 0.2f;

float length(cv::Point2f v) noexcept
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// Squared distance, in floats as the corners may lie between pixels.
float distance2(cv::Point p, cv::Point2f q) noexcept
{
    const float dx = static_cast<float>(p.x) - q.x;
    const float dy = static_cast<float>(p.y) - q.y;
    return dx * dx + dy * dy;
}

template<typename Point>
void sort_by_x(std::vector<Point>& points)
{
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
}

float mean_y(const curve& c) noexcept
{
    float sum = 0.0f;
    for (const auto& p : c) {
        sum += p.y;
    }
    return sum / static_cast<float>(c.size());
}

// The corner at the contour's smallest or largest x: that x and the mean y
// of the points on it, rounded to the nearest integer (ties to even).
cv::Point2f corner(const std::vector<cv::Point>& sorted, int x)
{
    double sum = 0.0;
    int count = 0;
    for (const cv::Point& p : sorted) {
        if (p.x == x) {
            sum += p.y;
            ++count;
        }
    }
    return {static_cast<float>(x), static_cast<float>(std::nearbyint(sum / count))};
}

// Gives `value` to every point within sqrt(q) of `centre`, q growing from
// `start` by steps of 5 until at least one point is reached.
void label_near(const std::vector<cv::Point>& contour, cv::Point2f centre, float start, int value,
    std::vector<int>& labels)
{
    float nearest = std::numeric_limits<float>::infinity();
    for (const cv::Point& p : contour) {
        nearest = std::min(nearest, distance2(p, centre));
    }
    // q is a squared distance. With a start of 50 and the nearest point 15 pixels off, the gap is
    // 225 - 50 = 175, so 35 steps are added at once and q ends at 225.
    float q = start;
    if (q < nearest) {
        q += 5.0f * std::ceil((nearest - q) / 5.0f);
        // The steps are taken one by one: the sum may fall short by rounding.
        while (q < nearest) {
            q += 5.0f;
        }
    }
    for (std::size_t i = 0; i < contour.size(); ++i) {
        if (distance2(contour[i], centre) <= q) {
            labels[i] = value;
        }
    }
}

// The largest contour without a parent, and the largest hole in it (-1).
std::pair<int, int> outline_and_opening(
    const std::vector<std::vector<cv::Point>>& contours, const std::vector<cv::Vec4i>& hierarchy)
{
    // With `siblings` it follows the next-sibling links from `first`, otherwise it goes through
    // the whole list and skips contours with a parent. The strict comparison keeps the earlier of
    // two equal areas.
    const auto largest = [&](int first, bool siblings) {
        int best = -1;
        double best_area = -1.0;
        for (int i = first; i >= 0 && i < static_cast<int>(contours.size());
             i = siblings ? hierarchy[static_cast<std::size_t>(i)][0] : i + 1) {
            if (!siblings && hierarchy[static_cast<std::size_t>(i)][3] >= 0) {
                continue;
            }
            const double area = cv::contourArea(contours[static_cast<std::size_t>(i)]);
            if (area > best_area) {
                best = i;
                best_area = area;
            }
        }
        return best;
    };
    const int outline = largest(0, false);
    // The outline's first child starts the chain of its direct holes, so islands inside a hole are
    // not considered.
    const int opening = outline < 0 ? -1 : largest(hierarchy[static_cast<std::size_t>(outline)][2], true);
    return {outline, opening};
}

} // namespace

std::vector<float> parameter_table(std::size_t count)
{
    std::vector<float> t(count, 0.0f);
    for (std::size_t i = 0; i < count && count > 1; ++i) {
        t[i] = static_cast<float>(i) / static_cast<float>(count - 1);
    }
    return t;
}

std::vector<float> arc_length_params(const curve& p)
{
    std::vector<float> t(p.size(), 0.0f);
    for (std::size_t i = 1; i < p.size(); ++i) {
        t[i] = t[i - 1] + length(p[i] - p[i - 1]);
    }
    if (!t.empty() && t.back() > 0.0f) {
        const float total = t.back();
        for (float& v : t) {
            v /= total;
        }
    }
    return t;
}

bool has_length(const curve& p)
{
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] != p[0]) {
            return true;
        }
    }
    return false;
}

curve resample_curve(const curve& p, const std::vector<float>& params)
{
    curve q(params.size(), cv::Point2f{0.0f, 0.0f});
    if (q.empty() || p.empty()) {
        return q;
    }
    q[0] = p[0];
    if (p.size() < 2) {
        return q;
    }
    const std::vector<float> t = arc_length_params(p);
    for (std::size_t k = 0; k < params.size(); ++k) {
        const float s = params[k];
        // The search starts at index 1 so that t[i - 1] exists even for s = 0. For points at x =
        // 0, 1 and 4 on a level line, t is 0, 0.25 and 1; s = 0.5 finds i = 2 and goes 0.25 / 0.75
        // = 1/3 of the way from 1 to 4, giving x = 2.
        const auto found = std::find_if(t.begin() + 1, t.end(), [s](float v) { return v >= s; });
        if (found == t.end()) {
            continue;
        }
        const auto i = static_cast<std::size_t>(found - t.begin());
        const float span = t[i] - t[i - 1];
        // Repeated points add no length: the earlier one stands for both.
        q[k] = span > 0.0f ? p[i - 1] + (p[i] - p[i - 1]) * ((s - t[i - 1]) / span) : p[i - 1];
    }
    return q;
}

curve align_curve(const curve& a, const curve& b)
{
    return resample_curve(b, arc_length_params(a));
}

curve symmetrize_curve(const curve& p)
{
    const std::size_t n = p.size();
    if (n < 2) {
        return p;
    }
    const cv::Point2f chord = p[n - 1] - p[0];
    const float chord_length = length(chord);
    if (!(chord_length > 0.0f)) {
        return p;
    }
    const cv::Point2f u = chord * (1.0f / chord_length);
    std::vector<float> t = arc_length_params(p);
    // Turning each fraction v into 1 - v makes r[i] the point as far along the curve from its end
    // as p[i] is from its start.
    for (float& v : t) {
        v = 1.0f - v;
    }
    const curve r = resample_curve(p, t);
    curve out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float h = (p[i] - p[0]).dot(u);
        const cv::Point2f foot = p[0] + u * h;
        const float l = (r[i] - p[0]).dot(u);
        // Both summed terms are offsets perpendicular to the chord, so offsets of 2 and 4 at
        // mirrored points become 3 at both. At the two ends the offsets are zero, which leaves the
        // corners in place.
        out[i] = foot + ((p[i] - foot) + ((r[i] - p[0]) - u * l)) * 0.5f;
    }
    return out;
}

curve extend_to_corners(const curve& p, cv::Point2f left, cv::Point2f right)
{
    const std::size_t n = p.size();
    if (n < 2) {
        return p;
    }
    const float span = p[n - 1].x - p[0].x;
    if (!(span > 0.0f)) {
        return p;
    }
    // 30 points over 60 pixels give 0.5 points per pixel; a corner 8 pixels out then makes 4
    // steps, and the loop adds the 3 points strictly between the corner and the half.
    const double density = static_cast<double>(n) / span;
    const double d = std::nearbyint((p[0].x - left.x) * density);
    const double e = std::nearbyint((right.x - p[n - 1].x) * density);
    if (!(d >= 1.0) || !(e >= 1.0) || d + e > static_cast<double>(std::numeric_limits<int>::max() / 2)) {
        return p;
    }
    const auto before = static_cast<int>(d);
    const auto after = static_cast<int>(e);
    curve out;
    out.reserve(static_cast<std::size_t>(before + after - 2) + n);
    for (int k = 1; k < before; ++k) {
        out.push_back(left + (p[0] - left) * (static_cast<float>(k) / static_cast<float>(before)));
    }
    out.insert(out.end(), p.begin(), p.end());
    for (int k = 1; k < after; ++k) {
        out.push_back(p[n - 1] + (right - p[n - 1]) * (static_cast<float>(k) / static_cast<float>(after)));
    }
    return out;
}

curve convolve_points(const curve& a, const std::vector<float>& v, int type)
{
    ZYK_ASSERT(a.size() >= v.size());
    if (type != full_convolution && type != same_convolution) {
        ZYK_THROW(std::runtime_error, "Unsupported convolution type");
    }
    const std::size_t n = a.size();
    const std::size_t m = v.size();
    curve full(n + m - 1, cv::Point2f{0.0f, 0.0f});
    for (std::size_t j = 0; j < full.size(); ++j) {
        cv::Point2f sum{0.0f, 0.0f};
        for (std::size_t k = 0; k < m; ++k) {
            // j >= k is tested first because the unsigned j - k would wrap round; positions beyond
            // either end of the curve count as zero.
            if (j >= k && j - k < n) {
                sum += a[j - k] * v[k];
            }
        }
        full[j] = sum;
    }
    if (type == full_convolution) {
        return full;
    }
    const std::size_t start = (m - 1) / 2;
    return {full.begin() + static_cast<std::ptrdiff_t>(start), full.begin() + static_cast<std::ptrdiff_t>(start + n)};
}

curve smooth_curve(const curve& p, int half_width)
{
    ZYK_ASSERT(half_width >= 1);
    const auto a = static_cast<std::size_t>(half_width);
    std::vector<float> kernel(2 * a + 1);
    for (std::size_t k = 0; k < kernel.size(); ++k) {
        // For a half-width of 3 the weights are 0, 0.5, 1.5, 2, 1.5, 0.5, 0 with sum 6, so the
        // middle point counts for a third. The outermost weights are zero, so points a full
        // half_width away have no real influence.
        kernel[k] = 1.0f - std::cos(static_cast<float>(k) * two_pi / static_cast<float>(2 * a));
    }
    const float sum = std::accumulate(kernel.begin(), kernel.end(), 0.0f);
    for (float& w : kernel) {
        w /= sum;
    }
    const curve convolved = convolve_points(p, kernel, same_convolution);
    // Near the ends the zero padding would drag points towards (0, 0), so those keep their input
    // values and the mouth corners stay put.
    curve out = p;
    for (std::size_t i = a + 1; i + a < p.size(); ++i) {
        out[i] = convolved[i];
    }
    return out;
}

std::pair<curve, curve> split_contour(const std::vector<cv::Point>& contour)
{
    const std::size_t n = contour.size();
    if (n == 0) {
        return {};
    }
    std::vector<cv::Point> sorted = contour;
    sort_by_x(sorted);
    const int x_min = sorted.front().x;
    const int x_max = sorted.back().x;
    // Corners that meet leave no halves between them.
    if (x_min == x_max) {
        return {};
    }
    const cv::Point2f left = corner(sorted, x_min);
    const cv::Point2f right = corner(sorted, x_max);

    std::vector<int> labels(n, 0);
    const cv::Point2f between = right - left;
    // This is a squared radius: a quarter of the squared distance stands for half the distance, so
    // the two starting circles meet at most halfway. Corners 10 pixels apart give min(50, 25) =
    // 25, a radius of 5.
    const float radius2 = std::min(50.0f, between.dot(between) / 4.0f);
    label_near(contour, left, radius2, 1, labels);
    // Runs second, so a point within reach of both corners ends up with the right one's label.
    label_near(contour, right, radius2, -1, labels);

    // Round the contour from the left corner's points: the points up to the
    // right corner's make one half, the points after them the other.
    std::size_t m = 0;
    const auto label = [&] { return labels[m % n]; };
    // Two rounds leave room to reach the left corner's points from any start and then go once
    // round; past that the walk gives up, as when no point has kept the label 1.
    const auto step = [&] { return ++m <= 2 * n; };
    curve a{left};
    curve b{right};
    bool walked = true;
    while (walked && label() != 1) {
        walked = step();
    }
    while (walked && label() == 1) {
        walked = step();
    }
    while (walked && label() == 0) {
        a.emplace_back(contour[m % n]);
        walked = step();
    }
    a.push_back(right);
    while (walked && label() == -1) {
        walked = step();
    }
    while (walked && label() == 0) {
        b.emplace_back(contour[m % n]);
        walked = step();
    }
    b.push_back(left);
    if (!walked) {
        return {};
    }
    sort_by_x(a);
    sort_by_x(b);
    // Image y grows downwards, so the half with the smaller mean is the upper one, whichever way
    // the contour was traced.
    if (mean_y(a) < mean_y(b)) {
        return {std::move(a), std::move(b)};
    }
    return {std::move(b), std::move(a)};
}

lip_curve_fitter::lip_curve_fitter()
    : m_params_short(parameter_table(min_half_points))
    , m_params_long(parameter_table(curve_points))
{
}

curve lip_curve_fitter::prepared_half(const curve& half) const
{
    if (half.size() < min_half_points) {
        return symmetrize_curve(resample_curve(half, m_params_short));
    }
    return half;
}

bool lip_curve_fitter::find_lip_curves(cv::Mat& mask, lip_curves& curves)
{
    // Values of 128 and above become 255 and the rest 0; the caller's mask is changed even when
    // the fit then fails.
    cv::threshold(mask, mask, 127.0, 255.0, cv::THRESH_BINARY);
    cv::findContours(mask, m_contours, m_hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    if (m_contours.empty()) {
        return false;
    }
    const auto [outline, opening] = outline_and_opening(m_contours, m_hierarchy);
    if (outline < 0) {
        return false;
    }
    auto [top_outer, bottom_outer] = split_contour(m_contours[static_cast<std::size_t>(outline)]);
    if (!has_length(top_outer) || !has_length(bottom_outer)) {
        return false;
    }
    top_outer = prepared_half(top_outer);
    bottom_outer = prepared_half(bottom_outer);

    curve top_inner;
    curve bottom_inner;
    if (opening < 0) {
        // Despite its name this holds the lower half, sampled at the upper half's fractions, so
        // that index i means the same fraction along both.
        const curve top_outer_aligned = align_curve(top_outer, bottom_outer);
        ZYK_ASSERT(top_outer_aligned.size() == top_outer.size());
        top_inner.resize(top_outer.size());
        for (std::size_t i = 0; i < top_outer.size(); ++i) {
            top_inner[i] = (top_outer[i] + top_outer_aligned[i]) * 0.5f;
        }
        bottom_inner = top_inner;
    } else {
        auto [top_opening, bottom_opening] = split_contour(m_contours[static_cast<std::size_t>(opening)]);
        if (!has_length(top_opening) || !has_length(bottom_opening)) {
            return false;
        }
        // Where there is room on both sides, ramps carry the opening's edge out towards the
        // corners of the lips, so that inner and outer curves cover nearly the same span when
        // matched by arc length.
        top_inner = extend_to_corners(prepared_half(top_opening), top_outer.front(), top_outer.back());
        bottom_inner = extend_to_corners(prepared_half(bottom_opening), bottom_outer.front(), bottom_outer.back());
        if (top_inner.empty() || bottom_inner.empty()) {
            return false;
        }
        // Each width smooths the result of the one before. The widest kernel needs 11 points,
        // which the 30 or more from prepared_half guarantee.
        for (const int half_width : {5, 3, 1}) {
            top_inner = smooth_curve(top_inner, half_width);
            bottom_inner = smooth_curve(bottom_inner, half_width);
        }
    }

    const auto pulled = [](const curve& outer, const curve& inner) {
        const curve towards = align_curve(outer, inner);
        curve out(outer.size());
        for (std::size_t i = 0; i < outer.size(); ++i) {
            // Moves each point a fifth of the way: an outer y of 100 with an inner y of 110
            // becomes 102.
            out[i] = outer[i] - (outer[i] - towards[i]) * outline_pull;
        }
        return smooth_curve(out, 3);
    };
    const curve top = pulled(top_outer, top_inner);
    const curve bottom = pulled(bottom_outer, bottom_inner);

    // `curves` is first written here, so an earlier return of false leaves the caller's values
    // untouched.
    curves.top_outer = symmetrize_curve(resample_curve(top, m_params_long));
    curves.bottom_outer = symmetrize_curve(resample_curve(bottom, m_params_long));
    curves.top_inner = symmetrize_curve(resample_curve(top_inner, m_params_long));
    curves.bottom_inner = symmetrize_curve(resample_curve(bottom_inner, m_params_long));
    return !curves.top_outer.empty() && !curves.bottom_outer.empty() && !curves.top_inner.empty()
        && !curves.bottom_inner.empty();
}

} // namespace zyk::algorithms::lips
