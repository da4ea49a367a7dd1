#pragma once

// Generator of the beauty morph's reference table and vertex map over the
// built-in face mesh. The beauty mesh is a fan of four triangles around its
// vertex 9 (the nose tip) and a tube of 17 rings of 49 vertices (10 to 842)
// that spread evenly from the nose over the face; every record follows the
// face vertex nearest to its place. The first ten records start from their
// vertices' positions, the rings' from their own places (at the depth of
// their vertices). The first eight records follow fixed vertices, and record
// 0 carries fixed values. Deterministic; its output is the source file
// libs/scene/zyk/scene/internal/render/rak_renderer/beauty_morph_data.cpp.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zyk::tools {

struct generated_beauty_morph {
    // 21 floats a record: base, then six displacements.
    std::vector<float> records;
    std::vector<std::uint16_t> vertex_map;
};

// `face_positions`: x, y, z of each face vertex; `landmark_vertices`: the
// face vertex of each of the 68 landmarks.
[[nodiscard]] generated_beauty_morph generate_beauty_morph(
    std::span<const float> face_positions, const std::array<std::int32_t, 68>& landmark_vertices);

// The C++ source that holds the table.
[[nodiscard]] std::string beauty_morph_source(const generated_beauty_morph& morph);

} // namespace zyk::tools
