#pragma once

// A lips mask settled by the colours of the picture under it. Colour models
// of the lips, of the mouth's opening and of the skin round the mask are
// taken from the picture; every drawn pixel, and every undrawn one near the
// lips, is weighed again by which model explains it best, with the mask's
// own value as a prior. Towards the skin the mask grows no farther than
// the network's faint edge (dark lips a little farther, where the colours
// are sure); into the opening it grows, but makes no island and never opens
// the mouth to the outside. The rules and why each is there:
// docs/architecture.md, "Colours that settle the lips mask".

#include <opencv2/core/mat.hpp>

#include <cstdint>

namespace zyk::algorithms::lips {

struct colour_refinement {
    // How far from the lips undrawn pixels are weighed again, in pixels.
    int reach = 6;
    // The weight of the mask's own value (its log odds) beside the colours
    // where the skin lies nearer, and where the opening does (the network's
    // inner contours are the least sure).
    float prior_weight = 0.5f;
    float opening_prior_weight = 0.15f;
    // The mask's value is taken within [prior_floor, 1 - prior_floor].
    float prior_floor = 0.02f;
    // Added to each colour variance: the picture's noise.
    double colour_noise = 4e-4;
    // A colour model needs at least this many pixels.
    int min_pixels = 10;
    // Growth into the opening is compared across this many columns (1: not
    // compared).
    int growth_columns = 5;
};

// Whether the mouth under the mask is open, as the lips network's own
// contours tell it; unknown leaves it to the colours, which take the mask's
// opening for closed lips only where it holds no teeth, is smaller than half
// the lips and is mostly the lips' own colour in shade.
enum class mouth_state : std::uint8_t { unknown, open, closed };

// Refines `mask` (8-bit, one channel, 0..255, over the same pixels as
// `rgb`, 8-bit RGB) in place. A mask of another size or type, or one without
// a pixel of 128 or more, is left as it is. On a closed mouth the mask's
// opening is where the lips meet: its pixels are weighed as lips against the
// skin, the lips' colours taken in shade.
void refine_by_colour(const cv::Mat& rgb, cv::Mat& mask, const colour_refinement& options = {},
    mouth_state mouth = mouth_state::unknown);

} // namespace zyk::algorithms::lips
