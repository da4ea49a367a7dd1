/*
 * Sets up the GPU side of tracked faces: offscreen passes with their textures and the shaders that
 * go with them. The first face also triggers the resources common to all faces, among them a
 * reference face mesh widened by a ring of extra triangles around its border. That ring comes from
 * the mesh's boundary edges, which are found by cancelling each inner edge against its opposite
 * and chaining what is left. Each face then gets three passes and three shaders of its own, stored
 * in a record whose id goes back to the caller.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/face_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/render_targets.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <zyk/rak/fx_resources.hpp>

#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

namespace zyk {

namespace {

// The shader texts live in the SDK resource folder (zyk_shaders/zyk/face/).
constexpr const char* static_position_vertex = "#include <zyk/face/static_position.vert>\n";
constexpr const char* static_position_fragment = "#include <zyk/face/static_position.frag>\n";
constexpr const char* uv_morph_vertex = "#include <zyk/face/uv_morph.vert>\n";
constexpr const char* auto_morph_vertex = "#include <zyk/face/auto_morph.vert>\n";
constexpr const char* fisheye_vertex = "#include <zyk/face/fisheye.vert>\n";
constexpr const char* translation_fragment = "#include <zyk/face/translation.frag>\n";

// Geometry 1 of the built-in face geometry: the reference face mesh.
constexpr std::int32_t reference_face_geometry = 1;

// Packs a directed edge into one number, the start above the low 16 bits and the end in them: 2 to
// 5 gives 2 * 65536 + 5 = 131077. Sorted keys therefore group the edges by start vertex, on which
// the search in boundary_loops relies.
std::uint64_t edge_key(std::uint32_t from, std::uint32_t to)
{
    return std::uint64_t{from} * 65536 + to;
}

} // namespace

// Returns chains of vertices, a closed one ending with the vertex it began with. For the triangles
// 0 1 2 and 0 2 3, the edge 2 to 0 of the first is cancelled by 0 to 2 of the second, and the rest
// gives 0 1 2 3 0. The triangles must be wound alike, or shared edges do not cancel.
std::vector<std::vector<std::uint16_t>> boundary_loops(std::span<const std::uint16_t> triangles)
{
    // An inner edge is met once in each direction; what remains bounds the
    // mesh.
    std::set<std::uint64_t> edges;
    // Written as t + 2 < size so that an empty list is no special case and one or two left-over
    // indices are ignored.
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const std::uint32_t corners[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
        for (int e = 0; e < 3; ++e) {
            const auto a = corners[e];
            const auto b = corners[(e + 1) % 3];
            if (const auto reverse = edges.find(edge_key(b, a)); reverse != edges.end()) {
                edges.erase(reverse);
            } else {
                edges.insert(edge_key(a, b));
            }
        }
    }

    std::vector<std::vector<std::uint16_t>> loops;
    // Every edge is removed as it is walked, so the loops end for any input. Each chain starts
    // from the smallest key left.
    while (!edges.empty()) {
        auto edge = *edges.begin();
        edges.erase(edges.begin());
        std::vector<std::uint16_t> loop{static_cast<std::uint16_t>(edge / 65536)};
        for (;;) {
            const auto to = static_cast<std::uint16_t>(edge % 65536);
            loop.push_back(to);
            if (to == loop.front()) {
                break;
            }
            // The smallest key that starts at `to` is the first one not below (to, 0). If several
            // edges leave that vertex, the one with the lowest end is followed.
            const auto next = edges.lower_bound(edge_key(to, 0));
            // A boundary that does not close (a mesh that is not a surface)
            // ends its chain here instead of running on.
            if (next == edges.end() || *next / 65536 != to) {
                break;
            }
            edge = *next;
            edges.erase(next);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

// Keeps the mesh as it is and appends a second copy of its border vertices, joined to the first by
// a strip of triangles. The copies have the same positions and differ only in their texture
// coordinates.
skirted_mesh add_skirt(std::span<const float> positions, std::span<const std::uint16_t> uvs,
    std::span<const std::uint16_t> triangles)
{
    const auto loops = boundary_loops(triangles);
    static const std::vector<std::uint16_t> no_loop;
    // Only the first loop gets a skirt; other boundaries, such as holes, stay open. Without a
    // boundary the mesh comes back with no extra vertices.
    const auto& loop = loops.empty() ? no_loop : loops.front();
    // The closing vertex repeats the first, so a loop of 0 1 2 3 0 adds four vertices, not five.
    const std::size_t skirt = loop.empty() ? 0 : loop.size() - 1;
    const std::size_t mesh_vertices = positions.size() / 3;

    skirted_mesh mesh;
    mesh.vertex_count = static_cast<std::uint32_t>(mesh_vertices + skirt);
    mesh.vertices.reserve(mesh.vertex_count * 5);
    // Writes five floats, a position and a texture coordinate scaled from 16 bits to 0..1. The
    // attributes declared in build_static_resources must match this layout.
    const auto add_vertex = [&](std::size_t v, float u_scale, float offset) {
        mesh.vertices.insert(mesh.vertices.end(), {positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2],
                                                      u_scale * (uvs[v * 2] / 65535.0f) + offset,
                                                      u_scale * (uvs[v * 2 + 1] / 65535.0f) + offset});
    };
    for (std::size_t v = 0; v < mesh_vertices; ++v) {
        add_vertex(v, 1.0f, 0.0f);
    }
    for (std::size_t k = 0; k < skirt; ++k) {
        // 2 * x - 0.5 doubles the distance from the centre 0.5: 0.5 stays, 0 becomes -0.5 and 1
        // becomes 1.5. The copied border thus lies outside the original one in texture space.
        add_vertex(loop[k], 2.0f, -0.5f);
    }

    mesh.indices.assign(triangles.begin(), triangles.end());
    // Two triangles fill the strip beside each border edge. loop[k + 1] is in range for the last k
    // because of the repeated vertex, while the outer ring has no such repeat and wraps by the
    // modulo. The indices are 16 bits wide, so mesh and skirt together must not exceed 65536
    // vertices.
    for (std::size_t k = 0; k < skirt; ++k) {
        const auto outer = static_cast<std::uint16_t>(mesh_vertices + k);
        const auto next_outer = static_cast<std::uint16_t>(mesh_vertices + (k + 1) % skirt);
        mesh.indices.insert(mesh.indices.end(), {loop[k], loop[k + 1], outer, outer, loop[k + 1], next_outer});
    }
    return mesh;
}

face_builder::face_builder(::rak::fx_resources& resources, rak_resources_manager& manager, backend_context& context)
    : logged_object("face_builder")
    , m_resources(&resources)
    , m_manager(&manager)
    , m_context(&context)
{
}

face_builder::~face_builder() = default;

// Makes the texture first, since the pass description needs its id, and returns the pass handle
// followed by the texture id; the callers' std::tie depends on that order. The ids of the pass's
// colour attachments are appended to texture_list.
std::pair<std::uint32_t, std::uint32_t> face_builder::build_face_pass(const std::string& pass_name,
    const std::string& texture_name, std::uint32_t size, pixel_format_code format,
    const std::array<float, 4>& clear_color, std::vector<std::uint32_t>& texture_list)
{
    const auto texture = build_target_texture(*m_context, texture_name);
    target_pass pass;
    pass.name = pass_name;
    pass.width = size;
    pass.height = size;
    pass.attachment_name = texture_name;
    pass.format = format;
    pass.clear_color = clear_color;
    pass.texture_id = texture;
    const auto description = describe_target_pass(pass);
    const auto handle = m_context->get_passes_builder().build(description);
    for (const auto& attachment : description.color_attachments) {
        texture_list.push_back(attachment.texture_id);
    }
    ZYK_LOG_INFO(get_logger()) << "pass " << pass_name << " created. handle: " << handle;
    return {handle, texture};
}

void face_builder::build_static_resources()
{
    const auto& table = builtin_face_geometry();
    const auto found = table.find(reference_face_geometry);
    if (found == table.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    const auto& face = found->second;
    // positions_size is in bytes: 36 bytes are 3 vertices, hence 9 position floats and 6 texture
    // coordinates.
    const auto vertices = face.positions_size / (3 * sizeof(float));
    const auto mesh = add_skirt({face.positions, vertices * 3}, {face.texture_coordinates, vertices * 2},
        {face.indices, face.index_count});

    mesh_description drawable;
    drawable.name = "ZYK::FACE::STATIC_POS_DRAWABLE";
    // The description only points into the local mesh, so the mesh must stay alive and unchanged
    // until the build call below has returned.
    drawable.vertices = data_t::create_non_owning(mesh.vertices.data(), mesh.vertices.size() * sizeof(float));
    drawable.static_attributes = {{attribute_type::float32, 3, false, "attrib_pos"},
        {attribute_type::float32, 2, false, "attrib_uv"}};
    drawable.vertex_count = mesh.vertex_count;
    drawable.indices = data_t::create_non_owning(mesh.indices.data(), mesh.indices.size() * sizeof(std::uint16_t));
    drawable.index_type = index_type::uint16;
    drawable.draw_ranges = {{0, static_cast<std::uint32_t>(mesh.indices.size())}};
    m_static_position_drawable = m_context->get_mesh_builder().build(drawable);

    std::tie(m_static_position_pass, m_static_position_texture) = build_face_pass("ZYK::FACE::STATIC_POS_PASS",
        "ZYK::FACE::STATIC_POS_TEXTURE", 512, pixel_format_code::rgba16f, {0, 0, 0, 0.5f}, m_static_position_textures);

    m_static_position_shader = m_context->get_shader_builder().build(describe_builtin_shader(
        "ZYK::FACE::STATIC_POS_SHADER", static_position_vertex, static_position_fragment, true));
    // Set last, so if a step above throws, the next face starts the static part again.
    m_static_resources_built = true;
}

// Registers one face and returns the id of its record. The static resources are made by the first
// call only, and every record refers to the same static position texture.
std::uint32_t face_builder::build(const face_description& description)
{
    if (!m_static_resources_built) {
        build_static_resources();
    }

    face_record record;
    record.face_index = description.face_index;
    record.face_mesh_handle = description.face_mesh_id;

    // The face index keeps the names of different faces apart, as in ZYK::FACE::0::UV_MORPH_PASS.
    const auto prefix = "ZYK::FACE::" + std::to_string(description.face_index);
    auto& shaders = m_context->get_shader_builder();

    // This target is smaller than the other two and uses rgba8, which holds only values from 0 to
    // 1, and it is cleared to the middle of that range. The rgba16f targets below can also hold
    // negative values and start from 0.
    std::tie(record.uv_morph_pass, record.uv_morph_texture) = build_face_pass(prefix + "::UV_MORPH_PASS",
        prefix + "::UV_MORPH_TEXTURE", 256, pixel_format_code::rgba8, {0.5f, 0.5f, 0.5f, 0.5f}, m_uv_morph_textures);
    record.uv_morph_shader = shaders.build(describe_builtin_shader(prefix, uv_morph_vertex, translation_fragment, true));

    std::tie(record.auto_morph_pass, record.auto_morph_texture) = build_face_pass(prefix + "::AUTO_MORPH_PASS",
        prefix + "::AUTO_MORPH_TEXTURE", 512, pixel_format_code::rgba16f, {0, 0, 0, 1}, m_auto_morph_textures);
    record.auto_morph_shader = shaders.build(
        describe_builtin_shader(prefix + "::AUTO_MORPH_SAHADER", auto_morph_vertex, translation_fragment, true));

    std::tie(record.fisheye_pass, record.fisheye_texture) = build_face_pass(prefix + "::AUTO_MORPH_FISHEYE_PASS",
        prefix + "::AUTO_MORPH_FISHEYE_TEXTURE", 512, pixel_format_code::rgba16f, {0, 0, 0, 1}, m_fisheye_textures);
    record.fisheye_shader = shaders.build(
        describe_builtin_shader(prefix + "::AUTO_MORPH_FISHEYE_SAHADER", fisheye_vertex, translation_fragment, true));

    record.static_position_texture = m_static_position_texture;
    m_built = true;
    return m_manager->add_face(record);
}

} // namespace zyk
