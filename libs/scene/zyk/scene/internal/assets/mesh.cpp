#include <zyk/scene/internal/assets/mesh.hpp>

namespace zyk::assets {

mesh::mesh(std::string name, render_engine* engine)
    : logged_object("assets::mesh")
    , m_name(std::move(name))
    , m_render_engine(engine)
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
    std::vector<std::string> names;
    names.reserve(m_animations.size());
    for (const auto& animation : m_animations) {
        names.push_back(animation.name);
    }
    return names;
}

void mesh::set_mesh_data(std::unique_ptr<mesh_data> data)
{
    m_data = std::move(data);
}

void mesh::set_skinning(std::uint32_t bone_count, std::vector<skinned_animation> animations, skeleton bones)
{
    m_bone_count = bone_count;
    m_animations = std::move(animations);
    m_skeleton = std::move(bones);
}

} // namespace zyk::assets
