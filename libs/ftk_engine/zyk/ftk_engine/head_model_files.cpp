/*
 * Turns raw head-model bytes into checked meshes and edge lists. Bytes pass through one decoder
 * into flat 32-bit values, which are then tested for whole groups and for index range before they
 * are arranged into triples, pairs or rows. The path-based loaders read whole files first and hand
 * spans of them to the byte-based builders, so both routes share the same checks. Edge topology
 * needs the triangle and vertex counts of a finished model, so the mesh has to be built before it.
 * Nothing is kept between calls, and a refused input leaves by exception without a partial result.
 */
#include <zyk/ftk_engine/head_model_files.hpp>

#include <zyk/ftk_engine/model_files.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Decodes byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of the span. Ten bytes give two values, and the bytes 1, 2, 0, 0 give the integer 1 +
// 2 * 256 = 513.
template<typename T>
std::vector<T> values_of(std::span<const std::uint8_t> bytes)
{
    static_assert(sizeof(T) == 4);
    std::vector<T> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint8_t* b = bytes.data() + 4 * i;
        const std::uint32_t word = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8U) |
                                   (static_cast<std::uint32_t>(b[2]) << 16U) | (static_cast<std::uint32_t>(b[3]) << 24U);
        // Copying the bit pattern lets the same word become a float or an int32 without a numeric
        // conversion or an aliasing violation.
        std::memcpy(&values[i], &word, 4);
    }
    return values;
}

// Refuses a value count that is not a whole number of groups.
void require_groups(std::size_t count, std::size_t group, const std::string& name, const char* what)
{
    // A count of zero passes, so callers that need data must test for emptiness themselves. The
    // group must not be zero, since it is the divisor.
    if (count % group != 0) {
        ZYK_THROW(std::runtime_error,
                  name << ": " << count << " values do not make whole " << what << " of " << group << " values");
    }
}

// Refuses an index outside [lowest, limit); `i` is the value's position in
// the file.
void require_index(std::int32_t index, std::int32_t lowest, std::size_t limit, std::size_t i, const std::string& name,
                   const char* what)
{
    // The upper test applies only to non-negative indices. With a lowest of -1, the marker -1
    // therefore passes instead of turning into a huge unsigned number that exceeds the limit.
    if (index < lowest || (index >= 0 && static_cast<std::size_t>(index) >= limit)) {
        ZYK_THROW(std::runtime_error, name << ": the index " << index << " at byte offset " << 4 * i
                                           << " is outside the model's " << limit << " " << what);
    }
}

// Only the first member of a pair may go down to lowest_first; the second must be at least 0 in
// either kind of file.
std::vector<std::array<std::int32_t, 2>> checked_pairs(std::span<const std::uint8_t> bytes, const std::string& name,
                                                      std::int32_t lowest_first, std::size_t limit, const char* what)
{
    const auto values = values_of<std::int32_t>(bytes);
    require_groups(values.size(), 2, name, "pairs");
    std::vector<std::array<std::int32_t, 2>> pairs(values.size() / 2);
    // Walking the flat values keeps i usable for the byte offset in errors as well as for the
    // target slot: value 5 sits at byte 20 and becomes the second member of pair 2.
    for (std::size_t i = 0; i < values.size(); ++i) {
        require_index(values[i], i % 2 == 0 ? lowest_first : 0, limit, i, name, what);
        pairs[i / 2][i % 2] = values[i];
    }
    return pairs;
}

} // namespace

// Takes both lists by value and moves them into the result once the flags are set. The ranges are
// tested here too, because callers can pass pairs that did not come through checked_pairs.
ftk_edge_topology ftk_edge_topology_from_pairs(std::vector<std::array<std::int32_t, 2>> edge_faces,
                                               std::vector<std::array<std::int32_t, 2>> edge_vertices,
                                               std::size_t triangle_count, std::size_t vertex_count)
{
    // Entry i of both lists describes the same edge, so the lists must be equally long.
    if (edge_faces.size() != edge_vertices.size()) {
        ZYK_THROW(std::runtime_error, "The edge files list " << edge_faces.size() << " face pairs but "
                                                             << edge_vertices.size() << " vertex pairs");
    }
    ftk_edge_topology topology;
    topology.face_flags.assign(triangle_count, -1);
    // The length is the larger of the two counts, so each checked vertex index fits. With 10
    // triangles and 6 vertices there are 10 entries, and the last four stay -1.
    topology.vertex_flags.assign(std::max(triangle_count, vertex_count), -1);
    for (const auto& [first, second] : edge_faces) {
        // The counts are cast to a signed 64-bit type because comparing with an unsigned count
        // would convert a first face of -1 to a huge value and refuse each border edge.
        if (first < -1 || first >= static_cast<std::int64_t>(triangle_count) || second < 0 ||
            second >= static_cast<std::int64_t>(triangle_count)) {
            ZYK_THROW(std::runtime_error, "The edge faces (" << first << ", " << second << ") are not among the "
                                                             << triangle_count << " triangles");
        }
        // A border edge has no first triangle to flag, and -1 used as an index would write outside
        // the array.
        if (first != -1) {
            topology.face_flags[static_cast<std::size_t>(first)] = 1;
        }
        topology.face_flags[static_cast<std::size_t>(second)] = 1;
    }
    for (const auto& pair : edge_vertices) {
        for (const auto v : pair) {
            if (v < 0 || static_cast<std::size_t>(v) >= vertex_count) {
                ZYK_THROW(std::runtime_error, "The edge vertex " << v << " is not among the " << vertex_count
                                                                 << " vertices");
            }
            topology.vertex_flags[static_cast<std::size_t>(v)] = 1;
        }
    }
    // The moves come last because both loops above still read the lists.
    topology.edge_faces = std::move(edge_faces);
    topology.edge_vertices = std::move(edge_vertices);
    return topology;
}

// The path must not be null, as it is converted to a std::string.
std::vector<std::int32_t> read_int32_file(const char* path)
{
    return ftk_read_int_file(path);
}

std::vector<std::pair<std::int32_t, std::int32_t>> read_int_pairs(const char* path)
{
    // Returning here keeps a null pointer away from the string conversion in read_int32_file.
    if (path == nullptr) {
        return {};
    }
    const auto values = read_int32_file(path);
    const std::size_t rows = values.size() / 2;
    // A lone value is let through and yields no pairs, while three values are refused.
    if (values.size() > 1 && rows * 2 != values.size()) {
        ZYK_THROW(std::runtime_error, "The total number of matrix elements is not divisible by the new number of rows");
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        pairs[i] = {values[2 * i], values[2 * i + 1]};
    }
    return pairs;
}

std::vector<float> ftk_float_values(std::span<const std::uint8_t> bytes)
{
    return values_of<float>(bytes);
}

std::vector<std::int32_t> ftk_int_values(std::span<const std::uint8_t> bytes)
{
    return values_of<std::int32_t>(bytes);
}

std::vector<float> ftk_read_float_file(const std::string& path)
{
    return ftk_float_values(lbf::read_file_bytes(path));
}

std::vector<std::int32_t> ftk_read_int_file(const std::string& path)
{
    return ftk_int_values(lbf::read_file_bytes(path));
}

ftk_head_model ftk_make_head_model(ftk_head_model_files<std::span<const std::uint8_t>> files,
                                   const ftk_head_model_files<std::string>& names, std::size_t vertex_count)
{
    const auto file = [&](ftk_head_model_file f) { return files[static_cast<std::size_t>(f)]; };
    const auto name = [&](ftk_head_model_file f) -> const std::string& { return names[static_cast<std::size_t>(f)]; };
    using F = ftk_head_model_file;

    ftk_head_model model;
    auto& mesh = model.mesh;
    mesh.base = values_of<float>(file(F::verts));
    // Besides refusing an empty model, this keeps rows above zero, which the blendshape code below
    // relies on when it divides by it.
    if (mesh.base.empty()) {
        ZYK_THROW(std::runtime_error, name(F::verts) << ": the head model has no vertices");
    }
    require_groups(mesh.base.size(), 3, name(F::verts), "vertices");
    // The other files follow the base file's count: a base file of another
    // count is the one at fault, not the first file that disagrees with it.
    if (vertex_count != 0 && mesh.base.size() != 3 * vertex_count) {
        ZYK_THROW(std::runtime_error, name(F::verts) << ": " << mesh.base.size() / 3 << " vertices, the head model has "
                                                     << vertex_count);
    }
    // One row is one coordinate, so vertex v owns rows 3v to 3v + 2.
    const std::size_t rows = mesh.base.size();
    const std::size_t N = rows / 3;

    mesh.mean = values_of<float>(file(F::means));
    // The sum below indexes both arrays with the same row, so the lengths must match exactly.
    if (mesh.mean.size() != rows) {
        ZYK_THROW(std::runtime_error, name(F::means) << ": " << mesh.mean.size() << " mean values for " << N
                                                     << " vertices, " << rows << " needed");
    }
    mesh.base_and_mean.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        mesh.base_and_mean[i] = mesh.base[i] + mesh.mean[i];
    }

    // One blendshape after another in the file; kept row by row.
    const auto blendshapes = values_of<float>(file(F::blendshapes));
    // An empty blendshape file passes and gives K = 0.
    require_groups(blendshapes.size(), rows, name(F::blendshapes), "blendshapes");
    mesh.K = blendshapes.size() / rows;
    mesh.blendshapes.resize(blendshapes.size());
    for (std::size_t k = 0; k < mesh.K; ++k) {
        for (std::size_t row = 0; row < rows; ++row) {
            // Transposes the file so that the K weights' factors for one coordinate lie side by
            // side. With 6 rows and K = 2, row 2 of blendshape 1 moves from index 1 * 6 + 2 = 8 to
            // 2 * 2 + 1 = 5.
            mesh.blendshapes[row * mesh.K + k] = blendshapes[k * rows + row];
        }
    }

    const auto triangles = values_of<std::int32_t>(file(F::triangles));
    require_groups(triangles.size(), 3, name(F::triangles), "triangles");
    mesh.triangles.resize(triangles.size() / 3);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        // Checked against N, the count of the base file just read, which is why the vertices are
        // decoded before the triangles.
        require_index(triangles[i], 0, N, i, name(F::triangles), "vertices");
        mesh.triangles[i / 3][i % 3] = triangles[i];
    }

    const auto texture = values_of<float>(file(F::texture));
    require_groups(texture.size(), 2, name(F::texture), "texture coordinates");
    mesh.pairs.resize(texture.size() / 2);
    for (std::size_t i = 0; i < texture.size(); ++i) {
        mesh.pairs[i / 2][i % 2] = texture[i];
    }

    // The landmark vertices come from a built-in table, not from one of the five files.
    model.landmark_vertices.assign(zyk::landmark_to_head_vertex.begin(), zyk::landmark_to_head_vertex.end());
    return model;
}

ftk_head_model ftk_load_head_model(const std::string& verts_path, const std::string& means_path,
                                   const std::string& blendshapes_path, const std::string& triangles_path,
                                   const std::string& texture_path, std::size_t vertex_count)
{
    // The order must match ftk_head_model_file, because the builder looks up both bytes and names
    // by that enum's values.
    const ftk_head_model_files<std::string> names{verts_path, means_path, blendshapes_path, triangles_path,
                                                  texture_path};
    // Owns the bytes that the spans in files point to, so it has to live until the model is built.
    ftk_head_model_files<std::vector<std::uint8_t>> contents;
    ftk_head_model_files<std::span<const std::uint8_t>> files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        contents[i] = lbf::read_file_bytes(names[i]);
        files[i] = contents[i];
    }
    return ftk_make_head_model(files, names, vertex_count);
}

ftk_edge_topology ftk_make_edge_topology(std::span<const std::uint8_t> edge_faces,
                                         std::span<const std::uint8_t> edge_vertices,
                                         const std::string& edge_faces_name, const std::string& edge_vertices_name,
                                         std::size_t triangle_count, std::size_t vertex_count)
{
    // checked_pairs reports a bad index with its file and byte offset; the call around it then
    // compares the two list lengths and sets the flags.
    return ftk_edge_topology_from_pairs(checked_pairs(edge_faces, edge_faces_name, -1, triangle_count, "triangles"),
                                   checked_pairs(edge_vertices, edge_vertices_name, 0, vertex_count, "vertices"),
                                   triangle_count, vertex_count);
}

ftk_edge_topology ftk_build_edge_topology(const std::string& edge_faces_path, const std::string& edge_vertices_path,
                                          std::size_t triangle_count, std::size_t vertex_count)
{
    // Both buffers stay alive as locals while the builder reads them through spans.
    const auto faces = lbf::read_file_bytes(edge_faces_path);
    const auto vertices = lbf::read_file_bytes(edge_vertices_path);
    return ftk_make_edge_topology(faces, vertices, edge_faces_path, edge_vertices_path, triangle_count, vertex_count);
}
