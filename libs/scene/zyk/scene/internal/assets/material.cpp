#include <zyk/scene/internal/assets/material.hpp>

#include <zyk/scene/internal/render/render_engine.hpp>

namespace zyk::assets {

material::material(std::string name, render_engine* engine, std::string vertex_source, std::string fragment_source)
    : m_parameters(engine)
    , m_name(std::move(name))
    , m_vertex_source(std::move(vertex_source))
    , m_fragment_source(std::move(fragment_source))
    , m_render_engine(engine)
{
}

std::string material::get_name()
{
    return m_name;
}

void material::add_parameter(const std::shared_ptr<interfaces::parameter>& parameter)
{
    m_parameters.add(parameter);
}

std::vector<std::shared_ptr<interfaces::parameter>> material::get_parameters()
{
    return m_parameters.get_parameters();
}

void material::set_state(const interfaces::state& state)
{
    m_state = state;
}

interfaces::state material::get_state()
{
    return m_state;
}

void material::set_shaders(std::string vertex_source, std::string fragment_source, std::string vertex_file_name,
    std::string fragment_file_name)
{
    m_vertex_source = std::move(vertex_source);
    m_fragment_source = std::move(fragment_source);
    m_vertex_file_name = std::move(vertex_file_name);
    m_fragment_file_name = std::move(fragment_file_name);
}

void material::build()
{
    shader_description description;
    description.name = m_name;
    description.vertex_source = m_vertex_source;
    description.fragment_source = m_fragment_source;
    description.state = m_state;
    description.topology = m_topology;
    description.vertex_file_name = m_vertex_file_name;
    description.fragment_file_name = m_fragment_file_name;
    m_parameters.build();
    description.all_textures = true;
    m_program_id = m_render_engine->build_shader(description);
    m_built = true;
}

} // namespace zyk::assets
