#pragma once

// What the colours say of each pixel of a lips mask: the colour models of
// the lips, of the mouth's opening and of the skin round them, taken from the
// mask's parts, and the one weighing of a pixel against them
// (lip_colours.hpp; why each rule is there: docs/architecture.md, "Colours
// that settle the lips mask").

#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>
#include <zyk/recognizer/internal/algorithms/lip_colours/colour_models.hpp>
#include <zyk/recognizer/internal/algorithms/lip_colours/mask_grid.hpp>

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zyk::algorithms::lips {

// The skin's colours are taken from the undrawn pixels outside the lips
// between 1 and this many pixels past `reach` from them; nothing farther
// out is read.
constexpr float skin_ring_end = 4.0f;

// The colour models of one mask's parts, and what they tell of the mouth.
struct lip_models {
    colour_models lips;
    colour_models opening;
    colour_models skin;
    // Dark lips: the lips' colours clearly apart from the skin's. Several
    // rules hold for them alone.
    bool dark_lips = false;
    // Closed lips the mask takes for an open mouth (the lips network's
    // contours say so, or the opening's colours are the lips' own): the
    // opening has no model, and its pixels are weighed against the skin
    // instead.
    bool closed = false;
};

// The models of the mask on `grid` from the colours `part` holds of its
// pixels (`away`: each cell's distance from the lips), the mouth open or
// closed as `mouth` says (unknown: as the colours tell). No lips model when
// the lips have too few pixels. `hole`: a buffer of the caller's.
lip_models fit_models(const cv::Mat& rgb, const part_grid& grid, const part_colours& part,
    const std::vector<std::int32_t>& away, const colour_refinement& options, mouth_state mouth,
    std::vector<int>& hole);

// A pixel weighed by the colours.
struct pixel_weight {
    // 0..255: how sure the colours and the mask's value are that it is lip.
    int value = 0;
};

// Weighs the pixels of one mask by its models.
class pixel_weigher {
public:
    pixel_weigher(const cv::Mat& rgb, const part_grid& grid, const part_colours& part, const lip_models& models,
        const colour_refinement& options);

    // Whether the lips' colours (`as_lip`), or the skin's and the opening's,
    // explain cell `i`'s pixel better than the others do and better than a
    // colour no model explains.
    [[nodiscard]] bool explained(int i, bool as_lip) const;

    // Cell `i`'s pixel weighed against the side nearer to it (the skin's or
    // the opening's), with the mask's value there as a prior. With
    // `blurred_edges` a dark lip's edge blurred into what lies beside it is
    // lip; past the network's faint edge it is not taken so, as growth there
    // needs colours sure of themselves, and a blurred rim taken for lip
    // would carry it on into the skin. None where that side has no model.
    [[nodiscard]] std::optional<pixel_weight> weigh(int i, bool by_skin, std::uint8_t mask_value,
        bool blurred_edges) const;

    // Whether cell `i`'s pixel, between the lips, looks like no lip: a tooth
    // (brighter than the lips, hardly coloured beside them) or the dark
    // inside of the mouth (darker than a lip's shade reaches, and not the
    // lips' colour in shade).
    [[nodiscard]] bool looks_like_no_lip(int i) const;

    // Whether cell `i`'s pixel is a lip's edge blurred into the teeth: along
    // a row or a column, within `blend_width` pixels, on one side a pixel the
    // lips' colours explain and on the other one that `teeth` marks (by
    // cell), their colours clearly apart, its own colour a mix of theirs
    // with some lip in it.
    [[nodiscard]] bool lip_edge_by_teeth(int i, const std::vector<std::uint8_t>& teeth) const;

private:
    [[nodiscard]] cv::Vec3f rgb_of(int i) const;
    [[nodiscard]] const cv::Vec3f& colour_of(int i) const;

    const cv::Mat& m_rgb;
    const part_grid& m_grid;
    const part_colours& m_part;
    const lip_models& m_models;
    // The mask's own value as a prior, weighted, by byte: where the opening
    // lies nearer [0], and where the skin does [1].
    std::array<std::array<float, 256>, 2> m_priors{};
};

} // namespace zyk::algorithms::lips
