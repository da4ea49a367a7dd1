// The meshes generated in code: the full-screen triangle and the beauty
// warp mesh.

#include <zyk/scene/internal/asset_manager.hpp>

#include <cstring>

namespace zyk {

namespace {

constexpr std::uint32_t beauty_vertex_count = 843;
constexpr std::uint32_t beauty_triangle_count = 1620;

template<typename T>
std::vector<std::uint8_t> to_bytes(const std::vector<T>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    if (!values.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return bytes;
}

// The beauty warp's triangles over its 843 vertices: four fixed triangles
// over vertices 0 to 9, then vertices 10 to 842 as a tube of 17 rings of 49,
// closed at its first ring by a fan around vertex 9 that leaves one edge
// open. A ring's vertices go counter-clockwise round the face seen from the
// front, and every triangle of the tube and the fan turns the same way, so
// it faces the camera: the morph's shells are drawn with back faces culled.
std::vector<std::uint16_t> beauty_triangles()
{
    std::vector<std::uint16_t> t{0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 9};
    constexpr int rings = 17;
    constexpr int ring_size = 49;
    const auto v = [](int ring, int i) { return static_cast<std::uint16_t>(10 + ring * ring_size + i % ring_size); };
    for (int r = 0; r + 1 < rings; ++r) {
        for (int i = 0; i < ring_size; ++i) {
            t.insert(t.end(), {v(r, i), v(r + 1, i), v(r, i + 1)});
            t.insert(t.end(), {v(r + 1, i), v(r + 1, i + 1), v(r, i + 1)});
        }
    }
    for (int i = 0; i + 1 < ring_size; ++i) {
        t.insert(t.end(), {std::uint16_t{9}, v(0, i), v(0, i + 1)});
    }
    return t;
}

} // namespace

mesh_data asset_manager::make_full_screen_triangle(bool /*dynamic_positions*/)
{
    mesh_data data;
    data.vertices.static_layout.add(attribute_type::float32, 2, "attrib_pos", false);
    data.vertices.vertex_count = 3;
    data.vertices.bytes = to_bytes(std::vector<float>{-1, -1, 3, -1, -1, 3});
    data.sub_geometries = {"built_in_triangle"};
    return data;
}

mesh_data asset_manager::make_beauty_mesh(bool /*dynamic_positions*/)
{
    mesh_data data;
    data.vertices.dynamic_layout.add(attribute_type::float32, 3, "attrib_original", false);
    data.vertices.dynamic_layout.add(attribute_type::float32, 3, "attrib_morph", false);
    data.vertices.vertex_count = beauty_vertex_count;
    const auto triangles = beauty_triangles();
    data.indices.bytes = to_bytes(triangles);
    data.indices.draw_ranges = {{0, beauty_triangle_count * 3}};
    data.sub_geometries = {"beauty"};
    return data;
}

} // namespace zyk
