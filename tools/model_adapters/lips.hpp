#pragma once

// The lips segmentation contract: a 128 x 128 crop round the mouth in, as
// red, green, blue in 0..255 and the previous output's lips channel as a
// fourth channel; two planes out, lips and not lips. No public network has
// this form: this is a colour rule written as a graph, not a learned model.
//
// A pixel counts as lips the further its colour leans from green towards
// magenta, as long as it is warm: lips are pink, with about as much blue as
// green, where skin has clearly less blue than green; blue and purple have
// the lean too but not the warmth. With
//     lean = (R - 2G + B) / (R + G + B + darkness),
//     warmth = (R - B) / (R + G + B + darkness),
// where `darkness` keeps the noise of near-black pixels (hair, collars,
// shadows) from counting, the lips channel is
//     logistic(steepness x (lean - threshold) - drop)
//         x logistic(steepness x (warmth - warmth_threshold))
// and the second channel its complement. The crop is centred on the mouth,
// so the rule keeps to a window round the centre: outside the ellipse of
// half-axes window_x, window_y the logit of the lean drops by
//     drop = window_drop x (r^2 - 1), r^2 = (dx / window_x)^2 + (dy / window_y)^2.
// The fourth input channel is accepted and not read.

#include <cstdint>
#include <vector>

namespace zyk::model_adapters::lips {

inline constexpr int side = 128;
inline constexpr float steepness = 80.0F;
inline constexpr float threshold = 0.045F;
inline constexpr float warmth_threshold = 0.03F;
inline constexpr float darkness = 30.0F;
inline constexpr float window_x = 44.0F;
inline constexpr float window_y = 30.0F;
inline constexpr float window_drop = 40.0F;

// How far the lips logit drops at crop pixel (x, y) (centres at +0.5).
[[nodiscard]] float window_penalty(int x, int y);

[[nodiscard]] std::vector<std::uint8_t> write();

} // namespace zyk::model_adapters::lips
