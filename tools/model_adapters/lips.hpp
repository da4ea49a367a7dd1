#pragma once

// The lips segmentation contract: a 128 x 128 crop round the mouth in, as
// red, green, blue in 0..255 and the previous output's lips channel as a
// fourth channel; two planes out, lips and not lips. No public network has
// this form: this is a colour rule written as a graph, not a learned model.
// A pixel counts as lips the redder it is: the lips channel is
// logistic(steepness x (redness - threshold)) with
// redness = (R - G) / (R + G + B + 1), and the second channel its
// complement. The fourth input channel is accepted and not read.

#include <cstdint>
#include <vector>

namespace zyk::model_adapters::lips {

inline constexpr int side = 128;
inline constexpr float steepness = 80.0F;
inline constexpr float threshold = 0.09F;

[[nodiscard]] std::vector<std::uint8_t> write();

} // namespace zyk::model_adapters::lips
