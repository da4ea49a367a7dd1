#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zyk::algorithms::lips {

namespace {

// A normal distribution of colours: its mean, the upper half of the inverse
// of its covariance and half the log of the covariance's determinant.
struct colour_model {
    cv::Vec3f mean;
    float i00 = 0.0f, i01 = 0.0f, i02 = 0.0f, i11 = 0.0f, i12 = 0.0f, i22 = 0.0f;
    float half_log_det = 0.0f;

    // The squared Mahalanobis distance of `c` from the mean.
    [[nodiscard]] float distance(const cv::Vec3f& c) const
    {
        const float d0 = c[0] - mean[0];
        const float d1 = c[1] - mean[1];
        const float d2 = c[2] - mean[2];
        return d0 * (i00 * d0 + 2.0f * (i01 * d1 + i02 * d2)) + d1 * (i11 * d1 + 2.0f * i12 * d2) + i22 * d2 * d2;
    }

    // The negative log likelihood of `c`, less the constant all models share.
    [[nodiscard]] float cost(const cv::Vec3f& c) const { return 0.5f * distance(c) + half_log_det; }
};

// The cost of a colour that no model explains: that of an even spread over
// the colours' whole range (the log ratios and the log brightness span
// about 4 each), beside the normal distributions' costs, which leave out
// their shared constant 3/2 log 2 pi.
const float outlier_cost = static_cast<float>(std::log(64.0) - 1.5 * std::log(2.0 * std::numbers::pi));

// How much darker than the lips' mean colour a lip's shaded rows may be
// (log brightness): the inside of an open mouth is darker still.
constexpr float deepest_shade = -1.5f;

// How much brighter than the lips' mean colour a lip's lit rows may be (log
// brightness): a lower lip catches the light.
constexpr float brightest_light = 1.0f;

// How much darker than the lips' mean colour (log brightness) a dark lip's
// underside and corners beside an open mouth are weighed as the lips'
// colour in shade: darker than most of the lips' pixels, they are otherwise
// taken for the mouth's dark inside, which lies deeper in shade.
constexpr float underside_shade = -0.35f;

// The skin's colours are taken from the undrawn pixels outside the lips
// between 1 and this many pixels past `reach` from them; nothing farther
// out is read.
constexpr float skin_ring_end = 4.0f;

// A weight (0..255) at which the colours are sure that a pixel is lip.
constexpr int sure_lip = 230;

// How far (squared distance) the lips' mean colour lies from the nearer
// part of the skin's colours where the two are clearly apart: dark lips on
// any skin. Pale or pink lips lie within about 15 of their skin, dark lips
// beyond that even while their model still holds the skin at the mouth's
// sides.
constexpr float apart_from_skin = 25.0f;
constexpr float maybe_apart_from_skin = 15.0f;

// A lip's edge blurred into its neighbour (the camera's blur, a picture
// scaled up to the crop) is taken across this many pixels at most, and
// its colour lies this close (RGB levels) to the line between the lip's
// colour and the neighbour's, at least `least_lip_in_blend` of the way
// from the neighbour's.
constexpr int blend_width = 2;
constexpr float blend_tolerance = 15.0f;
constexpr float least_lip_in_blend = 0.25f;

// Beside an open mouth a dark lip's edge blurred into the teeth (a lower
// lip's lit top row) may lie within the teeth's colours: it is taken for
// lip where the lip's colour and the teeth's lie at least this far apart
// (RGB levels). The mouth's dark inside lies too near a dark lip's colour
// for such a mix to be told from either.
constexpr float blend_apart_where_explained = 100.0f;

// The blurred rows between an open mouth's teeth and its dark inside: a
// pixel whose colour mixes those of two pixels beside it along a row or a
// column that lie at least this far apart (RGB levels), each giving at
// least `least_share_in_opening_blend` of the mix. Such a mix of bright and
// dark can match a dark lip's colour.
constexpr float teeth_and_inside_apart = 130.0f;
constexpr float least_share_in_opening_blend = 0.2f;

// Beside an open mouth a dark lip's colours are weighed against the
// mouth's dark inside at this many times their odds: a colour they take
// clearly for lip is lip at full strength, one they doubt falls off as
// fast (a dark lip's lowest rows and corners lie close to the inside's
// colours, and at the colours' own odds stayed at part strength).
constexpr float odds_beside_opening = 2.0f;

// How much better (log odds) the lips' colours in shade or light must
// explain a colour that no model explains as it is than the other colours
// in shade or light do, for it to be taken for a lip's shaded or lit part.
constexpr float shade_margin = 2.0f;

// The colours of a part of the picture as one or two normal distributions:
// a mouth's opening holds bright teeth and a dark inside, the skin round a
// mouth may hold a dark moustache, which one distribution would spread over
// the lips' colours between them. No distribution: too few pixels to tell.
struct colour_models {
    std::vector<colour_model> parts;

    [[nodiscard]] bool empty() const noexcept { return parts.empty(); }

    // The squared distance of `c` from the nearest part's mean.
    [[nodiscard]] float distance(const cv::Vec3f& c) const
    {
        float best = std::numeric_limits<float>::infinity();
        for (const colour_model& m : parts) {
            best = std::min(best, m.distance(c));
        }
        return best;
    }

    // The cost of the part that explains `c` best.
    [[nodiscard]] float cost(const cv::Vec3f& c) const
    {
        float best = std::numeric_limits<float>::infinity();
        for (const colour_model& m : parts) {
            best = std::min(best, m.cost(c));
        }
        return best;
    }

    // The same with a colour darker than a part's mean taken as bright as
    // it (a lip's shaded rows), down to `deepest`, the distance of its
    // ratios from the mean shrunk in step with the square root of that
    // brightening (a dark colour's ratios are noisy); with `brightest` above
    // 0 a brighter colour likewise, up to that (a lit colour is paler).
    [[nodiscard]] float cost_in_shade(
        const cv::Vec3f& c, float brightest = 0.0f, float deepest = deepest_shade) const
    {
        float best = std::numeric_limits<float>::infinity();
        for (const colour_model& m : parts) {
            const float shade = std::clamp(c[2] - m.mean[2], deepest, brightest);
            if (shade == 0.0f) {
                best = std::min(best, m.cost(c));
                continue;
            }
            const float s = std::exp(-0.5f * std::abs(shade));
            best = std::min(best,
                m.cost(cv::Vec3f(m.mean[0] + s * (c[0] - m.mean[0]), m.mean[1] + s * (c[1] - m.mean[1]), c[2] - shade)));
        }
        return best;
    }
};

// The part's pixels row by row: their colours (log red / green, log blue /
// green, log brightness, each channel in 0..1 plus a little so that black
// stays finite) and their brightness (0..255). Only the pixels the step
// reads are filled in; the others hold whatever an earlier step left.
struct part_colours {
    std::vector<cv::Vec3f> colours;
    std::vector<std::uint8_t> grey;
};

// Fills `out` for the pixels at (y, x) that `read` takes.
template <typename read_t>
void colours_of(const cv::Mat& rgb, const read_t& read, part_colours& out)
{
    static const std::array<float, 256> logs = [] {
        std::array<float, 256> table{};
        for (std::size_t v = 0; v < table.size(); ++v) {
            table[v] = static_cast<float>(std::log(static_cast<double>(v) / 255.0 + 0.02));
        }
        return table;
    }();
    out.colours.resize(rgb.total());
    out.grey.resize(rgb.total());
    std::size_t i = 0;
    for (int y = 0; y < rgb.rows; ++y) {
        const auto* c = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.cols; ++x, ++i) {
            if (!read(y, x)) {
                continue;
            }
            const float green = logs[c[x][1]];
            const auto grey = static_cast<std::uint8_t>((77 * c[x][0] + 150 * c[x][1] + 29 * c[x][2] + 128) >> 8);
            out.colours[i] = cv::Vec3f(logs[c[x][0]] - green, logs[c[x][2]] - green, logs[grey]);
            out.grey[i] = grey;
        }
    }
}

// One normal distribution of the listed pixels' colours (at least one).
colour_model model_of(const part_colours& part, const std::vector<int>& pixels, double noise)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    double s00 = 0.0, s01 = 0.0, s02 = 0.0, s11 = 0.0, s12 = 0.0, s22 = 0.0;
    for (const int i : pixels) {
        const cv::Vec3f& c = part.colours[static_cast<std::size_t>(i)];
        const double c0 = c[0];
        const double c1 = c[1];
        const double c2 = c[2];
        s0 += c0;
        s1 += c1;
        s2 += c2;
        s00 += c0 * c0;
        s01 += c0 * c1;
        s02 += c0 * c2;
        s11 += c1 * c1;
        s12 += c1 * c2;
        s22 += c2 * c2;
    }
    const double n = static_cast<double>(pixels.size());
    const cv::Vec3d mean(s0 / n, s1 / n, s2 / n);
    const cv::Matx33d covariance(s00 / n - mean[0] * mean[0] + noise, s01 / n - mean[0] * mean[1],
        s02 / n - mean[0] * mean[2], s01 / n - mean[0] * mean[1], s11 / n - mean[1] * mean[1] + noise,
        s12 / n - mean[1] * mean[2], s02 / n - mean[0] * mean[2], s12 / n - mean[1] * mean[2],
        s22 / n - mean[2] * mean[2] + noise);
    const cv::Matx33d inverse = covariance.inv(cv::DECOMP_CHOLESKY);
    colour_model m;
    m.mean = cv::Vec3f(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
    m.i00 = static_cast<float>(inverse(0, 0));
    m.i01 = static_cast<float>(inverse(0, 1));
    m.i02 = static_cast<float>(inverse(0, 2));
    m.i11 = static_cast<float>(inverse(1, 1));
    m.i12 = static_cast<float>(inverse(1, 2));
    m.i22 = static_cast<float>(inverse(2, 2));
    m.half_log_det = static_cast<float>(0.5 * std::log(std::max(cv::determinant(covariance), 1e-300)));
    return m;
}

// One model of the listed pixels, or with `split` two: the pixels darker
// and brighter than their mean, each with `min_pixels` or more. None when
// there are fewer than `min_pixels`.
colour_models models_of(const part_colours& part, const std::vector<int>& pixels, double noise, bool split,
    int min_pixels)
{
    colour_models models;
    if (static_cast<int>(pixels.size()) < min_pixels) {
        return models;
    }
    if (split) {
        int sum = 0;
        for (const int i : pixels) {
            sum += part.grey[static_cast<std::size_t>(i)];
        }
        std::vector<int> dark;
        std::vector<int> bright;
        for (const int i : pixels) {
            // Darker than the mean: grey < sum / n.
            (static_cast<std::size_t>(part.grey[static_cast<std::size_t>(i)]) * pixels.size()
                        < static_cast<std::size_t>(sum)
                    ? dark
                    : bright)
                .push_back(i);
        }
        if (static_cast<int>(dark.size()) >= min_pixels && static_cast<int>(bright.size()) >= min_pixels) {
            models.parts = {model_of(part, dark, noise), model_of(part, bright, noise)};
            return models;
        }
    }
    models.parts = {model_of(part, pixels, noise)};
    return models;
}

// One model of the listed pixels that leaves out those far from most of
// them (a moustache or teeth under a lip drawn too far): started from their
// median colour and its spread, channel by channel, and taken again three
// times from the pixels it puts within the 99 % bound of a normal
// distribution.
// None when there are fewer than `min_pixels`.
colour_models robust_models_of(const part_colours& part, const std::vector<int>& pixels, double noise, int min_pixels)
{
    colour_models models;
    if (static_cast<int>(pixels.size()) < min_pixels) {
        return models;
    }
    constexpr float bound = 11.34f; // the squared distance 99 % of a normal distribution in 3 dimensions lie within
    colour_model m;
    std::vector<float> channel(pixels.size());
    const auto middle = channel.begin() + static_cast<std::ptrdiff_t>(channel.size() / 2);
    std::array<float, 3> inverse{};
    for (int c = 0; c < 3; ++c) {
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            channel[k] = part.colours[static_cast<std::size_t>(pixels[k])][c];
        }
        std::nth_element(channel.begin(), middle, channel.end());
        const float median = *middle;
        for (float& v : channel) {
            v = std::abs(v - median);
        }
        std::nth_element(channel.begin(), middle, channel.end());
        const double spread = 1.4826 * *middle; // the standard deviation of a normal distribution
        m.mean[c] = median;
        inverse[static_cast<std::size_t>(c)] = static_cast<float>(1.0 / (spread * spread + noise));
    }
    m.i00 = inverse[0];
    m.i11 = inverse[1];
    m.i22 = inverse[2];
    std::vector<int> near;
    near.reserve(pixels.size());
    bool fitted = false;
    for (int round = 0; round < 3; ++round) {
        near.clear();
        for (const int i : pixels) {
            if (m.distance(part.colours[static_cast<std::size_t>(i)]) < bound) {
                near.push_back(i);
            }
        }
        if (static_cast<int>(near.size()) < min_pixels) {
            break;
        }
        m = model_of(part, near, noise);
        fitted = true;
    }
    models.parts = {fitted ? m : model_of(part, pixels, noise)};
    return models;
}

// The listed pixels that `own` explains at least as well as `other` does,
// and better than a colour that no model explains.
std::vector<int> explained_by(const part_colours& part, const std::vector<int>& pixels, const colour_models& own,
    const colour_models& other)
{
    std::vector<int> kept;
    kept.reserve(pixels.size());
    for (const int i : pixels) {
        const cv::Vec3f& c = part.colours[static_cast<std::size_t>(i)];
        const float cost = own.cost(c);
        if (cost <= outlier_cost && (other.empty() || cost <= other.cost(c))) {
            kept.push_back(i);
        }
    }
    return kept;
}

// The part's pixels on a grid one cell wider on every side (the rim, which
// belongs to no pixel), row by row, with what is known of each.
struct part_grid {
    enum flag : std::uint8_t {
        drawn = 1,    // 128 and more in the mask
        now = 2,      // 128 and more in the refined mask
        outside = 4,  // undrawn, reached from the rim through undrawn pixels side by side
        rim = 8,      // no pixel
        joined = 16,  // undrawn, now drawn
        left = 32,    // drawn, now undrawn
        reached = 64, // marks of a spread
        also = 128,
    };

    explicit part_grid(const cv::Mat& mask)
        : rows(mask.rows)
        , cols(mask.cols)
        , width(mask.cols + 2)
        , flags(static_cast<std::size_t>((mask.rows + 2) * (mask.cols + 2)), rim)
        , around{-1, 1, -width, width, -width - 1, -width + 1, width - 1, width + 1}
    {
        for (int y = 0; y < rows; ++y) {
            const auto* m = mask.ptr<std::uint8_t>(y);
            std::uint8_t* f = &flags[static_cast<std::size_t>(index(y, 0))];
            for (int x = 0; x < cols; ++x) {
                f[x] = m[x] >= 128 ? drawn | now : 0;
            }
        }
        // The undrawn pixels the rim reaches side by side lie outside (the
        // lips' outline runs corner to corner).
        thread_local std::vector<int> queue;
        queue.clear();
        const auto reach = [&](int i) {
            if (flags[static_cast<std::size_t>(i)] == 0) {
                flags[static_cast<std::size_t>(i)] = outside;
                queue.push_back(i);
            }
        };
        for (int x = 0; x < cols; ++x) {
            reach(index(0, x));
            reach(index(rows - 1, x));
        }
        for (int y = 0; y < rows; ++y) {
            reach(index(y, 0));
            reach(index(y, cols - 1));
        }
        for (std::size_t k = 0; k < queue.size(); ++k) {
            const int i = queue[k];
            reach(i - 1);
            reach(i + 1);
            reach(i - width);
            reach(i + width);
        }
    }

    [[nodiscard]] int index(int y, int x) const noexcept { return (y + 1) * width + x + 1; }
    [[nodiscard]] int column(int i) const noexcept { return i % width - 1; }
    [[nodiscard]] std::uint8_t& operator[](int i) noexcept { return flags[static_cast<std::size_t>(i)]; }
    [[nodiscard]] std::uint8_t operator[](int i) const noexcept { return flags[static_cast<std::size_t>(i)]; }

    // Whether a cell next to `i` (sides and corners) is one `accept` takes.
    template <typename accept_t>
    [[nodiscard]] bool beside(int i, const accept_t& accept) const
    {
        for (const int step : around) {
            if (accept(flags[static_cast<std::size_t>(i + step)])) {
                return true;
            }
        }
        return false;
    }

    // Marks with `mark` the cells of `cells` that the ones `seed` takes reach
    // from cell to cell (sides and corners) through cells of `cells` (those
    // carrying `member`); clears `mark` on `cells` first.
    template <typename seed_t>
    void spread(const std::vector<int>& cells, std::uint8_t member, std::uint8_t mark, const seed_t& seed)
    {
        m_queue.clear();
        for (const int i : cells) {
            (*this)[i] = static_cast<std::uint8_t>((*this)[i] & ~mark);
        }
        for (const int i : cells) {
            if (((*this)[i] & member) != 0 && seed(i)) {
                (*this)[i] = static_cast<std::uint8_t>((*this)[i] | mark);
                m_queue.push_back(i);
            }
        }
        for (std::size_t k = 0; k < m_queue.size(); ++k) {
            for (const int step : around) {
                const int j = m_queue[k] + step;
                std::uint8_t& f = (*this)[j];
                if ((f & member) != 0 && (f & mark) == 0) {
                    f = static_cast<std::uint8_t>(f | mark);
                    m_queue.push_back(j);
                }
            }
        }
    }

    int rows;
    int cols;
    int width;
    std::vector<std::uint8_t> flags;
    std::array<int, 8> around;

private:
    std::vector<int> m_queue;
};

// Chamfer distances as the library's 3 x 3 Euclidean mask measures them
// (0.955 a side, 1.3693 a corner), in thousandths of a pixel, times two:
// the lowest bit says which kind of seed is nearest (0 where a tie is). A
// seed cell starts at its kind (0 or 1), every other cell far. Two maps over
// the grid are measured together: along a row each cell waits for the one
// before it, and two such chains side by side keep the processor busy.
void chamfer(const part_grid& grid, std::vector<std::int32_t>& first, std::vector<std::int32_t>& second)
{
    constexpr std::int32_t side = 2 * 955;
    constexpr std::int32_t corner = 2 * 1369;
    const int w = grid.width;
    const auto from_row = [&](std::int32_t* v, const std::int32_t* from) {
        int x = 0;
#if defined(__SSE2__)
        // Four cells at a time (the smaller of two: where the first is
        // greater, the second).
        const auto smaller = [](__m128i p, __m128i q) {
            return _mm_xor_si128(p, _mm_and_si128(_mm_xor_si128(p, q), _mm_cmpgt_epi32(p, q)));
        };
        const auto at = [](const std::int32_t* c) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)); };
        for (; x + 4 <= grid.cols; x += 4) {
            const __m128i above = smaller(at(v + x), _mm_add_epi32(at(from + x), _mm_set1_epi32(side)));
            const __m128i corners = _mm_add_epi32(smaller(at(from + x - 1), at(from + x + 1)), _mm_set1_epi32(corner));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), smaller(above, corners));
        }
#endif
        for (; x < grid.cols; ++x) {
            v[x] = std::min(std::min(v[x], from[x] + side), std::min(from[x - 1], from[x + 1]) + corner);
        }
    };
    // Each pass takes the row it comes from first, then the pixel before.
    for (int y = 0; y < grid.rows; ++y) {
        std::int32_t* a = &first[static_cast<std::size_t>(grid.index(y, 0))];
        std::int32_t* b = &second[static_cast<std::size_t>(grid.index(y, 0))];
        from_row(a, a - w);
        from_row(b, b - w);
        // The cell before is kept at hand, not read back from memory.
        std::int32_t before_a = a[-1];
        std::int32_t before_b = b[-1];
        for (int x = 0; x < grid.cols; ++x) {
            a[x] = before_a = std::min(a[x], before_a + side);
            b[x] = before_b = std::min(b[x], before_b + side);
        }
    }
    for (int y = grid.rows - 1; y >= 0; --y) {
        std::int32_t* a = &first[static_cast<std::size_t>(grid.index(y, 0))];
        std::int32_t* b = &second[static_cast<std::size_t>(grid.index(y, 0))];
        from_row(a, a + w);
        from_row(b, b + w);
        std::int32_t before_a = a[grid.cols];
        std::int32_t before_b = b[grid.cols];
        for (int x = grid.cols - 1; x >= 0; --x) {
            a[x] = before_a = std::min(a[x], before_a + side);
            b[x] = before_b = std::min(b[x], before_b + side);
        }
    }
}

constexpr std::int32_t far = 1 << 28;

// A chamfer value in pixels.
float pixels_of(std::int32_t value)
{
    return static_cast<float>(value / 2) * 0.001f;
}

// Undoes a change: the pixel of cell `i` takes its value in `refined` back
// from `original`, and the cell is marked as it was.
void undo(part_grid& grid, int i, cv::Mat& refined, const cv::Mat& original)
{
    const int y = i / grid.width - 1;
    const int x = grid.column(i);
    refined.at<std::uint8_t>(y, x) = original.at<std::uint8_t>(y, x);
    std::uint8_t& f = grid[i];
    f = static_cast<std::uint8_t>((f & part_grid::drawn) != 0 ? (f | part_grid::now) & ~part_grid::left
                                                             : f & ~(part_grid::now | part_grid::joined));
}

// Growth into the opening (`joined` cells, in an unbroken run from the lips
// along a column, downwards from the upper lip or upwards from the lower
// one) reaches in each column no farther than the median of its own and its
// neighbouring columns' runs (`columns` in all); farther pixels are undone.
// `joined` lists the joined cells in order.
void limit_growth(
    part_grid& grid, const std::vector<int>& joined, int columns, cv::Mat& refined, const cv::Mat& original)
{
    using f = part_grid::flag;
    // Each joined cell's run is set before any cell reads it: the cell it
    // comes from is visited first in either direction.
    thread_local std::vector<std::int16_t> run;
    run.resize(grid.flags.size());
    std::vector<int> longest(static_cast<std::size_t>(grid.cols));
    std::vector<int> limit(static_cast<std::size_t>(grid.cols));
    std::vector<int> around(static_cast<std::size_t>(columns));
    for (const int step : {-grid.width, grid.width}) {
        // Downwards the cells come in order, upwards in reverse.
        const auto each = [&](const auto& visit) {
            if (step < 0) {
                std::for_each(joined.begin(), joined.end(), visit);
            } else {
                std::for_each(joined.rbegin(), joined.rend(), visit);
            }
        };
        std::fill(longest.begin(), longest.end(), 0);
        each([&](int i) {
            if ((grid[i] & f::joined) == 0) {
                return;
            }
            const int from = i + step;
            const auto r = static_cast<std::int16_t>((grid[from] & f::drawn) != 0 ? 1
                    : (grid[from] & f::joined) != 0 && run[static_cast<std::size_t>(from)] > 0
                    ? run[static_cast<std::size_t>(from)] + 1
                    : 0);
            run[static_cast<std::size_t>(i)] = r;
            auto& l = longest[static_cast<std::size_t>(grid.column(i))];
            l = std::max(l, static_cast<int>(r));
        });
        for (int x = 0; x < grid.cols; ++x) {
            for (int k = 0; k < columns; ++k) {
                around[static_cast<std::size_t>(k)]
                    = longest[static_cast<std::size_t>(std::clamp(x + k - columns / 2, 0, grid.cols - 1))];
            }
            const auto middle = around.begin() + static_cast<std::ptrdiff_t>(columns / 2);
            std::nth_element(around.begin(), middle, around.end());
            limit[static_cast<std::size_t>(x)] = std::min(longest[static_cast<std::size_t>(x)], *middle);
        }
        each([&](int i) {
            const int most = limit[static_cast<std::size_t>(grid.column(i))];
            if ((grid[i] & f::joined) != 0 && run[static_cast<std::size_t>(i)] > most) {
                undo(grid, i, refined, original);
            }
        });
    }
}

// A change that makes an island (a highlight on a lip taken for teeth, a
// shadow in the opening taken for lip) is undone: what joins the lips must
// reach them, what leaves them must reach the opening or the outside (sides
// and corners). What leaves them and reaches both the opening and the
// outside would open the mouth to the outside, which the lips always close:
// the fewer of its pixels, those beside the opening or those beside the
// outside, are undone (teeth under the lower lip's band reach the outside
// at the mouth's corners only, a moustache's top edge is long), then, where
// it still reaches both, the whole of it. `joined` and `left` list the
// changed cells.
void keep_connected(part_grid& grid, const std::vector<int>& joined, const std::vector<int>& left, cv::Mat& refined,
    const cv::Mat& original)
{
    using f = part_grid::flag;
    const auto kept_lips = [](std::uint8_t c) { return (c & (f::drawn | f::now)) == (f::drawn | f::now); };
    const auto kept_undrawn = [](std::uint8_t c) { return (c & (f::drawn | f::now)) == 0; };
    grid.spread(joined, f::joined, f::reached, [&](int i) { return grid.beside(i, kept_lips); });
    for (const int i : joined) {
        if ((grid[i] & (f::joined | f::reached)) == f::joined) {
            undo(grid, i, refined, original);
        }
    }
    grid.spread(left, f::left, f::reached, [&](int i) { return grid.beside(i, kept_undrawn); });
    for (const int i : left) {
        if ((grid[i] & (f::left | f::reached)) == f::left) {
            undo(grid, i, refined, original);
        }
    }
    // The opening: undrawn, enclosed, still undrawn.
    const auto open = [](std::uint8_t c) { return (c & (f::drawn | f::now | f::outside | f::rim)) == 0; };
    const auto out = [](std::uint8_t c) { return (c & (f::outside | f::rim)) != 0 && (c & f::now) == 0; };
    constexpr auto both = static_cast<std::uint8_t>(f::left | f::reached | f::also);
    const auto bridges = [&](int i) { return (grid[i] & both) == both; };
    // Only the cells that leave the lips are labelled.
    thread_local std::vector<int> part;
    thread_local std::vector<int> queue;
    part.resize(grid.flags.size());
    for (const int i : left) {
        part[static_cast<std::size_t>(i)] = -1;
    }
    for (const bool whole : {false, true}) {
        grid.spread(left, f::left, f::reached, [&](int i) { return grid.beside(i, open); });
        grid.spread(left, f::left, f::also, [&](int i) { return grid.beside(i, out); });
        if (whole) {
            for (const int i : left) {
                if (bridges(i)) {
                    undo(grid, i, refined, original);
                }
            }
            break;
        }
        // Each part that would open the mouth gets back the fewer of its
        // pixels: those beside the opening or those beside the outside.
        std::vector<std::array<int, 2>> counts;
        for (const int start : left) {
            if (!bridges(start) || part[static_cast<std::size_t>(start)] >= 0) {
                continue;
            }
            const int label = static_cast<int>(counts.size());
            counts.push_back({0, 0});
            queue.assign(1, start);
            part[static_cast<std::size_t>(start)] = label;
            for (std::size_t k = 0; k < queue.size(); ++k) {
                const int i = queue[k];
                counts.back()[0] += grid.beside(i, open) ? 1 : 0;
                counts.back()[1] += grid.beside(i, out) ? 1 : 0;
                for (const int step : grid.around) {
                    const int j = i + step;
                    if (bridges(j) && part[static_cast<std::size_t>(j)] < 0) {
                        part[static_cast<std::size_t>(j)] = label;
                        queue.push_back(j);
                    }
                }
            }
        }
        for (const int i : left) {
            const int label = part[static_cast<std::size_t>(i)];
            if (label < 0) {
                continue;
            }
            const auto& [by_opening, by_outside] = counts[static_cast<std::size_t>(label)];
            if (by_opening <= by_outside ? grid.beside(i, open) : grid.beside(i, out)) {
                undo(grid, i, refined, original);
            }
        }
    }
}

// Dark lips past the network's faint edge: the undrawn pixels outside the
// lips within `reach` of them that the network left at 0 and whose colours
// are sure they are lip (`value_of`, 0..255, at least `sure_lip`), reached
// from `sure` (pixels of the refined mask at `sure_lip` or more, on the
// skin's side) through such pixels, sides and corners, join the lips.
template <typename value_t>
void grow_towards_skin(part_grid& grid, const std::vector<std::int32_t>& away, float reach,
    const std::vector<int>& sure, std::vector<int>& joined, cv::Mat& refined, const cv::Mat& original,
    const value_t& value_of)
{
    using f = part_grid::flag;
    thread_local std::vector<int> queue;
    thread_local std::vector<int> seen;
    queue.assign(sure.begin(), sure.end());
    seen.clear();
    for (std::size_t k = 0; k < queue.size(); ++k) {
        for (const int step : grid.around) {
            const int j = queue[k] + step;
            const std::uint8_t cell = grid[j];
            if ((cell & (f::outside | f::now | f::reached)) != f::outside
                || pixels_of(away[static_cast<std::size_t>(j)]) > reach) {
                continue;
            }
            grid[j] = static_cast<std::uint8_t>(cell | f::reached);
            seen.push_back(j);
            const int y = j / grid.width - 1;
            const int x = grid.column(j);
            // The network's faint edge itself was weighed already.
            if (original.at<std::uint8_t>(y, x) != 0) {
                continue;
            }
            const int value = value_of(y, x);
            if (value >= sure_lip) {
                refined.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(value);
                grid[j] = static_cast<std::uint8_t>(grid[j] | f::now | f::joined);
                joined.push_back(j);
                queue.push_back(j);
            }
        }
    }
    for (const int i : seen) {
        grid[i] = static_cast<std::uint8_t>(grid[i] & ~f::reached);
    }
}

// The pixels the colour models are taken from: the lips less a pixel at
// their edges, the opening less a few pixels at its edges (a small opening
// fewer), a ring a few pixels outside the lips. At most about 400 pixels
// each: the pixels of a larger part evenly spread.
struct model_pixels {
    std::vector<int> lips;
    std::vector<int> opening;
    std::vector<int> skin;
};

model_pixels model_pixels_of(
    const part_grid& grid, const std::vector<std::int32_t>& away, const colour_refinement& options)
{
    constexpr std::size_t most = 400;
    using f = part_grid::flag;
    const auto reach = static_cast<float>(options.reach);
    const int w = grid.width;
    model_pixels out;
    std::vector<std::pair<float, int>> opening; // each pixel's distance from the lips
    for (int y = 0; y < grid.rows; ++y) {
        for (int x = 0; x < grid.cols; ++x) {
            const int i = grid.index(y, x);
            const int pixel = y * grid.cols + x;
            const float d = pixels_of(away[static_cast<std::size_t>(i)]);
            if ((grid[i] & f::drawn) != 0) {
                if ((grid[i - 1] & grid[i + 1] & grid[i - w] & grid[i + w] & f::drawn) != 0) {
                    out.lips.push_back(pixel);
                }
            } else if ((grid[i] & f::outside) == 0) {
                if (d > 1.0f) {
                    opening.emplace_back(d, pixel);
                }
            } else if (d > reach + 1.0f && d <= reach + skin_ring_end) {
                out.skin.push_back(pixel);
            }
        }
    }
    // The opening's pixels farthest from the lips that make up a model of
    // two parts; none where the opening is too thin for that (the line
    // where closed lips meet is lip).
    for (int radius = std::max(2, options.reach - 1); radius >= 2; --radius) {
        out.opening.clear();
        for (const auto& [distance, pixel] : opening) {
            if (distance > static_cast<float>(radius)) {
                out.opening.push_back(pixel);
            }
        }
        if (static_cast<int>(out.opening.size()) >= 2 * options.min_pixels) {
            break;
        }
    }
    if (static_cast<int>(out.opening.size()) < 2 * options.min_pixels) {
        out.opening.clear();
    }
    const auto thinned = [](std::vector<int>& pixels) {
        const std::size_t step = (pixels.size() + most - 1) / most;
        if (step > 1) {
            std::size_t kept = 0;
            for (std::size_t k = 0; k < pixels.size(); k += step) {
                pixels[kept++] = pixels[k];
            }
            pixels.resize(kept);
        }
    };
    thinned(out.lips);
    thinned(out.opening);
    thinned(out.skin);
    return out;
}

// Whether the mask's opening (its undrawn pixels that the outside does not
// reach) is where closed lips meet, not an open mouth: no teeth in it (bright,
// not reddish pixels, one in twenty or more), at most half as many pixels
// as the drawn lips, and half of them or more explained by the lips' colours
// in shade at least as well as by the skin's and better than a colour no
// model explains.
bool looks_closed(
    const part_grid& grid, const part_colours& part, const colour_models& lips, const colour_models& skin)
{
    using f = part_grid::flag;
    int drawn = 0;
    int bright = 0;
    thread_local std::vector<int> hole;
    hole.clear();
    for (int y = 0; y < grid.rows; ++y) {
        for (int x = 0; x < grid.cols; ++x) {
            const std::uint8_t cell = grid[grid.index(y, x)];
            if ((cell & f::drawn) != 0) {
                ++drawn;
                continue;
            }
            if ((cell & f::outside) != 0) {
                continue;
            }
            const int at = y * grid.cols + x;
            hole.push_back(at);
            bright += part.grey[static_cast<std::size_t>(at)] >= 140
                    && part.colours[static_cast<std::size_t>(at)][0] <= 0.2f
                ? 1
                : 0;
        }
    }
    const auto holes = static_cast<int>(hole.size());
    if (holes == 0 || 2 * holes > drawn || (bright >= 3 && 20 * bright >= holes)) {
        return false;
    }
    // Only then are the opening's colours weighed.
    int lip_like = 0;
    for (const int at : hole) {
        const cv::Vec3f& c = part.colours[static_cast<std::size_t>(at)];
        const float cost = lips.cost_in_shade(c);
        lip_like += cost <= outlier_cost && (skin.empty() || cost <= skin.cost(c)) ? 1 : 0;
    }
    return 2 * lip_like >= holes;
}

// Whether the pixel at `i` lies along a row or a column between two pixels
// within `blend_width` of it, one on either side, that `first(j)` and
// `second(j)` accept, their colours at least `least_apart` (RGB levels)
// apart, its own colour a mix of theirs: within `blend_tolerance` of the
// line between them, from `least` to `most` of the way from the second to
// the first. `colour(j)`: the RGB colour of the cell `j`'s pixel.
template <typename first_t, typename second_t, typename colour_t>
bool mixed_between(const part_grid& grid, int i, const first_t& first, const second_t& second,
    const colour_t& colour, float least_apart, float least, float most)
{
    const cv::Vec3f own = colour(i);
    for (const int step : {1, -1, grid.width, -grid.width}) {
        for (int to_first = 1; to_first <= blend_width; ++to_first) {
            const int one = i + to_first * step;
            if ((grid[one] & part_grid::rim) != 0) {
                break;
            }
            if (!first(one)) {
                continue;
            }
            for (int to_second = 1; to_second <= blend_width; ++to_second) {
                const int other = i - to_second * step;
                if ((grid[other] & part_grid::rim) != 0) {
                    break;
                }
                if (!second(other)) {
                    continue;
                }
                const cv::Vec3f from = colour(other);
                const cv::Vec3f along = colour(one) - from;
                const float length = along.dot(along);
                if (length < least_apart * least_apart) {
                    continue;
                }
                const float share = std::clamp((own - from).dot(along) / length, 0.0f, 1.0f);
                const cv::Vec3f off = own - (from + share * along);
                if (share >= least && share <= most && off.dot(off) <= blend_tolerance * blend_tolerance) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Whether the pixel at `i` is a dark lip's edge blurred into the skin, the
// teeth or the inside of the mouth beside it: along a row or a column,
// within `blend_width` pixels on one side a pixel the lips' colours explain
// and on the other one that the skin's or the opening's colours explain,
// each better than the other side's do, at least `least_apart` (RGB
// levels) apart, and the pixel's colour a mix of those two.
// `explained(j, lip)`: whether the lips' colours (lip) or the others
// (not lip) explain the cell `j`'s pixel; `colour(j)`: its RGB colour.
template <typename explained_t, typename colour_t>
bool blurred_lip_edge(
    const part_grid& grid, int i, const explained_t& explained, const colour_t& colour, float least_apart)
{
    return mixed_between(
        grid, i, [&](int j) { return explained(j, true); }, [&](int j) { return explained(j, false); }, colour,
        least_apart, least_lip_in_blend, 1.0f);
}

// refine_by_colour on the part of the picture round the lips.
void refine_part(const cv::Mat& rgb, cv::Mat mask, const colour_refinement& options)
{
    using f = part_grid::flag;
    part_grid grid(mask);
    // From the undrawn pixels to the lips; from the lips to the undrawn
    // pixels, the lowest bit set where the nearest lies outside the lips.
    // Kept from step to step, as the colours are: only their size changes.
    thread_local std::vector<std::int32_t> away;
    thread_local std::vector<std::int32_t> nearest;
    thread_local part_colours part;
    away.resize(grid.flags.size());
    nearest.resize(grid.flags.size());
    for (std::size_t i = 0; i < away.size(); ++i) {
        const std::uint8_t c = grid.flags[i];
        away[i] = (c & f::drawn) != 0 ? 0 : far;
        nearest[i] = (c & (f::drawn | f::rim)) != 0 ? far : (c & f::outside) != 0 ? 1 : 0;
    }
    chamfer(grid, away, nearest);
    const model_pixels pixels = model_pixels_of(grid, away, options);

    // Nothing reads the colours of pixels outside the lips farther from
    // them than the skin ring.
    const float ring = static_cast<float>(options.reach) + skin_ring_end;
    colours_of(
        rgb,
        [&](int y, int x) {
            const int i = grid.index(y, x);
            return (grid[i] & f::outside) == 0 || pixels_of(away[static_cast<std::size_t>(i)]) <= ring;
        },
        part);
    const double noise = options.colour_noise;
    const int min_pixels = options.min_pixels;
    colour_models lip_model = robust_models_of(part, pixels.lips, noise, min_pixels);
    colour_models opening_model = models_of(part, pixels.opening, noise, true, min_pixels);
    colour_models skin_model = models_of(part, pixels.skin, noise, true, min_pixels);
    if (lip_model.empty()) {
        return;
    }
    // The pixels each model is taken from hold what the mask got wrong
    // (teeth under a lip drawn too far, a lip's lowest rows left to the
    // opening): each model is taken again from its pixels that it explains
    // better than the other side does.
    const auto again = [](colour_models& model, colour_models retaken) {
        if (!retaken.empty()) {
            model = std::move(retaken);
        }
    };
    const std::vector<int> lips_kept = explained_by(part, pixels.lips, lip_model, opening_model);
    const std::vector<int> opening_kept = explained_by(part, pixels.opening, opening_model, lip_model);
    const std::vector<int> skin_kept = explained_by(part, pixels.skin, skin_model, lip_model);
    again(lip_model, robust_models_of(part, lips_kept, noise, min_pixels));
    // Where the lips' colours lie clearly apart from the skin's (dark lips),
    // the skin that the network's ring runs over at the mouth's sides is
    // taken out of the lips' colours as well; lips near the skin's colours
    // keep theirs (their pixels that the skin explains better are lip too).
    if (!skin_model.empty() && skin_model.distance(lip_model.parts.front().mean) > maybe_apart_from_skin) {
        colour_models own = robust_models_of(
            part, explained_by(part, lips_kept, lip_model, skin_model), noise, min_pixels);
        if (!own.empty() && skin_model.distance(own.parts.front().mean) > apart_from_skin) {
            lip_model = std::move(own);
        }
    }
    if (!skin_model.empty()) {
        again(skin_model, models_of(part, skin_kept, noise, true, min_pixels));
    }
    // Dark lips: the lips' colours clearly apart from the skin's. Several
    // rules below hold for them alone.
    const bool dark_lips = !skin_model.empty() && skin_model.distance(lip_model.parts.front().mean) > apart_from_skin;
    const auto pixel_of = [&](int i) { return (i / grid.width - 1) * mask.cols + grid.column(i); };
    const auto colour_of = [&](int i) { return cv::Vec3f(rgb.at<cv::Vec3b>(i / grid.width - 1, grid.column(i))); };
    const auto opening_blend = [&](int i, const auto& end) {
        return mixed_between(grid, i, end, end, colour_of, teeth_and_inside_apart, least_share_in_opening_blend,
            1.0f - least_share_in_opening_blend);
    };
    if (!opening_model.empty()) {
        // Beside dark lips the opening's colours leave out the blurred rows
        // between its teeth and its inside, which would spread its dark
        // colours over the lips'.
        std::vector<int> kept;
        if (dark_lips) {
            kept.reserve(opening_kept.size());
            for (const int at : opening_kept) {
                if (!opening_blend(grid.index(at / mask.cols, at % mask.cols), [](int) { return true; })) {
                    kept.push_back(at);
                }
            }
        }
        again(opening_model, models_of(part, dark_lips ? kept : opening_kept, noise, true, min_pixels));
    }
    // Dark closed lips taken for an open mouth: the opening's colours are
    // the lips' own, and its pixels are weighed against the skin instead.
    const bool closed = looks_closed(grid, part, lip_model, skin_model);
    if (closed) {
        opening_model = {};
    }

    // The mask's own value as a prior, weighted, by byte: where the opening
    // lies nearer, and where the skin does.
    const float floor = std::clamp(options.prior_floor, 1e-4f, 0.5f);
    std::array<std::array<float, 256>, 2> priors{};
    for (std::size_t v = 0; v < 256; ++v) {
        const float p = std::clamp(static_cast<float>(v) / 255.0f, floor, 1.0f - floor);
        const float log_odds = std::log(p / (1.0f - p));
        priors[0][v] = options.opening_prior_weight * log_odds;
        priors[1][v] = options.prior_weight * log_odds;
    }
    const auto reach = static_cast<float>(options.reach);
    std::vector<int> joined;
    std::vector<int> left;
    thread_local std::vector<int> sure_towards_skin;
    sure_towards_skin.clear();
    const auto explained = [&](int i, bool as_lip) {
        const cv::Vec3f& c = part.colours[static_cast<std::size_t>(pixel_of(i))];
        const float lip_cost = lip_model.cost(c);
        float other = skin_model.empty() ? std::numeric_limits<float>::infinity() : skin_model.cost(c);
        if (!opening_model.empty()) {
            other = std::min(other, opening_model.cost(c));
        }
        return as_lip ? lip_cost < outlier_cost && lip_cost < other : other <= outlier_cost && other < lip_cost;
    };
    thread_local std::vector<std::uint8_t> refined_bytes;
    refined_bytes.resize(mask.total());
    cv::Mat refined(mask.rows, mask.cols, CV_8UC1, refined_bytes.data());
    mask.copyTo(refined);
    for (int y = 0; y < mask.rows; ++y) {
        const auto* m = mask.ptr<std::uint8_t>(y);
        auto* r = refined.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) {
            const int i = grid.index(y, x);
            const auto at = static_cast<std::size_t>(i);
            const bool drawn = (grid[i] & f::drawn) != 0;
            const bool outside = (grid[i] & f::outside) != 0;
            if (!drawn && (pixels_of(away[at]) > reach || (outside && m[x] == 0))) {
                continue;
            }
            const bool by_skin = drawn ? (nearest[at] & 1) != 0 : outside;
            const colour_models& other = by_skin || closed ? skin_model : opening_model;
            if (other.empty()) {
                continue;
            }
            const cv::Vec3f& c = part.colours[static_cast<std::size_t>(y * mask.cols + x)];
            // Where the skin lies nearer, the teeth's colours count too: a
            // ring drawn past the lower teeth of a wide open mouth (its lower
            // lip missed) has teeth on its skin side. The dark inside of the
            // mouth lies on no ring's skin side, and would take a dark lip's
            // shaded part for it.
            float not_lip = other.cost(c);
            if (by_skin && !opening_model.empty()) {
                not_lip = std::min(not_lip, opening_model.parts.back().cost(c));
            }
            float lip_cost = closed ? lip_model.cost_in_shade(c) : lip_model.cost(c);
            // Dark open lips on the opening's side: their own rules below.
            const bool dark_by_opening = dark_lips && !closed && !by_skin;
            if (dark_by_opening) {
                lip_cost = std::min(lip_cost, lip_model.cost_in_shade(c, 0.0f, underside_shade));
            }
            // On the opening's side a colour that neither the lips' colours
            // nor the opening's explain as it is may be a lip's shaded or lit
            // part (a dark lip's corner, the lowest rows of a thin upper lip,
            // a lower lip's lit rows): it is weighed at each model's
            // brightness, the lips' colours against the opening's and the
            // skin's (a moustache is the skin's colour in shade), and taken
            // for lip only where the lips' colours clearly win.
            if (!closed && !by_skin && std::min(not_lip, lip_cost) > outlier_cost) {
                const float lip_in_shade = lip_model.cost_in_shade(c, brightest_light);
                float other_in_shade = std::min(outlier_cost, other.cost_in_shade(c, brightest_light));
                if (!skin_model.empty()) {
                    other_in_shade = std::min(other_in_shade, skin_model.cost_in_shade(c, brightest_light));
                }
                if (lip_in_shade + shade_margin < other_in_shade) {
                    lip_cost = lip_in_shade;
                    not_lip = other_in_shade;
                }
            }
            float z = std::min(not_lip, outlier_cost) - lip_cost + priors[by_skin ? 1 : 0][m[x]];
            // Beside dark lips a mix of the opening's own colours (the
            // blurred rows between its teeth and its inside) is not lip.
            if (dark_by_opening && z > 0.0f && opening_blend(i, [&](int j) { return explained(j, false); })) {
                z = -50.0f;
            }
            // A dark lip's edge blurred into what lies beside it is a colour
            // no model explains, or beside the teeth one that only the
            // teeth's colours explain, at their edge: it is lip (its lit top
            // row beside the teeth, its rim against the skin), or a ring of
            // the lips' own colour is left round the effect's.
            const bool no_model = not_lip > outlier_cost;
            if (dark_lips && !closed && lip_cost > outlier_cost && (no_model || !by_skin)
                && blurred_lip_edge(grid, i, explained, colour_of, no_model ? 1.0f : blend_apart_where_explained)) {
                z = 50.0f;
            }
            if (dark_by_opening) {
                z *= odds_beside_opening;
            }
            const float lip = 1.0f / (1.0f + std::exp(-std::clamp(z, -50.0f, 50.0f)));
            const auto value = static_cast<int>(255.0f * lip + 0.5f);
            // Towards the skin the mask grows no farther than the network's
            // faint edge: what it did not draw at all stays undrawn (but for
            // dark lips, grow_towards_skin). A drawn
            // pixel keeps the mask's strength where the colours take it for
            // lip at even odds or better, and loses it in step with their
            // doubt below that (a lip whose colour is hardly told from the
            // skin's, as on a grey picture, keeps the network's strength);
            // where they are sure of it (the network's ring fading over a
            // dark lip's outer rows) it takes their strength. On the
            // opening's side a drawn pixel the colours keep as lip keeps the
            // mask's strength.
            // Between dark closed lips (the mask's opening weighed against the
            // skin) a drawn pixel that no model explains keeps the mask's
            // value, as where an opening too thin for a model keeps it: the
            // lips' darkest line where they meet is lip, not skin.
            if (closed && drawn && !by_skin && std::min(not_lip, lip_cost) > outlier_cost) {
                r[x] = m[x];
            } else if (by_skin) {
                const int kept = (m[x] * std::min(255, 2 * value) + 127) / 255;
                r[x] = static_cast<std::uint8_t>(drawn ? (value >= sure_lip ? std::max(value, kept) : kept)
                        : value >= 128                 ? value
                                                       : std::min<int>(value, m[x]));
            } else {
                r[x] = static_cast<std::uint8_t>(value >= 128 && m[x] >= 128 ? std::max<int>(value, m[x]) : value);
            }
            if (dark_lips && by_skin && r[x] >= sure_lip) {
                sure_towards_skin.push_back(i);
            }
            if ((r[x] >= 128) != drawn) {
                grid[i] = static_cast<std::uint8_t>(
                    drawn ? (grid[i] & ~f::now) | f::left : grid[i] | f::now | f::joined);
                (drawn ? left : joined).push_back(i);
            }
        }
    }
    if (options.growth_columns > 1) {
        limit_growth(grid, joined, options.growth_columns, refined, mask);
    }
    if (dark_lips) {
        grow_towards_skin(grid, away, reach, sure_towards_skin, joined, refined, mask, [&](int y, int x) {
            const cv::Vec3f& c = part.colours[static_cast<std::size_t>(y * mask.cols + x)];
            float not_lip = skin_model.cost(c);
            if (!opening_model.empty()) {
                not_lip = std::min(not_lip, opening_model.parts.back().cost(c));
            }
            const float lip_cost = closed ? lip_model.cost_in_shade(c) : lip_model.cost(c);
            const float z = std::min(not_lip, outlier_cost) - lip_cost + priors[1][0];
            return static_cast<int>(255.0f / (1.0f + std::exp(-std::clamp(z, -50.0f, 50.0f))) + 0.5f);
        });
    }
    keep_connected(grid, joined, left, refined, mask);
    refined.copyTo(mask);
}

} // namespace

void refine_by_colour(const cv::Mat& rgb, cv::Mat& mask, const colour_refinement& options)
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
    refine_part(rgb(part), mask(part), options);
}

} // namespace zyk::algorithms::lips
