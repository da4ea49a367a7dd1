#include <zyk/recognizer/internal/algorithms/lip_colours/pixel_weights.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zyk::algorithms::lips {

namespace {

// How much brighter than the lips' mean colour a lip's lit rows may be (log
// brightness): a lower lip catches the light.
constexpr float brightest_light = 1.0f;

// How much darker than the lips' mean colour (log brightness) a dark lip's
// underside and corners beside an open mouth are weighed as the lips'
// colour in shade: darker than most of the lips' pixels, they are otherwise
// taken for the mouth's dark inside, which lies deeper in shade.
constexpr float underside_shade = -0.35f;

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

// Between the lips, a lip's edge blurred into the teeth is taken for lip
// where the lip's colour and the teeth's lie at least this far apart (RGB
// levels): a dark lip's, which left bare rings the effect's colour with the
// lips' own. Beside paler lips such a mix is taken for a tooth.
constexpr float teeth_apart_from_dark_lips = 200.0f;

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

// Between the lips, the teeth: at least this much brighter than the lips'
// mean colour (log brightness; teeth in shade at the mouth's sides lie
// little above pale lips, and a tooth a crop pixel wide is mixed with
// them), their red and blue within `teeth_tint` of their green (log
// ratios; a highlight on a lip keeps some of its colour). The dark inside
// of the mouth lies darker than a lip's shade reaches (`deepest_shade`): a
// dimmer line where the lips meet, or a lip's shaded half, is lip.
constexpr float teeth_brighter = 0.05f;
constexpr float teeth_tint = 0.25f;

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
// reach) is where closed lips meet, not an open mouth: there is an opening,
// and the lips network's contours say the mouth is closed; where they say
// nothing, the colours: no teeth in it (bright, not reddish pixels, one in
// twenty or more), at most half as many pixels as the drawn lips, and half
// of them or more explained by the lips' colours in shade at least as well
// as by the skin's and better than a colour no model explains.
bool looks_closed(const part_grid& grid, const part_colours& part, const colour_models& lips,
    const colour_models& skin, mouth_state mouth, std::vector<int>& hole)
{
    if (mouth == mouth_state::open) {
        return false;
    }
    using f = part_grid::flag;
    int drawn = 0;
    int bright = 0;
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
    if (holes > 0 && mouth == mouth_state::closed) {
        return true;
    }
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

// Beside dark lips, whether cell `i`'s pixel mixes the opening's own colours
// (the blurred rows between its teeth and its inside), between two pixels
// that `end` accepts.
template <typename end_t>
bool opening_blend(const part_grid& grid, int i, const end_t& end, const cv::Mat& rgb)
{
    const auto colour = [&](int j) { return cv::Vec3f(rgb.at<cv::Vec3b>(j / grid.width - 1, grid.column(j))); };
    return mixed_between(grid, i, end, end, colour, teeth_and_inside_apart, least_share_in_opening_blend,
        1.0f - least_share_in_opening_blend);
}

} // namespace

lip_models fit_models(const cv::Mat& rgb, const part_grid& grid, const part_colours& part,
    const std::vector<std::int32_t>& away, const colour_refinement& options, mouth_state mouth,
    std::vector<int>& hole)
{
    const model_pixels pixels = model_pixels_of(grid, away, options);
    const double noise = options.colour_noise;
    const int min_pixels = options.min_pixels;
    lip_models m;
    colour_models& lip_model = m.lips;
    colour_models& opening_model = m.opening;
    colour_models& skin_model = m.skin;
    lip_model = robust_models_of(part, pixels.lips, noise, min_pixels);
    opening_model = models_of(part, pixels.opening, noise, true, min_pixels);
    skin_model = models_of(part, pixels.skin, noise, true, min_pixels);
    if (lip_model.empty()) {
        return m;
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
    m.dark_lips = !skin_model.empty() && skin_model.distance(lip_model.parts.front().mean) > apart_from_skin;
    if (!opening_model.empty()) {
        // Beside dark lips the opening's colours leave out the blurred rows
        // between its teeth and its inside, which would spread its dark
        // colours over the lips'.
        std::vector<int> kept;
        if (m.dark_lips) {
            kept.reserve(opening_kept.size());
            for (const int at : opening_kept) {
                if (!opening_blend(grid, grid.index(at / grid.cols, at % grid.cols), [](int) { return true; }, rgb)) {
                    kept.push_back(at);
                }
            }
        }
        again(opening_model, models_of(part, m.dark_lips ? kept : opening_kept, noise, true, min_pixels));
    }
    m.closed = looks_closed(grid, part, lip_model, skin_model, mouth, hole);
    if (m.closed) {
        opening_model = {};
    }
    return m;
}

pixel_weigher::pixel_weigher(const cv::Mat& rgb, const part_grid& grid, const part_colours& part,
    const lip_models& models, const colour_refinement& options)
    : m_rgb(rgb)
    , m_grid(grid)
    , m_part(part)
    , m_models(models)
{
    const float floor = std::clamp(options.prior_floor, 1e-4f, 0.5f);
    for (std::size_t v = 0; v < 256; ++v) {
        const float p = std::clamp(static_cast<float>(v) / 255.0f, floor, 1.0f - floor);
        const float log_odds = std::log(p / (1.0f - p));
        m_priors[0][v] = options.opening_prior_weight * log_odds;
        m_priors[1][v] = options.prior_weight * log_odds;
    }
}

bool pixel_weigher::looks_like_no_lip(int i) const
{
    const cv::Vec3f& c = colour_of(i);
    const float brighter = c[2] - m_models.lips.parts.front().mean[2];
    if (brighter >= teeth_brighter) {
        return std::abs(c[0]) <= teeth_tint && std::abs(c[1]) <= teeth_tint;
    }
    return brighter < deepest_shade && m_models.lips.cost_in_shade(c) > outlier_cost;
}

bool pixel_weigher::lip_edge_by_teeth(int i, const std::vector<std::uint8_t>& teeth) const
{
    return mixed_between(
        m_grid, i, [&](int j) { return explained(j, true); },
        [&](int j) { return teeth[static_cast<std::size_t>(j)] != 0; }, [&](int j) { return rgb_of(j); },
        teeth_apart_from_dark_lips, least_lip_in_blend, 1.0f);
}

cv::Vec3f pixel_weigher::rgb_of(int i) const
{
    return cv::Vec3f(m_rgb.at<cv::Vec3b>(i / m_grid.width - 1, m_grid.column(i)));
}

const cv::Vec3f& pixel_weigher::colour_of(int i) const
{
    return m_part.colours[static_cast<std::size_t>((i / m_grid.width - 1) * m_grid.cols + m_grid.column(i))];
}

bool pixel_weigher::explained(int i, bool as_lip) const
{
    const cv::Vec3f& c = colour_of(i);
    const float lip_cost = m_models.lips.cost(c);
    float other = m_models.skin.empty() ? std::numeric_limits<float>::infinity() : m_models.skin.cost(c);
    if (!m_models.opening.empty()) {
        other = std::min(other, m_models.opening.cost(c));
    }
    return as_lip ? lip_cost < outlier_cost && lip_cost < other : other <= outlier_cost && other < lip_cost;
}

std::optional<pixel_weight> pixel_weigher::weigh(int i, bool by_skin, std::uint8_t mask_value,
    bool blurred_edges) const
{
    const colour_models& lip_model = m_models.lips;
    const colour_models& opening_model = m_models.opening;
    const colour_models& skin_model = m_models.skin;
    const bool closed = m_models.closed;
    const bool dark_lips = m_models.dark_lips;
    const colour_models& other = by_skin || closed ? skin_model : opening_model;
    if (other.empty()) {
        return std::nullopt;
    }
    const cv::Vec3f& c = colour_of(i);
    // Where the skin lies nearer, the teeth's colours count too: a ring
    // drawn past the lower teeth of a wide open mouth (its lower lip missed)
    // has teeth on its skin side. The dark inside of the mouth lies on no
    // ring's skin side, and would take a dark lip's shaded part for it.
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
    // On the opening's side a colour that neither the lips' colours nor the
    // opening's explain as it is may be a lip's shaded or lit part (a dark
    // lip's corner, the lowest rows of a thin upper lip, a lower lip's lit
    // rows): it is weighed at each model's brightness, the lips' colours
    // against the opening's and the skin's (a moustache is the skin's colour
    // in shade), and taken for lip only where the lips' colours clearly win.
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
    float z = std::min(not_lip, outlier_cost) - lip_cost + m_priors[by_skin ? 1 : 0][mask_value];
    const auto explained_as = [&](int j, bool as_lip) { return explained(j, as_lip); };
    const auto rgb = [&](int j) { return rgb_of(j); };
    // Beside dark lips a mix of the opening's own colours (the blurred rows
    // between its teeth and its inside) is not lip.
    if (dark_by_opening && z > 0.0f
        && opening_blend(m_grid, i, [&](int j) { return explained(j, false); }, m_rgb)) {
        z = -50.0f;
    }
    // A dark lip's edge blurred into what lies beside it is a colour no
    // model explains, or beside the teeth one that only the teeth's colours
    // explain, at their edge: it is lip (its lit top row beside the teeth,
    // its rim against the skin), or a ring of the lips' own colour is left
    // round the effect's.
    const bool no_model = not_lip > outlier_cost;
    if (blurred_edges && dark_lips && !closed && lip_cost > outlier_cost && (no_model || !by_skin)
        && blurred_lip_edge(m_grid, i, explained_as, rgb, no_model ? 1.0f : blend_apart_where_explained)) {
        z = 50.0f;
    }
    if (dark_by_opening) {
        z *= odds_beside_opening;
    }
    const float lip = 1.0f / (1.0f + std::exp(-std::clamp(z, -50.0f, 50.0f)));
    return pixel_weight{static_cast<int>(255.0f * lip + 0.5f)};
}

} // namespace zyk::algorithms::lips
