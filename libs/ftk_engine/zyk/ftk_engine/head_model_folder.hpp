#pragma once

// The head-model folder of the face-tracking pipeline: seven raw files of
// little-endian 32-bit values without header, each name following the
// folder's path directly.

#include <zyk/ftk_engine/fitting.hpp>
#include <zyk/ftk_engine/head_model.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lbf {

// Which file holds what: base vertices and mean offsets (float, 3 per
// vertex), blendshapes (float, one blendshape of 3 per vertex after
// another), triangles (int, 3 per triangle), the two triangles of each edge
// (int pairs, -1 first on a border edge), the two vertices of each edge (int
// pairs), texture coordinates (float, u and v per vertex).
enum class HeadModelFolderFile : std::size_t { verts, means, blendshapes, triangles, edge_faces, edge_vertices, texture };

inline constexpr std::array<const char*, 7> head_model_folder_names{
    "/head.verts",      "/head.3308.DA.c30.tm.pca2.86.means", "/head.3308.DA.c30.tm.pca2.86.blendshapes",
    "/head1.triangles", "/edgetopology1.ef",                  "/edgetopology1.ev",
    "/head_au.tex",
};

[[nodiscard]] constexpr const char* head_model_folder_name(HeadModelFolderFile file)
{
    return head_model_folder_names[static_cast<std::size_t>(file)];
}

} // namespace lbf

struct ftk_head_model_folder {
    std::shared_ptr<const lbf::HeadModel> head;
    ftk_edge_topology topology;
    // The mesh vertex of each of the 68 landmarks.
    std::vector<std::int32_t> landmark_vertices;
};

// Reads the folder's files (ftk_load_head_model and ftk_build_edge_topology):
// the head model (for a 480 x 640 frame at the default field of view; the
// texture coordinates are its per-vertex pairs) and the edge topology of its
// triangles. The base vertex file must hold lbf::head_vertex_count vertices
// (the count the file names carry). A missing file or a bad size or index is
// refused with std::runtime_error naming the file at fault.
[[nodiscard]] ftk_head_model_folder ftk_load_head_model_folder(const std::string& folder_path);
