#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>

#include <zyk/recognizer/internal/algorithms/lip_colours/colour_models.hpp>
#include <zyk/recognizer/internal/algorithms/lip_colours/mask_grid.hpp>
#include <zyk/recognizer/internal/algorithms/lip_colours/pixel_weights.hpp>

#include <opencv2/core.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zyk::algorithms::lips {

namespace {

// Every buffer the step keeps from call to call on a thread: only their
// sizes change.
struct scratch {
    // From the undrawn pixels to the lips; from the lips to the undrawn
    // pixels, the lowest bit set where the nearest lies outside the lips.
    std::vector<std::int32_t> away;
    std::vector<std::int32_t> nearest;
    part_colours colours;
    std::vector<std::uint8_t> refined;
    // Pixels on the skin's side that dark lips' colours are sure of.
    std::vector<int> sure_towards_skin;
    // Between the lips, the pixels that look like no lip, and by cell
    // whether they lie in a patch large enough to stay bare.
    std::vector<int> bare;
    std::vector<std::uint8_t> stays_bare;
    // For the spreads, runs and labels over the grid.
    std::vector<int> queue;
    std::vector<int> seen;
    std::vector<int> labels;
    std::vector<std::int16_t> runs;
};

// refine_by_colour on the part of the picture round the lips.
void refine_part(const cv::Mat& rgb, cv::Mat mask, const colour_refinement& options, mouth_state mouth, scratch& s)
{
    using f = part_grid::flag;
    part_grid grid(mask, s.queue);
    s.away.resize(grid.flags.size());
    s.nearest.resize(grid.flags.size());
    for (std::size_t i = 0; i < s.away.size(); ++i) {
        const std::uint8_t c = grid.flags[i];
        s.away[i] = (c & f::drawn) != 0 ? 0 : far;
        s.nearest[i] = (c & (f::drawn | f::rim)) != 0 ? far : (c & f::outside) != 0 ? 1 : 0;
    }
    chamfer(grid, s.away, s.nearest);

    // Nothing reads the colours of pixels outside the lips farther from
    // them than the skin ring.
    const float ring = static_cast<float>(options.reach) + skin_ring_end;
    colours_of(
        rgb,
        [&](int y, int x) {
            const int i = grid.index(y, x);
            return (grid[i] & f::outside) == 0 || pixels_of(s.away[static_cast<std::size_t>(i)]) <= ring;
        },
        s.colours);
    const lip_models models = fit_models(rgb, grid, s.colours, s.away, options, mouth, s.queue);
    if (models.lips.empty()) {
        return;
    }
    const pixel_weigher weigher(rgb, grid, s.colours, models, options);

    const auto reach = static_cast<float>(options.reach);
    // Between the lips (the opening, and the ring's side towards it) what
    // looks like no lip by its own colour, teeth or the mouth's dark inside,
    // stays bare whether the mouth is taken for open or closed: the ring can
    // lie over the teeth of a smile, and lips just parted show them where
    // the lip contours meet. A patch of fewer than `min_pixels` such pixels
    // (a highlight or a shadow on a lip) is weighed as the rest.
    s.bare.clear();
    s.stays_bare.assign(grid.flags.size(), 0);
    for (int i = 0; i < static_cast<int>(grid.flags.size()); ++i) {
        const std::uint8_t c = grid[i];
        const bool between_lips = (c & f::drawn) != 0 ? (s.nearest[static_cast<std::size_t>(i)] & 1) == 0
                                                      : (c & (f::outside | f::rim)) == 0;
        if (between_lips && weigher.looks_like_no_lip(i)) {
            s.bare.push_back(i);
        }
    }
    for (const int i : s.bare) {
        s.stays_bare[static_cast<std::size_t>(i)] = 1;
    }
    small_groups(grid, s.bare, options.min_pixels, s.queue,
        [&](int i) { s.stays_bare[static_cast<std::size_t>(i)] = 0; });
    std::vector<int> joined;
    std::vector<int> left;
    s.sure_towards_skin.clear();
    s.refined.resize(mask.total());
    cv::Mat refined(mask.rows, mask.cols, CV_8UC1, s.refined.data());
    mask.copyTo(refined);
    for (int y = 0; y < mask.rows; ++y) {
        const auto* m = mask.ptr<std::uint8_t>(y);
        auto* r = refined.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) {
            const int i = grid.index(y, x);
            const auto at = static_cast<std::size_t>(i);
            const bool drawn = (grid[i] & f::drawn) != 0;
            const bool outside = (grid[i] & f::outside) != 0;
            // Where closed lips meet, the whole opening is theirs, however
            // far the ring's inner edges lie apart.
            const bool between_closed_lips = models.closed && !drawn && !outside;
            if (!drawn && !between_closed_lips && (pixels_of(s.away[at]) > reach || (outside && m[x] == 0))) {
                continue;
            }
            const bool by_skin = drawn ? (s.nearest[at] & 1) != 0 : outside;
            const bool bare = !by_skin && s.stays_bare[at] != 0;
            // Between closed lips the mask's opening, and the ring's side
            // towards it, is lip but where it looks like no lip: only the side
            // towards the skin is left to the colours.
            if (models.closed && !by_skin) {
                if (bare) {
                    r[x] = 0;
                    grid[i] = static_cast<std::uint8_t>(grid[i] & ~f::now);
                    continue;
                }
                r[x] = 255;
                if (!drawn) {
                    grid[i] = static_cast<std::uint8_t>(grid[i] | f::now | f::joined);
                    joined.push_back(i);
                }
                continue;
            }
            const auto weight = weigher.weigh(i, by_skin, m[x], true);
            if (!weight) {
                continue;
            }
            // A dark lip's edge blurred into the teeth is lip, though it may
            // look like a tooth.
            const int value = bare && !weigher.lip_edge_by_teeth(i, s.stays_bare) ? 0 : weight->value;
            // Towards the skin the mask grows no farther than the network's
            // faint edge: what it did not draw at all stays undrawn (but for
            // dark lips, grow_towards_skin). A drawn pixel keeps the mask's
            // strength where the colours take it for lip at even odds or
            // better, and loses it in step with their doubt below that (a
            // lip whose colour is hardly told from the skin's, as on a grey
            // picture, keeps the network's strength); where they are sure of
            // it (the network's ring fading over a dark lip's outer rows) it
            // takes their strength. On the opening's side a drawn pixel the
            // colours keep as lip keeps the mask's strength.
            if (by_skin) {
                const int kept = (m[x] * std::min(255, 2 * value) + 127) / 255;
                r[x] = static_cast<std::uint8_t>(drawn ? (value >= sure_lip ? std::max(value, kept) : kept)
                        : value >= 128                 ? value
                                                       : std::min<int>(value, m[x]));
            } else {
                r[x] = static_cast<std::uint8_t>(value >= 128 && m[x] >= 128 ? std::max<int>(value, m[x]) : value);
            }
            if (models.dark_lips && by_skin && r[x] >= sure_lip) {
                s.sure_towards_skin.push_back(i);
            }
            if ((r[x] >= 128) != drawn) {
                grid[i] = static_cast<std::uint8_t>(
                    drawn ? (grid[i] & ~f::now) | f::left : grid[i] | f::now | f::joined);
                (drawn ? left : joined).push_back(i);
            }
        }
    }
    if (options.growth_columns > 1) {
        limit_growth(grid, joined, options.growth_columns, refined, mask, s.runs);
    }
    if (models.dark_lips) {
        grow_towards_skin(
            grid, s.away, reach, s.sure_towards_skin, joined, refined, mask,
            [&](int y, int x) { return weigher.weigh(grid.index(y, x), true, 0, false)->value; }, s.queue, s.seen);
    }
    keep_connected(grid, joined, left, refined, mask, s.labels, s.queue);
    refined.copyTo(mask);
}

} // namespace

void refine_by_colour(const cv::Mat& rgb, cv::Mat& mask, const colour_refinement& options, mouth_state mouth)
{
    if (mask.type() != CV_8UC1 || rgb.type() != CV_8UC3 || mask.size() != rgb.size() || options.reach < 1) {
        return;
    }
    // The drawn pixels' bounds (128 and more).
    int left = mask.cols;
    int right = -1;
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < mask.rows; ++y) {
        const auto* m = mask.ptr<std::uint8_t>(y);
        int first = mask.cols;
        int last = -1;
        int x = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time: 128 and more is the top bit set.
        for (; x + 16 <= mask.cols; x += 16) {
            const auto bits = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x))));
            if (bits != 0) {
                first = std::min(first, x + std::countr_zero(bits));
                last = x + std::bit_width(bits) - 1;
            }
        }
#endif
        for (; x < mask.cols; ++x) {
            if (m[x] >= 128) {
                first = std::min(first, x);
                last = x;
            }
        }
        if (last >= 0) {
            top = top < 0 ? y : top;
            bottom = y;
            left = std::min(left, first);
            right = std::max(right, last);
        }
    }
    if (bottom < 0) {
        return;
    }
    // The lips with room round them for the skin ring: nothing farther
    // away is read or changed.
    const int margin = options.reach + 6;
    const cv::Rect part = cv::Rect(left - margin, top - margin, right - left + 1 + 2 * margin,
                              bottom - top + 1 + 2 * margin)
        & cv::Rect(0, 0, mask.cols, mask.rows);
    thread_local scratch buffers;
    refine_part(rgb(part), mask(part), options, mouth, buffers);
}

} // namespace zyk::algorithms::lips
