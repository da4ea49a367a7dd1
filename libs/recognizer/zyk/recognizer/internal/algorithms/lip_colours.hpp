#pragma once

// A lips mask settled by the colours of the picture under it.
//
// A mask drawn from a network's lip contours can lie a few pixels off the
// lips: a thin upper lip loses its lowest rows to the mouth's opening, the
// skin or a moustache above it is taken for lip, and on a wide open mouth
// the inner contours run over the teeth (their top edge, the side teeth at
// the mouth's corners, the lower teeth). The colours tell where the lips
// end. Colours are taken as two log ratios (red and blue to green) and the
// log of the brightness, so that a face's light and skin tone shift them
// all alike. Three colour models are taken from the picture under the
// mask: the lips (the mask's own pixels less a pixel at its edges, started
// from their median colour and keeping the pixels near it, less those that
// the opening explains better), the opening (the holes in the mask, less a
// few pixels at their edges: bright teeth and the dark inside, one model
// each) and the skin (a ring a few pixels outside the mask, its darker and
// brighter pixels apart: skin and a moustache). A colour far from every
// model counts as not lips.
//
// Every drawn pixel, and every undrawn one within `reach` pixels of the
// lips, is weighed again: how much better the lips' colours explain it
// than those of the opening or the skin (whichever lies nearer; on the
// skin's side the opening's colours count too, for a band drawn over the
// lower teeth), plus the mask's own value as a prior. Towards the skin the
// mask grows no farther than the network's faint edge, and a drawn pixel
// loses strength only in step with the colours' doubt that it is lip; on
// the opening's side a drawn pixel the colours keep as lip keeps the mask's
// strength. What grows into the opening reaches in each column no farther
// than in most of its neighbouring columns (a lip-coloured gap between two
// teeth draws no spike). A change that makes an island is undone, and so is
// as little of one that opens the mouth's opening to the outside as closes
// it again (the lips always close it).

#include <opencv2/core/mat.hpp>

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

// Refines `mask` (8-bit, one channel, 0..255, over the same pixels as
// `rgb`, 8-bit RGB) in place. A mask of another size or type, or one without
// a pixel of 128 or more, is left as it is.
void refine_by_colour(const cv::Mat& rgb, cv::Mat& mask, const colour_refinement& options = {});

} // namespace zyk::algorithms::lips
