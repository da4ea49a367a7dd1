/*
 * Fits one rectangle into another by cropping both around their centres, and builds
 * transformations from the result. The scale is first pulled to a nearby simple ratio, then each
 * axis may lose a few pixels so that its two lengths match that kind of ratio more closely. The
 * first transformation builder runs this fit on copies; the second works from projection matrices
 * and does no fitting.
 */
#include <zyk/types/fitting.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zyk {
namespace {

std::int32_t round_to_int(float v) noexcept
{
    return static_cast<std::int32_t>(std::lround(v));
}

} // namespace

float snap_to_simple_ratio(float value, float tolerance)
{
    const float whole = std::round(value);
    if (whole * tolerance > std::fabs(value - whole)) {
        return whole;
    }
    for (int n = 3; n <= 8; ++n) {
        for (int d = 2; d < n; ++d) {
            const float fraction = static_cast<float>(n) / static_cast<float>(d);
            if (fraction * tolerance > std::fabs(value - fraction)) {
                return fraction;
            }
        }
    }
    return value;
}

void snap_size_pair(std::int32_t& a_ref, std::int32_t& b_ref, std::int32_t steps)
{
    if (a_ref <= 0 || b_ref <= 0 || steps < 0) {
        return; // no ratio to snap
    }
    std::int32_t a = a_ref;
    std::int32_t b = b_ref;
    // Makes b the longer side, or at least about 0.9 of a, so that the ratio rounds to 1 or more.
    const bool exchanged = static_cast<float>(a) * 0.9f > static_cast<float>(b);
    if (exchanged) {
        std::swap(a, b);
    }
    const float ratio = static_cast<float>(b) / static_cast<float>(a);
    const auto whole = static_cast<std::int32_t>(std::lround(ratio));
    const float tolerance = static_cast<float>(steps + 1) / static_cast<float>(std::min(a, b));
    float fraction = snap_to_simple_ratio(ratio, tolerance);
    if (fraction == ratio) {
        fraction = static_cast<float>(whole);
    }
    float best_whole = std::fabs(ratio - static_cast<float>(whole));
    float best_fraction = std::fabs(ratio - fraction);
    // Trims only when the ratio error adds up to a pixel or more along a. For 100 and 202 with two
    // steps the error is 0.02 x 100 = 2, and the search settles on 100 and 200.
    if (static_cast<float>(a) * std::min(best_whole, best_fraction) >= 1.0f && whole > 0) {
        std::pair<std::int32_t, std::int32_t> whole_cut{0, 0};
        std::pair<std::int32_t, std::int32_t> fraction_cut{0, 0};
        // One pixel of a weighs as much as `whole` pixels of b, hence the smaller limit. The
        // bounds i < a and j < b keep both lengths positive.
        for (std::int32_t i = 0; i <= steps / whole && i < a; ++i) {
            for (std::int32_t j = 0; j <= steps && j < b; ++j) {
                const float q = static_cast<float>(b - j) / static_cast<float>(a - i);
                const float dw = std::fabs(q - static_cast<float>(whole));
                if (dw < best_whole && static_cast<float>(a) * dw < 1.0f) {
                    best_whole = dw;
                    whole_cut = {i, j};
                }
                const float df = std::fabs(q - fraction);
                if (df < best_fraction && static_cast<float>(a) * df < 1.0f) {
                    best_fraction = df;
                    fraction_cut = {i, j};
                }
            }
        }
        // A pair of zeros means that no cut was found: the untrimmed ratio can never beat its own
        // error. A cut to the whole ratio wins over one to the fraction.
        const auto cut = whole_cut != std::pair<std::int32_t, std::int32_t>{0, 0} ? whole_cut : fraction_cut;
        a -= cut.first;
        b -= cut.second;
    }
    if (exchanged) {
        std::swap(a, b);
    }
    a_ref = a;
    b_ref = b;
}

// Changes both rectangles. Mode 0 scales by width, 1 by height, 2 by the smaller factor so that
// the content fits whole, and 3 by the larger so that it covers the target. If either rectangle is
// empty, both stay as they are and the mode is not checked.
void rect::fit(rect& other, int mode)
{
    if (width == 0 || other.width == 0 || height == 0 || other.height == 0) {
        return;
    }
    ZYK_ASSERT_MSG(mode >= 0 && mode <= 3, "Unknown fit mode " << mode);
    const float rw = static_cast<float>(other.width) / static_cast<float>(width);
    const float rh = static_cast<float>(other.height) / static_cast<float>(height);
    float f = 0.0f;
    switch (mode) {
    case 0: f = rw; break;
    case 1: f = rh; break;
    case 2: f = std::min(rw, rh); break;
    default: f = std::max(rw, rh); break;
    }
    if (f >= 0.9f) {
        f = snap_to_simple_ratio(f, 0.01f);
    } else {
        // Shrinking factors are snapped through their reciprocal: 0.335 gives 2.985, which snaps
        // to 3, so f becomes 1/3.
        const float g = snap_to_simple_ratio(1.0f / f, 0.01f);
        if (g != 1.0f / f) {
            f = 1.0f / g;
        }
    }
    std::int32_t area_w = std::min(other.width, round_to_int(static_cast<float>(width) * f));
    std::int32_t area_h = std::min(other.height, round_to_int(static_cast<float>(height) * f));
    // Works back from the clipped area to the content it can show. Fitting 1920 x 1080 into 1000 x
    // 1000 with mode 3 gives f = 0.926, an area of 1000 x 1000 and a content of 1080 x 1080.
    std::int32_t content_w = std::min(width, round_to_int(static_cast<float>(area_w) / f));
    std::int32_t content_h = std::min(height, round_to_int(static_cast<float>(area_h) / f));
    snap_size_pair(content_w, area_w, 2);
    snap_size_pair(content_h, area_h, 2);

    // Must run before width is overwritten, as it needs the old size to keep the centre: 960 - 540
    // moves x by 420 in that example.
    x += width / 2 - content_w / 2;
    width = content_w;
    y += height / 2 - content_h / 2;
    height = content_h;
    other.x += other.width / 2 - area_w / 2;
    other.width = area_w;
    other.y += other.height / 2 - area_h / 2;
    other.height = area_h;
}

transformation make_fit_transformation(const rect& target, const rect& source, int mode)
{
    rect fitted_source = source;
    rect fitted_target = target;
    fitted_source.fit(fitted_target, mode);
    const transformation onto_target(fitted_source, fitted_target, 0, false, false);
    // Uses the uncropped target, so the fitted area keeps its place within the full -1..1 range.
    const transformation to_ndc(target, rect{-1, -1, 2, 2}, 0, false, true);
    return onto_target * to_ndc;
}

transformation make_fit_transformation(std::span<const float, 16> source_projection,
    std::span<const float, 16> target_projection, const rect& image, const transformation& transform)
{
    const transformation to_ndc(image, rect{-1, -1, 2, 2}, 0, false, true);
    const transformation source_scale(
        1.0f / (source_projection[5] / source_projection[0]), 1.0f, 0.0f, 0.0f, 0, false, false);
    const transformation target_scale(target_projection[5] / target_projection[0], 1.0f, 0.0f, 0.0f, 0, false, false);
    // Factors apply from left to right: undo the source's x scale, go from the -1..1 range to
    // image pixels, apply the transform, then scale x for the target. Elements 0 and 5 of the
    // source projection and element 0 of the target's must not be zero.
    return source_scale * to_ndc.inverse() * transform * target_scale;
}

} // namespace zyk
