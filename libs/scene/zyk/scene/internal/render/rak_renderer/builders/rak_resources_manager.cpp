/*
 * Keeps the builders' records in one vector per kind and hands out positions as handlers. The add
 * methods go through one append helper, and the getters check the handler against the matching
 * table before indexing it. Morph lookups throw on a bad handler, while the others assert. Draw
 * bits are the exception: they are found by name in a map.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>

#include <zyk/utils/error.hpp>

#include <utility>

namespace zyk {

namespace {

// The position is read after the push, so the first record of a table gets 0 and the third gets 2.
// Handlers of different tables overlap: 0 can be a pass and a mesh at once, so a handler means
// something only together with its kind.
template<typename T>
std::uint32_t append(std::vector<T>& table, T record)
{
    table.push_back(std::move(record));
    return static_cast<std::uint32_t>(table.size() - 1);
}

} // namespace

std::uint32_t rak_resources_manager::add_pass(pass_record record)
{
    return append(m_passes, std::move(record));
}

std::uint32_t rak_resources_manager::add_mesh(mesh_record record)
{
    return append(m_meshes, std::move(record));
}

std::uint32_t rak_resources_manager::add_morph(morph_record record)
{
    return append(m_morphs, std::move(record));
}

std::uint32_t rak_resources_manager::add_face(face_record record)
{
    return append(m_faces, std::move(record));
}

std::uint32_t rak_resources_manager::add_params_list()
{
    return append(m_params_lists, params_list_record{});
}

const pass_record& rak_resources_manager::get_pass(std::uint32_t handler) const
{
    ZYK_ASSERT_MSG(has_pass(handler), "cannot find pass.");
    return m_passes[handler];
}

pass_record& rak_resources_manager::get_pass(std::uint32_t handler)
{
    // Goes through the const overload so that the handler check exists once; without std::as_const
    // this would call itself forever. Casting const away is sound because this object is not const
    // here. The reference dangles once a later add_pass makes the vector grow, so keep the handler
    // instead.
    return const_cast<pass_record&>(std::as_const(*this).get_pass(handler));
}

const mesh_record& rak_resources_manager::get_mesh(std::uint32_t handler) const
{
    ZYK_ASSERT_MSG(has_mesh(handler), "cannot find mesh.");
    return m_meshes[handler];
}

const morph_record& rak_resources_manager::get_morph(std::uint32_t handler) const
{
    if (!has_morph(handler)) {
        ZYK_THROW(std::runtime_error, "invalid morph handler.");
    }
    return m_morphs[handler];
}

morph_record& rak_resources_manager::get_morph(std::uint32_t handler)
{
    return const_cast<morph_record&>(std::as_const(*this).get_morph(handler));
}

const face_record& rak_resources_manager::get_face(std::uint32_t handler) const
{
    ZYK_ASSERT_MSG(has_face(handler), "cannot find face.");
    return m_faces[handler];
}

params_list_record& rak_resources_manager::get_params_list(std::uint32_t handler)
{
    return const_cast<params_list_record&>(std::as_const(*this).get_params_list(handler));
}

const params_list_record& rak_resources_manager::get_params_list(std::uint32_t handler) const
{
    ZYK_ASSERT_MSG(has_params_list(handler), "cannot find params list.");
    return m_params_lists[handler];
}

bool rak_resources_manager::has_draw_bit(const std::string& name) const
{
    return m_draw_bits.find(name) != m_draw_bits.end();
}

std::uint32_t rak_resources_manager::get_draw_bit(const std::string& name) const
{
    // One lookup serves both the check and the result. Callers that are unsure of the name ask
    // has_draw_bit first.
    const auto it = m_draw_bits.find(name);
    ZYK_ASSERT_MSG(it != m_draw_bits.end(), "tried to get not exist draw bit.");
    return it->second;
}

} // namespace zyk
