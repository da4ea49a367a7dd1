#pragma once

// The beauty morph's fixed data: one record per vertex of the built-in
// beauty mesh. A record is a base position (x, y, z) followed by six
// displacement vectors: slimming and widening of the face when it is near
// and when it is far, the eyes, the nose. The vertex map names the tracked
// face vertex (of 3308) that each record follows.

#include <cstddef>
#include <cstdint>

namespace zyk::beauty_morph_data {

inline constexpr std::size_t record_count = 843;
inline constexpr std::size_t record_size = 21;
inline constexpr std::size_t displacement_count = 6;

extern const float records[record_count * record_size];
extern const std::uint16_t vertex_map[record_count];

} // namespace zyk::beauty_morph_data
