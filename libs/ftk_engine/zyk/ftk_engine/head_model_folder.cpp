#include <zyk/ftk_engine/head_model_folder.hpp>

#include <vector>

ftk_head_model_folder ftk_load_head_model_folder(const std::string& folder_path)
{
    using lbf::HeadModelFolderFile;
    const auto path_of = [&](HeadModelFolderFile file) { return folder_path + lbf::head_model_folder_name(file); };
    const std::string verts = path_of(HeadModelFolderFile::verts);
    // The record's two files that are only checked for existence.
    const lbf::HeadModelPaths paths{verts,
                                    path_of(HeadModelFolderFile::triangles),
                                    path_of(HeadModelFolderFile::texture),
                                    verts,
                                    verts,
                                    path_of(HeadModelFolderFile::blendshapes),
                                    path_of(HeadModelFolderFile::means)};
    std::shared_ptr<const lbf::HeadModel> head =
        ftk_build_head_model(480, 640, lbf::default_fov_degrees, paths);
    const auto pairs_of = [&](HeadModelFolderFile file) {
        std::vector<std::array<std::int32_t, 2>> list;
        for (const auto& [a, b] : read_int_pairs(path_of(file).c_str())) {
            list.push_back({a, b});
        }
        return list;
    };
    auto topology = ftk_build_edge_topology(pairs_of(HeadModelFolderFile::edge_faces),
                                            pairs_of(HeadModelFolderFile::edge_vertices),
                                            head->mesh().triangles.size(), head->mesh().vertex_count());
    return {std::move(head), std::move(topology)};
}
