#pragma once

// The edges of a lips mask settled by the colours of the picture under it.
//
// A mask drawn from a network's lip contours can lie a pixel or two off the
// lips: a thin upper lip then loses its lowest rows to the mouth's opening,
// and the skin above it is taken for lip. The colours tell where the lips
// end. Three colour models are taken from the picture under the mask: the
// lips (the mask's own pixels, less a pixel at its edges), the opening (the
// holes in the mask, less a few pixels at their edges) and the skin (a ring
// a few pixels outside the mask). Every pixel within `reach` pixels of the
// mask's edge, inside or outside, is weighed again: how much better the
// lips' colours explain it than those of the opening or the skin (whichever
// lies nearer), plus the mask's own value as a prior. Pixels farther from
// the edge keep their value; so does a pixel whose other side has too few
// pixels to give a colour model (a closed mouth has no opening).

#include <opencv2/core/mat.hpp>

namespace zyk::algorithms::lips {

struct colour_refinement {
    // How far from the mask's edge pixels are weighed again, in pixels.
    int reach = 6;
    // The weight of the mask's own value (its log odds) beside the colours.
    float prior_weight = 0.5f;
    // The mask's value is taken within [prior_floor, 1 - prior_floor].
    float prior_floor = 0.02f;
    // Added to each colour variance (colours in 0..1): the picture's noise.
    double colour_noise = 4e-4;
    // A colour model needs at least this many pixels.
    int min_pixels = 10;
};

// Refines `mask` (8-bit, one channel, 0..255, over the same pixels as
// `rgb`, 8-bit RGB) in place. A mask of another size or type, or one without
// a pixel of 128 or more, is left as it is.
void refine_by_colour(const cv::Mat& rgb, cv::Mat& mask, const colour_refinement& options = {});

} // namespace zyk::algorithms::lips
