/*
 * Keeps the settings of a morph and, on build, registers its weight block and then the morph
 * itself with the asset builder.
 */
#include <zyk/scene/internal/assets/morphing.hpp>

#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/gpu_asset_builder.hpp>

namespace zyk::assets {

morphing::morphing(std::string name, gpu_asset_builder* builder) : m_name(std::move(name)), m_builder(builder) {}

void morphing::set_type(interfaces::morphing_type type)
{
    m_type = type;
}

interfaces::morphing_type morphing::get_type()
{
    return m_type;
}

std::string morphing::get_name()
{
    return m_name;
}

void morphing::set_warp_mesh(const std::shared_ptr<interfaces::mesh>& warp_mesh)
{
    m_warp_mesh = warp_mesh;
}

std::shared_ptr<interfaces::mesh> morphing::get_warp_mesh()
{
    return m_warp_mesh;
}

void morphing::build()
{
    // The cast gives null both without a warp mesh and for another kind of mesh, and the morph
    // then gets invalid_id. The id is read now, so the warp mesh must be built first.
    const auto* warp = dynamic_cast<const mesh*>(m_warp_mesh.get());
    morph_description description{
        m_name, m_type, warp != nullptr ? warp->get_mesh_id() : invalid_id, invalid_id};

    uniform_block_description block;
    block.name = m_name;
    block.members.push_back({m_name + "_weight", parameter::type::vec4});
    m_parameters_block_id = m_builder->build_parameters(block);
    // The block is registered before the morph because the morph's description refers to it by id.
    description.parameters_block_id = m_parameters_block_id;

    m_morph_id = m_builder->build_morph(description);
}

} // namespace zyk::assets
