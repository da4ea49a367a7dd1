#pragma once

// Writes head models made from the built-in face mesh: the files of a
// classifier's model record (for the engine's tests, fuzzers and
// benchmarks) and the head-model folder of the face-tracking pipeline,
// which the build writes beside the adapted networks. Not part of the
// engine itself.

#include <zyk/ftk_engine/fitting.hpp>
#include <zyk/ftk_engine/head_model.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lbf::tools {

using Bytes = std::vector<std::uint8_t>;

// What a head model holds.
struct HeadModelContent {
    std::vector<float> base;               // x, y, z per vertex
    std::vector<float> mean;               // x, y, z per vertex, added to the base
    std::vector<float> blendshapes;        // one blendshape after another, x, y, z per vertex each
    std::vector<std::int32_t> triangles;   // three vertex indices per triangle
    std::vector<float> texture;            // u, v per vertex
};

// The built-in face mesh as a head model: its positions as the base (so the
// 68 landmark vertices of zyk::landmark_to_head_vertex sit on the features
// they name), a small mean offset, `blendshape_count` blendshapes that each
// move the face round one of its features and fade with the distance from
// it, the mesh's first 6436 triangles and its texture coordinates.
// Deterministic.
[[nodiscard]] HeadModelContent builtin_head_model(std::size_t blendshape_count = 30);

// The files of a model record, in record order (base, triangles, per-vertex
// pairs, two files that must exist, blendshapes, mean).
[[nodiscard]] std::array<Bytes, head_model_file_count> model_record_files(const HeadModelContent& content);

// The edges of the triangles with the triangles on either side (a border
// edge has triangle -1 first), in the order of their vertex pairs.
[[nodiscard]] ftk_edge_topology edge_topology(std::span<const std::array<std::int32_t, 3>> triangles,
                                              std::size_t vertex_count);

struct NamedFile {
    const char* name; // begins with "/"
    Bytes bytes;
};

// The seven files of the pipeline's head-model folder (head_model_folder_names).
[[nodiscard]] std::vector<NamedFile> head_model_folder_files(const HeadModelContent& content);

// Writes those files into `folder` (created when missing), each whole or
// not at all.
void write_head_model_folder(const std::string& folder, const HeadModelContent& content);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so that a reader never sees half a file.
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace lbf::tools
