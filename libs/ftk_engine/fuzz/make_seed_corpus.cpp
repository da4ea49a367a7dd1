// Writes the seed corpora of the fuzz targets.
// Usage: zyk_ftk_make_seed_corpus <libs/ftk_engine/fuzz>

#include "synthetic_models.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

using namespace lbf::testing;

namespace {

// Lays out one head-model input: file number, mode, the four bytes of value in the machine's own
// byte order unless mode is 0, then rest. patch(1, 1, 400, int32_bytes(3308)) gives 10 bytes;
// patch(4, 0, 0, Bytes(64, 0x41)) gives 66, because mode 0 drops its value.
Bytes patch(std::uint8_t file, std::uint8_t mode, std::uint32_t value, const Bytes& rest)
{
    Bytes out{file, mode};
    if (mode != 0) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), p, p + 4);
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes int32_bytes(std::int32_t v)
{
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// T must be four bytes wide, as float and std::int32_t are: the size is counted as four per value,
// so a wider type would lose its tail and a narrower one would be read past its end.
template<typename T>
Bytes values_bytes(const std::vector<T>& values)
{
    Bytes out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// The head-model reader's input: each file as a 16-bit byte count and its
// bytes.
Bytes reader_input(const std::vector<Bytes>& files)
{
    Bytes out;
    for (const auto& file : files) {
        // The low byte goes first: the 144 bytes of the octahedron's blendshapes give 0x90, 0x00.
        // A file must stay below 65536 bytes, since higher bits of its size are lost here and the
        // count would no longer match the bytes after it.
        out.push_back(static_cast<std::uint8_t>(file.size() & 0xFFU));
        out.push_back(static_cast<std::uint8_t>(file.size() >> 8U));
        out.insert(out.end(), file.begin(), file.end());
    }
    return out;
}

// An octahedron of six vertices and eight triangles with two blendshapes,
// and its twelve edges.
std::vector<Bytes> octahedron_files()
{
    const std::vector<float> verts{1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
    const std::vector<float> means(18, 0.5F);
    std::vector<float> blendshapes(36);
    for (std::size_t i = 0; i < blendshapes.size(); ++i) {
        blendshapes[i] = static_cast<float>(i % 7) * 0.1F;
    }
    const std::vector<std::int32_t> triangles{0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    std::vector<float> texture(12);
    for (std::size_t i = 0; i < texture.size(); ++i) {
        texture[i] = static_cast<float>(i) / 12.0F;
    }
    // Every edge with the triangles on either side, the first -1 on none.
    std::vector<std::int32_t> edge_faces;
    std::vector<std::int32_t> edge_vertices;
    const std::size_t T = triangles.size() / 3;
    for (std::size_t t = 0; t < T; ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto a = triangles[3 * t + k];
            const auto b = triangles[3 * t + (k + 1) % 3];
            // The triangles wind the same way round, so neighbours run their shared edge in
            // opposite directions. Keeping just the run from the lower to the higher vertex lists
            // each edge once: 24 triangle sides give 12 edges.
            if (a > b) {
                continue;
            }
            std::int32_t other = -1;
            for (std::size_t u = 0; u < T; ++u) {
                for (std::size_t j = 0; j < 3; ++j) {
                    // The neighbour is the triangle that runs the edge backwards. Edge 0 to 2 of
                    // triangle 0 is met as 2 to 0 in triangle 4, so the first entry is {4, 0}.
                    if (triangles[3 * u + j] == b && triangles[3 * u + (j + 1) % 3] == a) {
                        other = static_cast<std::int32_t>(u);
                    }
                }
            }
            edge_faces.insert(edge_faces.end(), {other, static_cast<std::int32_t>(t)});
            edge_vertices.insert(edge_vertices.end(), {a, b});
        }
    }
    return {values_bytes(verts),          values_bytes(means),      values_bytes(blendshapes),
            values_bytes(triangles),      values_bytes(texture),    values_bytes(edge_faces),
            values_bytes(edge_vertices)};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: zyk_ftk_make_seed_corpus <fuzz folder>\n";
        return 2;
    }
    const std::string root = argv[1];
    const auto classifiers = root + "/classifier_corpus";
    const auto head_models = root + "/head_model_corpus";
    std::filesystem::create_directories(classifiers);
    std::filesystem::create_directories(head_models);

    // Classifiers: the small one, one stage of each kind without a model,
    // and an invalid forest.
    write_file(classifiers + "/small.model", write_classifier(small_classifier()));
    ClassifierContent stages_only;
    StageContent reset;
    reset.kind = 0;
    reset.reset_indices = {7, 16, 48};
    StageContent unknown;
    unknown.kind = 7;
    stages_only.stages = {reset, unknown, synthetic_forest_stage(2, 5)};
    write_file(classifiers + "/stages_only.model", write_classifier(stages_only));
    ClassifierContent sparse = small_classifier();
    sparse.records[0].sparse_evaluation = 1;
    sparse.records[0].build_landmark_submodel = 0;
    sparse.stages[2].lists[2].resize(86);
    sparse.stages[2].lists[3].resize(86);
    sparse.stages[2].lists[4] = {200, 201};
    sparse.stages[2].lists[5] = {20, 21};
    write_file(classifiers + "/sparse_model.model", write_classifier(sparse));
    ClassifierContent invalid;
    auto shallow = synthetic_forest_stage(1, 9);
    shallow.forest.forests[0][0].depth = 4;
    shallow.forest.forests[0][0].nodes.resize(7);
    shallow.forest.rows = 40;
    invalid.stages = {shallow};
    write_file(classifiers + "/invalid_forest.model", write_classifier(invalid));

    // Head models: the unchanged files, a triangle past the mesh, a cut
    // base, a short blendshape file, a new mean.
    write_file(head_models + "/unchanged", patch(0, 1, 0, {}));
    write_file(head_models + "/triangle_index", patch(1, 1, 400, int32_bytes(3308)));
    write_file(head_models + "/negative_index", patch(1, 1, 1000, int32_bytes(-7)));
    // 39000 bytes hold 3250 vertices of 12 bytes, fewer than the 3308 of the mesh.
    write_file(head_models + "/cut_base", patch(0, 2, 39000, {}));
    // The length ends one byte into a float, past 3308 whole vertices.
    write_file(head_models + "/blendshapes_partial", patch(3, 2, 3308 * 12 + 5, {}));
    write_file(head_models + "/short_mean", patch(4, 0, 0, Bytes(64, 0x41)));
    // In little-endian order these bytes are 0x7fc00000, a quiet NaN.
    write_file(head_models + "/pairs_nan", patch(2, 1, 8, {0, 0, 0xc0, 0x7f}));

    // The pipelines' reader: the octahedron, a triangle and an edge naming
    // what is not there, a border edge, trailing partial values, a short
    // mean file, and fewer texture pairs than vertices.
    const auto readers = root + "/head_model_reader_corpus";
    std::filesystem::create_directories(readers);
    const auto octahedron = octahedron_files();
    write_file(readers + "/octahedron", reader_input(octahedron));
    // The offset counts bytes, and four bytes from there must lie inside the file. The octahedron
    // is copied, so each seed differs from it in one value.
    auto changed = [&](std::size_t file, std::size_t offset, std::int32_t value) {
        auto files = octahedron;
        std::memcpy(files[file].data() + offset, &value, 4);
        return reader_input(files);
    };
    // Byte 20 is the sixth value, the last corner of triangle 1; 6 is one past the last vertex.
    write_file(readers + "/triangle_past_the_mesh", changed(3, 20, 6));
    // Byte 12 is the second triangle of edge 1; 8 is one past the last triangle.
    write_file(readers + "/edge_face_past_the_mesh", changed(5, 12, 8));
    write_file(readers + "/edge_vertex_negative", changed(6, 4, -1));
    // Puts -1 in place of triangle 4 beside the first edge, the mark for no triangle on that side,
    // which the closed octahedron itself never has.
    write_file(readers + "/border_edge", changed(5, 0, -1));
    auto trailing = octahedron;
    for (auto& file : trailing) {
        file.push_back(0x3f);
    }
    write_file(readers + "/trailing_bytes", reader_input(trailing));
    auto short_mean = octahedron;
    // Twelve bytes are the mean of one vertex out of six.
    short_mean[1].resize(12);
    write_file(readers + "/short_mean", reader_input(short_mean));
    auto few_pairs = octahedron;
    // Sixteen bytes are two texture pairs for six vertices.
    few_pairs[4].resize(16);
    write_file(readers + "/few_texture_pairs", reader_input(few_pairs));
    return 0;
}
