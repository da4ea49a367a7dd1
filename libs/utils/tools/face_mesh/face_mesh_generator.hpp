#pragma once

// Generator of the built-in face mesh: a face-shaped open surface of 3308
// vertices and 6478 triangles (a disc with 136 boundary edges, so 9785 edges
// in all), its texture coordinates (a projection of the face onto the picture
// plane, without overlap), and vertex numbers that put the 68 landmark
// vertices of landmark_to_head_vertex where those landmarks lie on a face,
// and vertex 2125 on the chin where the beauty morph's first record starts.
// It is deterministic; its output is the source file
// libs/utils/zyk/utils/internal/face_mesh_data.cpp. Measured face data can
// replace that file as long as it keeps the layout.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zyk::tools {

struct generated_face_mesh {
    // x, y, z per vertex, in hundredths.
    std::vector<std::int32_t> positions;
    // u, v per vertex, 0 ... 65535.
    std::vector<std::uint16_t> texture_coordinates;
    // Three vertex numbers per triangle, counter-clockwise seen from the
    // front (+z).
    std::vector<std::uint16_t> triangles;
};

// Landmark i of the 68-point scheme lies on vertex landmark_vertices[i].
[[nodiscard]] generated_face_mesh generate_face_mesh(const std::array<std::int32_t, 68>& landmark_vertices);

// The C++ source that holds the mesh.
[[nodiscard]] std::string face_mesh_source(const generated_face_mesh& mesh);

} // namespace zyk::tools
