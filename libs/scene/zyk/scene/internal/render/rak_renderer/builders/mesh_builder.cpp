/*
 * Copies a mesh description's bytes and attribute layout into the effect's resource lists and
 * registers the result as one mesh. Attributes and vertices go into a vertex source and indices
 * into an optional index source; drawables then tie the two together by id. Source and drawable
 * ids are positions in those lists, so entries must not be removed or reordered while a record
 * refers to them. A mesh with attributes needs the conversion installed before build runs.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>

#include <zyk/rak/fx_resources.hpp>

namespace zyk {
namespace {

std::uint32_t whole_index_count(const mesh_description& description)
{
    // The buffer size is in bytes, so 12 bytes hold six 16-bit or three 32-bit indices, and the
    // division drops a trailing partial index. Every index type other than uint32 counts as two
    // bytes.
    const std::size_t index_size = description.index_type == index_type::uint32 ? 4 : 2;
    return static_cast<std::uint32_t>(description.indices.size() / index_size);
}

} // namespace

mesh_builder::mesh_builder(::rak::fx_resources& resources, rak_resources_manager& manager)
    : logged_object("mesh_builder")
    , m_resources(&resources)
    , m_manager(&manager)
{
}

mesh_builder::~mesh_builder() = default;

std::uint32_t mesh_builder::build(const mesh_description& description)
{
    auto& sources = m_resources->vertex_sources_;
    sources.emplace_back();
    const auto vertex_source_id = static_cast<std::uint32_t>(sources.size() - 1);

    // The conversion may refuse an attribute; the source is reached through
    // its index so that nothing dangles meanwhile.
    std::uint64_t dynamic_stride = 0;
    for (const auto& attribute : description.dynamic_attributes) {
        const auto [format, size] = m_conversion(attribute);
        auto& source = sources[vertex_source_id];
        source.dynamic_attributes_.push_back(format);
        source.attribute_names_.push_back(attribute.name);
        dynamic_stride += size;
    }
    // Both loops append to one name list, which therefore holds the dynamic names first; swapping
    // the loops would change which attribute a position in it stands for.
    for (const auto& attribute : description.static_attributes) {
        const auto [format, size] = m_conversion(attribute);
        auto& source = sources[vertex_source_id];
        source.static_attributes_.push_back(format);
        source.attribute_names_.push_back(attribute.name);
    }
    {
        auto& source = sources[vertex_source_id];
        const auto& vertices = description.vertices;
        source.static_data_.assign(vertices.data(), vertices.data() + vertices.size());
        // Only the size of the dynamic data is recorded here. Attributes of 12 and 8 bytes make a
        // stride of 20, so 100 vertices need 2000 bytes; without dynamic attributes the size is 0.
        source.dynamic_vb_size_ = dynamic_stride * description.vertex_count;
    }

    std::uint32_t index_source_id = invalid_id;
    if (!description.indices.empty()) {
        const auto& indices = description.indices;
        ::rak::index_source index_source;
        index_source.data_.assign(indices.data(), indices.data() + indices.size());
        index_source.uint32_ = description.index_type == index_type::uint32;
        m_resources->index_sources_.push_back(std::move(index_source));
        index_source_id = static_cast<std::uint32_t>(m_resources->index_sources_.size() - 1);
    }

    mesh_record record;
    record.vertex_source_id = vertex_source_id;
    record.index_source_id = index_source_id;
    const auto add_drawable = [&](std::uint32_t count, std::uint32_t first) {
        auto& drawables = m_resources->drawables_;
        drawables.push_back({vertex_source_id, index_source_id, count, first});
        const auto id = static_cast<std::uint32_t>(drawables.size() - 1);
        record.drawable_ids.push_back(id);
        ZYK_LOG(get_logger(), severity_level::info) << "mesh " << description.name << " drawable added. id: " << id;
    };
    if (description.draw_ranges.empty()) {
        // One draw over the whole mesh: every index of an indexed mesh,
        // every vertex otherwise.
        add_drawable(index_source_id == invalid_id ? description.vertex_count : whole_index_count(description), 0);
    } else {
        for (const auto& [first, count] : description.draw_ranges) {
            // A range is stored as first, then count, while the drawable takes the count before
            // the first element, so the two swap places here.
            add_drawable(count, first);
        }
    }

    ZYK_LOG(get_logger(), severity_level::info)
        << "mesh " << description.name << " rak resources created" << ". vert source id: " << vertex_source_id
        << ". index source id: " << static_cast<std::int32_t>(index_source_id);

    // Reached only after the conversions have succeeded, so a refused attribute leaves this list
    // unchanged.
    m_animation_texture_ids.insert(m_animation_texture_ids.end(), description.animation_texture_ids.begin(),
        description.animation_texture_ids.end());
    return m_manager->add_mesh(std::move(record));
}

} // namespace zyk
