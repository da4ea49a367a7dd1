/*
 * Pairs a face index with a mesh and registers the two with the asset builder. The setters only
 * store, so a change made after `build` does not reach the builder by itself.
 */
#include <zyk/scene/internal/assets/face.hpp>

#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/utils/error.hpp>

namespace zyk::assets {

face::face(std::string name, gpu_asset_builder* builder) : m_name(std::move(name)), m_builder(builder) {}

std::string face::get_name()
{
    return m_name;
}

std::uint32_t face::get_index()
{
    return m_index;
}

void face::set_index(std::uint32_t index)
{
    m_index = index;
}

void face::set_face_mesh(const std::shared_ptr<interfaces::mesh>& face_mesh)
{
    m_face_mesh = face_mesh;
}

std::shared_ptr<interfaces::mesh> face::get_face_mesh()
{
    return m_face_mesh;
}

std::uint32_t face::build()
{
    const auto* face_mesh = dynamic_cast<const mesh*>(m_face_mesh.get());
    // Null both when no mesh was set and when the one set is not an `assets::mesh`; `m_face_id`
    // then keeps its earlier value.
    if (face_mesh == nullptr) {
        ZYK_THROW(std::runtime_error, "face mesh was not assigned to face.");
    }
    m_face_id = m_builder->build_face({m_index, face_mesh->get_mesh_id()});
    return m_face_id;
}

} // namespace zyk::assets
