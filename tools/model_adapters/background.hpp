#pragma once

// The background segmentation contracts: an RGB picture in 0..1 (input 0)
// and the previous frame's mask (input 1, shaped like the output), one
// person-probability plane out. Written from the public selfie segmentation
// models (portrait 256x256 and landscape 144x256).

#include <cstdint>
#include <vector>

namespace zyk::model_adapters::background {

// The previous mask is accepted and left unread: the public networks keep
// no state, and the result does not depend on it.
[[nodiscard]] std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model);

} // namespace zyk::model_adapters::background
