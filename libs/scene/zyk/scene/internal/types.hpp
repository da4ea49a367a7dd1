#pragma once

// Vertex and index records in which generated and file-loaded meshes hand
// their geometry to a mesh asset and the renderer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zyk {

// Component type of a vertex attribute.
enum class attribute_type : std::uint32_t {
    float32 = 0,
    uint16 = 2,
    uint8 = 3,
    int_2_10_10_10 = 5,
};

struct vertex_attribute {
    attribute_type type = attribute_type::float32;
    std::uint32_t count = 0;
    bool normalized = false;
    std::string name;
};

// Attributes in buffer order, packed without alignment.
struct vertex_layout {
    std::vector<vertex_attribute> attributes;
    std::uint64_t stride = 0;
};

struct vertex_data {
    vertex_layout static_layout;
    // A second stream that the renderer writes every frame; its bytes are
    // not stored here.
    vertex_layout dynamic_layout;
    std::uint64_t vertex_count = 0;
    std::vector<std::uint8_t> bytes;
};

struct index_data {
    // 0: 16-bit indices, 1: 32-bit indices.
    std::uint32_t index_type = 0;
    std::vector<std::uint8_t> bytes;
    // (first index, index count) per sub-geometry.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draw_ranges;
};

// The geometry of one mesh; the i-th sub-geometry name belongs to the i-th
// draw range.
struct mesh_data {
    vertex_data vertices;
    index_data indices;
    std::vector<std::string> sub_geometries;
};

} // namespace zyk
