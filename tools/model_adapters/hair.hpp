#pragma once

// The hair segmentation contracts: the previous frame's mask (input 0) and
// an RGB picture in 0..1 (input 1), one hair-probability plane of the
// picture's size out. No public network has this form: these are small
// written models, not trained ones. A pixel counts as hair the darker it is
// (below a luma of about 0.3), and the previous mask leans the result
// towards itself.

#include <cstdint>
#include <vector>

namespace zyk::model_adapters::hair {

inline constexpr int upright_width = 96;
inline constexpr int upright_height = 128;

// A model for pictures of width x height.
[[nodiscard]] std::vector<std::uint8_t> write(int width, int height);

} // namespace zyk::model_adapters::hair
