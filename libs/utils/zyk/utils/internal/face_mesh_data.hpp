#pragma once

// The built-in face mesh: positions, texture coordinates and triangles.

#include <cstddef>
#include <cstdint>

namespace zyk::face_mesh_data {

inline constexpr std::size_t vertex_count = 3308;
inline constexpr std::size_t index_count = 19434;

extern const float positions[vertex_count * 3];
extern const std::uint16_t texture_coordinates[vertex_count * 2];
extern const std::uint16_t triangles[index_count];

} // namespace zyk::face_mesh_data
