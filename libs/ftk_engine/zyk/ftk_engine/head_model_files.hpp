#pragma once

// Reading the head-model files: raw arrays of little-endian 32-bit values
// without header, one value count per file (its size / 4; a trailing partial
// value is ignored). Every index read from a file is checked against the
// model's counts before anything is written through it; a bad file is refused
// with std::runtime_error naming the file and the byte offset of the value.

#include <zyk/ftk_engine/head_model.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The mesh's edges with the triangles on either side.
struct ftk_edge_topology {
    std::vector<std::array<std::int32_t, 2>> edge_faces; // first face -1 on a border edge
    std::vector<std::array<std::int32_t, 2>> edge_vertices;
    std::vector<std::int32_t> face_flags; // per triangle: 1 on a listed edge, else -1
    std::vector<std::int32_t> vertex_flags; // per vertex (triangle-count long): 1 on a listed edge, else -1
};

// Builds the flags from the two pair lists; indices outside the triangles
// or vertices are refused with std::runtime_error.
[[nodiscard]] ftk_edge_topology ftk_edge_topology_from_pairs(std::vector<std::array<std::int32_t, 2>> edge_faces,
                                                             std::vector<std::array<std::int32_t, 2>> edge_vertices,
                                                             std::size_t triangle_count, std::size_t vertex_count);

// Little-endian int32 values of a raw file; a missing file is refused with
// std::runtime_error.
[[nodiscard]] std::vector<std::int32_t> read_int32_file(const char* path);
// The values two at a time; a null path gives none.
[[nodiscard]] std::vector<std::pair<std::int32_t, std::int32_t>> read_int_pairs(const char* path);

// The values of a file (UTF-8 path); a file that cannot be opened is refused.
[[nodiscard]] std::vector<float> ftk_read_float_file(const std::string& path);
[[nodiscard]] std::vector<std::int32_t> ftk_read_int_file(const std::string& path);

// The values held by raw bytes.
[[nodiscard]] std::vector<float> ftk_float_values(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::vector<std::int32_t> ftk_int_values(std::span<const std::uint8_t> bytes);

// The head model as the pipelines read it: N vertices (from the base file),
// K blendshapes (blendshape values / 3N), T triangles. In the mesh, `base`
// holds the base vertex file, `mean` the mean offsets, `base_and_mean` their
// sum, `pairs` the texture coordinates.
struct ftk_head_model {
    lbf::HeadMesh mesh;
    // The mesh vertex of each of the 68 landmarks.
    std::vector<std::int32_t> landmark_vertices;
};

// The five files of a head model, in this order.
enum class ftk_head_model_file : std::size_t { verts, means, blendshapes, triangles, texture };
template<typename T>
using ftk_head_model_files = std::array<T, 5>;

// Builds the model from the files' values (`names` name them in errors):
// means as long as the base, blendshapes a whole number of 3N columns,
// triangles whole triples of vertices below N, texture coordinates whole
// pairs (their count is not tied to N). N is the base file's vertex count;
// with `vertex_count` given (not 0) the base file must hold exactly that
// many vertices, and one that holds another count is the file refused.
[[nodiscard]] ftk_head_model ftk_make_head_model(ftk_head_model_files<std::span<const std::uint8_t>> files,
                                                 const ftk_head_model_files<std::string>& names,
                                                 std::size_t vertex_count = 0);

[[nodiscard]] ftk_head_model ftk_load_head_model(const std::string& verts_path, const std::string& means_path,
                                                 const std::string& blendshapes_path,
                                                 const std::string& triangles_path, const std::string& texture_path,
                                                 std::size_t vertex_count = 0);

// The edge topology from the bytes of the edge-faces and edge-vertices files:
// faces below T (the first may be -1 on a border edge), vertices below N.
[[nodiscard]] ftk_edge_topology ftk_make_edge_topology(std::span<const std::uint8_t> edge_faces,
                                                       std::span<const std::uint8_t> edge_vertices,
                                                       const std::string& edge_faces_name,
                                                       const std::string& edge_vertices_name,
                                                       std::size_t triangle_count, std::size_t vertex_count);

[[nodiscard]] ftk_edge_topology ftk_build_edge_topology(const std::string& edge_faces_path,
                                                        const std::string& edge_vertices_path,
                                                        std::size_t triangle_count, std::size_t vertex_count);
