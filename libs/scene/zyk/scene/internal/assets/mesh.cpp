/*
 * Holds a mesh's geometry, bone animations and skeleton, counts the bytes they cost and describes
 * them to the asset builder. The data comes in from a ".ksm2" load, whose result several meshes
 * can share, or through the separate setters. The setters call no builder, so they must run before
 * build, which describes what is set at that moment and keeps the ids it gets back. Shared file
 * contents are only read here: a mesh that has to rewrite its first animation switches to a
 * private copy.
 */
#include <zyk/scene/internal/assets/mesh.hpp>

#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <cstring>

namespace zyk::assets {

// Animations and skeleton start as empty objects, not null pointers, so the other methods
// dereference them unchecked. Only m_data can be null, until geometry is set. The builder is a
// plain pointer that must outlive the calls to build.
mesh::mesh(std::string name, gpu_asset_builder* builder)
    : logged_object("assets::mesh")
    , m_name(std::move(name))
    , m_builder(builder)
{
}

std::string mesh::get_name()
{
    return m_name;
}

std::vector<std::string> mesh::get_sub_geometries()
{
    return m_data ? m_data->sub_geometries : std::vector<std::string>{};
}

std::vector<std::string> mesh::get_animations()
{
    // One name per record, in record order; a name that two records share appears twice.
    std::vector<std::string> names;
    names.reserve(m_animations->size());
    for (const auto& animation : *m_animations) {
        names.push_back(animation.name);
    }
    return names;
}

std::size_t mesh::held_bytes_of(std::size_t name_size, const mesh_data* data,
    const std::vector<skinned_animation>& animations, const skeleton& bones) noexcept
{
    // Counted as if the mesh held them alone, shared with another mesh of
    // its file or not.
    std::size_t bytes = name_size;
    // A mesh without geometry still counts its name, animations and bones.
    if (data != nullptr) {
        // With three copies, 100 vertices of 32 bytes and 300 indices of 2 bytes add 3 * (3200 +
        // 600) = 11400 bytes; draw ranges and names are added once.
        bytes += memory_bounds::mesh_file_copies * (data->vertices.bytes.size() + data->indices.bytes.size());
        // sizeof does not evaluate its operand, so naming element 0 is fine even when there are no
        // ranges.
        bytes += data->indices.draw_ranges.size() * sizeof(data->indices.draw_ranges[0]);
        for (const auto& name : data->sub_geometries) {
            bytes += name.size();
        }
    }
    for (const auto& animation : animations) {
        bytes += animation.name.size() + 2 * animation.matrices.size() * sizeof(bone_matrix);
    }
    bytes += bones.parents.size() + bones.matrices.size() * sizeof(bones.matrices[0]);
    for (const auto& name : bones.names) {
        bytes += name.size();
    }
    return bytes;
}

std::size_t mesh::held_bytes() const noexcept
{
    return held_bytes_of(m_name.size(), m_data.get(), *m_animations, *m_skeleton);
}

// Counts a file no mesh has taken yet, which lets make_ksm2_mesh_data ask the load budget before
// it changes the mesh.
std::size_t mesh::held_bytes_with(std::size_t name_size, const file_contents& file) noexcept
{
    return held_bytes_of(name_size, &file.geometry, file.animations, file.bones);
}

// A null pointer leaves the mesh without geometry, and build then throws. After a file load this
// lets go of the file's geometry only: the animation and skeleton pointers still keep the whole
// file_contents alive.
void mesh::set_mesh_data(std::unique_ptr<mesh_data> data)
{
    m_data = std::move(data);
}

void mesh::set_file_contents(std::shared_ptr<const file_contents> file)
{
    m_bone_count = file->bone_count;
    // Forgets any private copy, so that the next set_first_animation_matrices copies the new
    // file's animations instead of writing into the old ones.
    m_own_animations.reset();
    // These three pointers point at members but share ownership of the whole file_contents, so it
    // lives until the last mesh using any part of it lets go. `file` must not be null.
    m_animations = std::shared_ptr<const std::vector<skinned_animation>>(file, &file->animations);
    m_skeleton = std::shared_ptr<const skeleton>(file, &file->bones);
    m_data = std::shared_ptr<const mesh_data>(file, &file->geometry);
}

void mesh::set_skinning(std::uint32_t bone_count, std::vector<skinned_animation> animations, skeleton bones)
{
    m_bone_count = bone_count;
    // The same vector is kept under a writable and a read-only pointer. As m_own_animations is
    // set, set_first_animation_matrices can write in place without copying first.
    m_own_animations = std::make_shared<std::vector<skinned_animation>>(std::move(animations));
    m_animations = m_own_animations;
    m_skeleton = std::make_shared<const skeleton>(std::move(bones));
}

void mesh::set_first_animation_matrices(const std::vector<bone_matrix>& matrices)
{
    // Without animations there is no first record to write. When the caller passes back the very
    // vector stored here there is nothing to change, and a shared file is not copied for it.
    if (m_animations->empty() || &m_animations->front().matrices == &matrices) {
        return;
    }
    // Once: a file's animations stay as the file gave them for its other
    // meshes (the copy is within the three copies of the file asked for
    // as it was read).
    if (!m_own_animations) {
        // Copies all the records, not just the first, because m_animations must go on showing the
        // complete list; both pointers then lead to the copy, so readers see the write below.
        m_own_animations = std::make_shared<std::vector<skinned_animation>>(*m_animations);
        m_animations = m_own_animations;
    }
    m_own_animations->front().matrices = matrices;
}

void mesh::build()
{
    // Both checks come before the first builder call, so a mesh refused here registers nothing.
    if (!m_data) {
        ZYK_THROW(std::runtime_error, "Mesh `" + m_name + "` has no data to build");
    }
    // The height of an animation texture is its matrix count over the bones.
    if (m_bone_count == 0 && !m_animations->empty()) {
        ZYK_THROW(std::runtime_error, "Mesh `" + m_name + "` has animations but no bones");
    }
    const auto& vertices = m_data->vertices;
    mesh_description description;
    description.name = m_name;
    // A view, not a copy: the bytes belong to m_data, which must stay alive and unchanged while
    // the builder reads them.
    description.vertices = data_t::create_non_owning(vertices.bytes.data(), vertices.bytes.size());
    description.static_attributes = vertices.static_layout.attributes;
    description.dynamic_attributes = vertices.dynamic_layout.attributes;
    description.vertex_count = static_cast<std::uint32_t>(vertices.vertex_count);
    description.indices = data_t::create_non_owning(m_data->indices.bytes.data(), m_data->indices.bytes.size());
    description.index_type = m_data->indices.type;
    description.draw_ranges = m_data->indices.draw_ranges;
    for (const auto& animation : *m_animations) {
        // Row f holds frame f; texels 3b ... 3b + 2 hold the rows of bone b.
        texture_description texture;
        texture.name = m_name + "_" + animation.name;
        // For 20 bones and 600 matrices the texture is 60 texels wide and 600 / 20 = 30 frames
        // high. The check above keeps the bone count from being zero in that division.
        texture.width = 3 * m_bone_count;
        texture.height = static_cast<std::uint32_t>(animation.matrices.size() / m_bone_count);
        texture.depth = 1;
        texture.layers = 1;
        texture.kind = texture_kind::flat;
        texture.pixel_format = pixel_format_code::rgba32f;
        texture.filtering = interfaces::texture_filtering_mode::point;
        texture.data = data_t::create_non_owning(
            animation.matrices.data(), animation.matrices.size() * sizeof(bone_matrix));
        const auto id = m_builder->build_texture(texture);
        description.animation_texture_ids.push_back(id);
        // The description lists the ids in record order, one per animation, while this map is
        // keyed by name: of two animations with the same name, the later one's id is found.
        m_animation_textures[animation.name] = id;
    }
    // Last, because the description must already carry the ids of all the animation textures.
    m_mesh_id = m_builder->build_mesh(description);
}

} // namespace zyk::assets

namespace zyk {

void make_ksm2_mesh_data(assets::mesh& mesh, const std::string& file_name)
{
    // The attributes add up to 12 + 4 + 4 + 4 + 4 + 4 = 32 bytes, the vertex size used for the
    // copy below; a change to one has to be matched in the other.
    vertex_layout skinned;
    skinned.add(attribute_type::float32, 3, "attrib_pos", false);
    skinned.add(attribute_type::int_2_10_10_10, 1, "attrib_n", true);
    skinned.add(attribute_type::int_2_10_10_10, 1, "attrib_t", true);
    skinned.add(attribute_type::uint16, 2, "attrib_uv", true);
    skinned.add(attribute_type::uint8, 4, "attrib_bones", false);
    skinned.add(attribute_type::uint8, 4, "attrib_weights", true);

    // Another mesh's load of the same file, under this name or another,
    // made it already while that mesh is held: it is not read again.
    bool read = false;
    auto contents = resource_manager::instance().read_once<assets::mesh::file_contents>(
        file_name, "", [&](const std::vector<std::uint8_t>& bytes) {
            read = true;
            // The file's counts are held to what its bytes can hold: its
            // vertices, indices and animations take at most its size, kept
            // three times (here, in the render description and on the GPU).
            // Asked before it is parsed.
            load_budget::check(mesh.get_name().size() + memory_bounds::mesh_file_copies * bytes.size(),
                "Unable to load mesh: " + file_name + ": its data");
            auto file = read_ksm2_file(bytes.data(), bytes.size(), file_name);
            ZYK_LOG_INFO(mesh.get_logger()) << "KSM2 mesh `" << mesh.get_name() << "` parsed";

            auto made = std::make_shared<assets::mesh::file_contents>();
            auto& data = made->geometry;
            // Moves the layout out of the enclosing function, so this callback can do its work
            // only once per call of make_ksm2_mesh_data.
            data.vertices.static_layout = std::move(skinned);
            data.vertices.vertex_count = file.vertices.size();
            data.vertices.bytes.resize(file.vertices.size() * 32);
            // An empty vector may give a null data pointer, which memcpy must not get even for
            // zero bytes.
            if (!file.vertices.empty()) {
                std::memcpy(data.vertices.bytes.data(), file.vertices.data(), data.vertices.bytes.size());
            }
            // Indices take two bytes each: 300 of them make 600 bytes.
            data.indices.bytes.resize(file.indices.size() * 2);
            if (!file.indices.empty()) {
                std::memcpy(data.indices.bytes.data(), file.indices.data(), data.indices.bytes.size());
            }
            for (const auto& range : file.draw_ranges) {
                data.indices.draw_ranges.emplace_back(range[0], range[1]);
            }
            data.sub_geometries = std::move(file.sub_geometries);
            made->bone_count = static_cast<std::uint32_t>(file.bone_count);
            made->animations = std::move(file.animations);
            made->bones = std::move(file.bones);
            return made;
        });
    // The callback did not run, so the budget has not been asked for this mesh yet; the contents
    // are already parsed, so their counted size is used instead of the file's.
    if (!read) {
        load_budget::check(assets::mesh::held_bytes_with(mesh.get_name().size(), *contents),
            "Unable to load mesh: " + file_name + ": its data");
    }
    // The mesh changes only here, so an exception from the read, the parse or a budget check
    // leaves it as it was.
    mesh.set_file_contents(std::move(contents));
}

} // namespace zyk
