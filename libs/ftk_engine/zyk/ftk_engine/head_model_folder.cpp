/*
 * Loads a complete head-model folder in one call. The mesh files are read first, their triangle
 * and vertex counts then bound the indices of the edge files, and finally the mesh is moved into a
 * shared head model. An exception from any step passes to the caller, so a folder is returned only
 * when all its parts loaded.
 */
#include <zyk/ftk_engine/head_model_folder.hpp>

#include <zyk/ftk_engine/head_model_files.hpp>
#include <zyk/utils/error.hpp>

#include <stdexcept>

ftk_head_model_folder ftk_load_head_model_folder(const std::string& folder_path)
{
    // Without a folder the names would stand for files at the root.
    if (folder_path.empty()) {
        ZYK_THROW(std::runtime_error, "The head-model folder path is empty");
    }
    using lbf::HeadModelFolderFile;
    // The listed names start with a slash, so plain concatenation is enough.
    const auto path_of = [&](HeadModelFolderFile file) { return folder_path + lbf::head_model_folder_name(file); };
    const std::string verts = path_of(HeadModelFolderFile::verts);
    // The folder's files are made for the head mesh's vertices (their names
    // carry the count).
    ftk_head_model files = ftk_load_head_model(verts, path_of(HeadModelFolderFile::means),
                                               path_of(HeadModelFolderFile::blendshapes),
                                               path_of(HeadModelFolderFile::triangles),
                                               path_of(HeadModelFolderFile::texture), lbf::head_vertex_count);
    // Both counts are taken while the mesh is still intact, since it is moved away below.
    const std::size_t triangle_count = files.mesh.triangles.size();
    const std::size_t vertex_count = files.mesh.vertex_count();
    auto topology = ftk_build_edge_topology(path_of(HeadModelFolderFile::edge_faces),
                                            path_of(HeadModelFolderFile::edge_vertices), triangle_count, vertex_count);
    std::shared_ptr<const lbf::HeadModel> head =
        lbf::HeadModel::from_mesh(480, 640, lbf::default_fov_degrees, std::move(files.mesh), verts);
    // Moving the mesh left the landmark list in files untouched, so it can still be handed over
    // here.
    return {std::move(head), std::move(topology), std::move(files.landmark_vertices)};
}
