#include <zyk/ftk_engine/head_model_folder.hpp>
#include <zyk/ftk_engine/tools/head_model_writer.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>
#include <unistd.h>

namespace lbf::tools {

namespace {

constexpr std::size_t V = head_vertex_count;

// The features round which the blendshapes move the face, two blendshapes
// each, by their landmarks: the outer and inner ends of both brows, both
// eyes, the nose, both mouth corners, both lips, the chin, both jaws and the
// bridge of the nose. A feature's blendshapes move it as a whole: the ends
// of a brow or the corners of a smile that reach past the mesh's own are
// followed, and the mesh lies on the landmarks.
const std::array<std::vector<std::size_t>, 15> blendshape_features{{
    {17, 18}, {20, 21}, {22, 23}, {25, 26}, {36, 37, 38, 39, 40, 41}, {42, 43, 44, 45, 46, 47}, {30, 31, 32, 33, 34, 35},
    {48, 60}, {54, 64}, {50, 51, 52, 61, 62, 63}, {56, 57, 58, 65, 66, 67}, {7, 8, 9}, {3, 4, 5, 6}, {10, 11, 12, 13},
    {27, 28, 29},
}};
// How far a blendshape reaches (model units; the face is about 150 wide)
// and how far it moves its feature for a coefficient of 1.
constexpr float blendshape_reach = 18.0F;
constexpr float blendshape_amplitude = 3.0F;

template<typename T>
Bytes as_bytes(std::span<const T> values)
{
    Bytes out(values.size_bytes());
    if (!out.empty()) {
        std::memcpy(out.data(), values.data(), out.size());
    }
    return out;
}

template<typename T>
Bytes as_bytes(const std::vector<T>& values)
{
    return as_bytes(std::span<const T>(values));
}

std::vector<std::array<std::int32_t, 3>> triangle_list(const std::vector<std::int32_t>& indices)
{
    std::vector<std::array<std::int32_t, 3>> triangles(indices.size() / 3);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        triangles[t] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
    }
    return triangles;
}

} // namespace

HeadModelContent builtin_head_model(std::size_t blendshape_count)
{
    const auto& mesh = zyk::builtin_face_geometry().at(1);
    if (mesh.positions_size != V * 3 * sizeof(float) || mesh.index_count < 3 * head_triangle_count) {
        throw std::logic_error("the built-in face mesh no longer fits the head model");
    }
    HeadModelContent content;
    content.base.assign(mesh.positions, mesh.positions + 3 * V);
    content.mean.resize(3 * V);
    for (std::size_t i = 0; i < content.mean.size(); ++i) {
        content.mean[i] = 0.25F * std::sin(0.37F * static_cast<float>(i));
    }
    content.triangles.assign(mesh.indices, mesh.indices + 3 * head_triangle_count);
    content.texture.resize(2 * V);
    for (std::size_t i = 0; i < content.texture.size(); ++i) {
        content.texture[i] = static_cast<float>(mesh.texture_coordinates[i]) / 65535.0F;
    }
    // Blendshape k moves the face round one of its features, across (even
    // k) or along (odd k) the face, falling off smoothly with the distance
    // from the feature: a change of shape that the landmarks near it show,
    // and that leaves the rest of the head where it is. Fields that changed
    // with the position faster than the landmarks sample it would let the
    // fit's coefficients, chasing the landmarks' noise, tear the mesh apart
    // between them.
    content.blendshapes.assign(blendshape_count * 3 * V, 0.0F);
    for (std::size_t k = 0; k < blendshape_count; ++k) {
        const auto& feature = blendshape_features[(k / 2) % blendshape_features.size()];
        std::array<float, 3> centre{};
        for (const auto landmark : feature) {
            const auto vertex = 3 * static_cast<std::size_t>(zyk::landmark_to_head_vertex[landmark]);
            for (std::size_t j = 0; j < 3; ++j) {
                centre[j] += content.base[vertex + j] / static_cast<float>(feature.size());
            }
        }
        const std::size_t axis = k % 2;
        for (std::size_t v = 0; v < V; ++v) {
            float distance2 = 0.0F;
            for (std::size_t j = 0; j < 3; ++j) {
                const float d = content.base[3 * v + j] - centre[j];
                distance2 += d * d;
            }
            const float weight = std::exp(-distance2 / (2.0F * blendshape_reach * blendshape_reach));
            content.blendshapes[k * 3 * V + 3 * v + axis] = blendshape_amplitude * weight;
        }
    }
    return content;
}

std::array<Bytes, head_model_file_count> model_record_files(const HeadModelContent& content)
{
    return {as_bytes(content.base), as_bytes(content.triangles), as_bytes(content.texture), Bytes{0}, Bytes{0},
            as_bytes(content.blendshapes), as_bytes(content.mean)};
}

ftk_edge_topology edge_topology(std::span<const std::array<std::int32_t, 3>> triangles, std::size_t vertex_count)
{
    std::map<std::pair<int, int>, std::vector<int>> edges;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (std::size_t e = 0; e < 3; ++e) {
            const int a = triangles[t][e];
            const int b = triangles[t][(e + 1) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back(static_cast<int>(t));
        }
    }
    std::vector<std::array<std::int32_t, 2>> faces;
    std::vector<std::array<std::int32_t, 2>> vertices;
    for (const auto& [edge, list] : edges) {
        faces.push_back(list.size() > 1 ? std::array<std::int32_t, 2>{list[0], list[1]}
                                        : std::array<std::int32_t, 2>{-1, list[0]});
        vertices.push_back({edge.first, edge.second});
    }
    return ftk_edge_topology_from_pairs(faces, vertices, triangles.size(), vertex_count);
}

std::vector<NamedFile> head_model_folder_files(const HeadModelContent& content)
{
    const auto topology = edge_topology(triangle_list(content.triangles), content.base.size() / 3);
    const auto pairs = [](const std::vector<std::array<std::int32_t, 2>>& list) {
        return as_bytes(std::span<const std::int32_t>(list.data()->data(), 2 * list.size()));
    };
    using F = HeadModelFolderFile;
    return {
        {head_model_folder_name(F::verts), as_bytes(content.base)},
        {head_model_folder_name(F::means), as_bytes(content.mean)},
        {head_model_folder_name(F::blendshapes), as_bytes(content.blendshapes)},
        {head_model_folder_name(F::triangles), as_bytes(content.triangles)},
        {head_model_folder_name(F::edge_faces), pairs(topology.edge_faces)},
        {head_model_folder_name(F::edge_vertices), pairs(topology.edge_vertices)},
        {head_model_folder_name(F::texture), as_bytes(content.texture)},
    };
}

void write_head_model_folder(const std::string& folder, const HeadModelContent& content)
{
    std::filesystem::create_directories(folder);
    for (const auto& file : head_model_folder_files(content)) {
        write_file(folder + file.name, file.bytes);
    }
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes)
{
    const std::filesystem::path target(path);
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path());
    }
    const auto temporary = target.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    std::filesystem::rename(temporary, target);
}

} // namespace lbf::tools
