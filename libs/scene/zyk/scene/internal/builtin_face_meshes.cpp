// The meshes of the tracked face: the face surface and its wireframe, over
// the reference face model's vertices.

#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>

namespace zyk {

namespace {

// Builds the tracked face's vertices and indices from built-in tables, either as filled triangles
// or as lines along their edges. Both meshes get the same vertices, with region weights that fall
// off with the distance from groups of landmarks; the retouch shader uses them to limit its
// effects to skin, teeth and eyes. The model is a set of views set up at first use, while the
// weights are worked out anew for each mesh.
struct face_model {
    std::span<const float> positions;        // x, y, z per vertex
    std::span<const std::uint16_t> uvs;       // u, v per vertex, 0 ... 65535
    std::span<const std::uint16_t> triangles; // three vertex numbers per triangle
    std::span<const std::int32_t> landmark_vertices;  // the vertex of each of the 68 landmarks
};

// The reference face model of face tracking: geometry 1 of the built-in
// face geometry.
const face_model& reference_face()
{
    // Built once, on the first call. The spans own nothing, so the tables behind them must outlive
    // every use of the model. positions_size counts bytes, 12 to a vertex.
    static const face_model model = [] {
        const auto& geometry = builtin_face_geometry().at(1);
        const auto vertices = geometry.positions_size / (3 * sizeof(float));
        return face_model{
            {geometry.positions, vertices * 3},
            {geometry.texture_coordinates, vertices * 2},
            {geometry.indices, geometry.index_count},
            landmark_to_head_vertex,
        };
    }();
    return model;
}

struct point {
    float x;
    float y;
};

point vertex_xy(const face_model& face, std::size_t v)
{
    // z is left out, so mark_nearest measures its distances in the x-y plane alone.
    return {face.positions[v * 3], face.positions[v * 3 + 1]};
}

// Centre of the vertices of landmarks first ... last.
point landmark_centre(const face_model& face, int first, int last)
{
    point c{0, 0};
    for (int l = first; l <= last; ++l) {
        const auto p = vertex_xy(face, static_cast<std::size_t>(face.landmark_vertices[l]));
        c.x += p.x;
        c.y += p.y;
    }
    const auto n = static_cast<float>(last - first + 1);
    return {c.x / n, c.y / n};
}

// Writes a weight into one channel of the `count` vertices nearest to
// `centre`: 255 at the centre, falling off to 1 at the farthest of them.
void mark_nearest(const face_model& face, std::vector<std::uint8_t>& mask, int channel, point centre, std::size_t count)
{
    const auto vertices = face.positions.size() / 3;
    std::vector<std::pair<float, std::size_t>> by_distance(vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
        const auto p = vertex_xy(face, v);
        by_distance[v] = {std::hypot(p.x - centre.x, p.y - centre.y), v};
    }
    // count must lie between 1 and the number of vertices: more would sort past the end, and 0
    // would make count - 1 wrap. The model therefore needs at least the 3223 vertices that
    // face_mask asks for.
    std::partial_sort(by_distance.begin(), by_distance.begin() + static_cast<std::ptrdiff_t>(count), by_distance.end());
    // The lower limit prevents 0 / 0 below when all the chosen vertices sit on the centre.
    const float reach = std::max(by_distance[count - 1].first, 1e-6f);
    for (std::size_t i = 0; i < count; ++i) {
        const auto [distance, v] = by_distance[i];
        // Halfway out the weight is 1 + 254 * 0.5 = 128. Vertices not chosen keep what the channel
        // held, 0 after face_mask's fill.
        const float weight = 1.0f + 254.0f * (1.0f - distance / reach);
        mask[v * 4 + static_cast<std::size_t>(channel)] = static_cast<std::uint8_t>(std::lround(weight));
    }
}

// Per-vertex region weights read as a colour: red the skin (every vertex but
// the outer rim), green the teeth around the inner lips, blue both eyes;
// alpha 255.
std::vector<std::uint8_t> face_mask(const face_model& face)
{
    constexpr std::size_t skin_vertices = 3223;
    constexpr std::size_t teeth_vertices = 844;
    constexpr std::size_t eye_vertices = 277;
    const auto vertices = face.positions.size() / 3;
    std::vector<std::uint8_t> mask(vertices * 4, 0);
    for (std::size_t v = 0; v < vertices; ++v) {
        mask[v * 4 + 3] = 255;
    }
    mark_nearest(face, mask, 0, landmark_centre(face, 27, 35), skin_vertices);
    mark_nearest(face, mask, 1, landmark_centre(face, 60, 67), teeth_vertices);
    mark_nearest(face, mask, 2, landmark_centre(face, 36, 41), eye_vertices);
    // Writes the same channel as the eye before; a vertex near both keeps the weight of this later
    // call, not the larger one or the sum.
    mark_nearest(face, mask, 2, landmark_centre(face, 42, 47), eye_vertices);
    return mask;
}

vertex_data face_vertices(bool dynamic_positions)
{
    const auto& face = reference_face();
    const auto vertices = face.positions.size() / 3;
    const auto mask = face_mask(face);
    vertex_data data;
    data.static_layout.add(attribute_type::float32, 3, "attrib_pos_static", false);
    data.static_layout.add(attribute_type::uint16, 2, "attrib_uv", true);
    data.static_layout.add(attribute_type::uint8, 4, "attrib_red_mask", true);
    // Only the layout is declared here; the bytes filled below hold the static attributes alone.
    if (dynamic_positions) {
        data.dynamic_layout.add(attribute_type::float32, 3, "attrib_pos", false);
    }
    data.vertex_count = vertices;
    data.bytes.resize(vertices * data.static_layout.stride);
    auto* out = data.bytes.data();
    for (std::size_t v = 0; v < vertices; ++v) {
        // Offsets 12 and 16 follow from the order and sizes of the attributes added above: three
        // floats, two 16-bit values, four bytes. A change there needs one here.
        std::memcpy(out, &face.positions[v * 3], 12);
        std::memcpy(out + 12, &face.uvs[v * 2], 4);
        std::memcpy(out + 16, &mask[v * 4], 4);
        out += data.static_layout.stride;
    }
    return data;
}

index_data indices_of(const std::vector<std::uint16_t>& indices)
{
    index_data data;
    data.bytes.resize(indices.size() * 2);
    std::memcpy(data.bytes.data(), indices.data(), data.bytes.size());
    data.draw_ranges = {{0, static_cast<std::uint32_t>(indices.size())}};
    return data;
}

} // namespace

mesh_data asset_manager::make_face_mesh(bool dynamic_positions)
{
    const auto& face = reference_face();
    mesh_data data;
    data.vertices = face_vertices(dynamic_positions);
    data.indices = indices_of({face.triangles.begin(), face.triangles.end()});
    data.sub_geometries = {"retouch"};
    return data;
}

mesh_data asset_manager::make_wireframe_mesh(bool dynamic_positions)
{
    const auto& face = reference_face();
    std::vector<std::uint32_t> keys;
    keys.reserve(face.triangles.size());
    // The smaller number goes into the high half, so an edge has one key whichever way its
    // triangles run: 5-2 and 2-5 both give 2 * 65536 + 5 = 131077. Vertex numbers have 16 bits, so
    // the halves never overlap.
    const auto key = [](std::uint32_t a, std::uint32_t b) { return std::min(a, b) << 16 | std::max(a, b); };
    for (std::size_t t = 0; t + 2 < face.triangles.size(); t += 3) {
        const std::uint32_t a = face.triangles[t];
        const std::uint32_t b = face.triangles[t + 1];
        const std::uint32_t c = face.triangles[t + 2];
        keys.insert(keys.end(), {key(a, b), key(b, c), key(a, c)});
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::uint16_t> lines;
    // 0 can mean that no key came before, since two different vertices never give it: the larger
    // number is at least 1.
    std::uint32_t previous = 0;
    for (const auto k : keys) {
        // Sorting put equal keys side by side, so comparing with the last one kept is enough.
        // Triangles 0 1 2 and 2 1 3 share the edge 1-2 and give 5 lines, or 10 indices.
        if (k != previous) {
            lines.push_back(static_cast<std::uint16_t>(k & 0xFFFF));
            lines.push_back(static_cast<std::uint16_t>(k >> 16));
            previous = k;
        }
    }
    mesh_data data;
    data.vertices = face_vertices(dynamic_positions);
    data.indices = indices_of(lines);
    data.sub_geometries = {"wireframe"};
    return data;
}

} // namespace zyk
