// Fuzz target of the pipelines' head-model reader. The input holds the seven
// files one after another, each as a 16-bit little-endian byte count and its
// bytes (the last ones cut short where the input ends): base vertices, mean
// offsets, blendshapes, triangles, texture coordinates, edge faces, edge
// vertices. What the reader accepts goes through the geometry that indexes
// by what the files hold.

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/fitting.hpp>
#include <zyk/ftk_engine/head_model_files.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t file_count = 7;

std::array<std::span<const std::uint8_t>, file_count> split(const std::uint8_t* data, std::size_t size)
{
    std::array<std::span<const std::uint8_t>, file_count> files;
    std::size_t at = 0;
    for (auto& file : files) {
        if (size - at < 2) {
            break;
        }
        const std::size_t length = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8U);
        at += 2;
        const std::size_t taken = std::min(length, size - at);
        file = {data + at, taken};
        at += taken;
    }
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto files = split(data, size);
    const ftk_head_model_files<std::string> names{"verts", "means", "blendshapes", "triangles", "texture"};
    try {
        const auto model = ftk_make_head_model({files[0], files[1], files[2], files[3], files[4]}, names);
        const auto& mesh = model.mesh;
        const auto topology =
            ftk_make_edge_topology(files[5], files[6], "faces", "vertices", mesh.triangles.size(), mesh.vertex_count());

        const auto camera = ftk_camera_model_create(mesh, 480, 640, 55.0F, {});
        const std::vector<float> coefficients(mesh.K, 0.25F);
        const ftk_pose_record pose{{0.9F, 0.1F, 0.3F, 0.0F}, 0.05F, -0.1F, 0.2F};
        const auto points = ftk_project_mesh_view(ftk_build_full_mesh_view(camera), pose, coefficients);
        (void)ftk_triangle_orientation(points, mesh.triangles, topology.face_flags);
        (void)silhouette_vertices(camera, pose, coefficients, topology);
        (void)ftk_model_points_all(mesh, coefficients);

        std::vector<float> vertices(3 * mesh.vertex_count());
        std::vector<float> uv(2 * mesh.pairs.size());
        std::vector<std::int32_t> triangles(3 * mesh.triangles.size());
        ftk_face_mesh_fill(camera, coefficients, vertices, uv, triangles);
    } catch (const std::runtime_error&) {
        // Refused files are fine.
    }
    return 0;
}
