/*
 * Keeps the data handed over for legacy scripts (entities, face materials, sampler names, a base
 * path) and runs script text. Each setter overwrites what its last call stored, so a caller passes
 * the whole list or map, not additions. The per-frame update does nothing with the frame or the
 * time.
 */
#include <zyk/scene/internal/scripting/polyka_binding.hpp>

namespace zyk::scripting {

polyka_binding::polyka_binding(interfaces::scene* scene)
    : logged_object("polyka_binding")
    , m_scene(scene)
{
}

polyka_binding::~polyka_binding() = default;

void polyka_binding::set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities)
{
    m_legacy_entities = entities;
}

void polyka_binding::set_legacy_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
    const std::vector<std::shared_ptr<interfaces::entity>>& entities)
{
    m_face_materials = materials;
    m_face_entities = entities;
}

void polyka_binding::set_legacy_map(const legacy_sampler_map& samplers)
{
    m_samplers = samplers;
}

void polyka_binding::set_base_path(const std::string& path)
{
    m_base_path = path;
}

void polyka_binding::update(const frame_data& /*frame*/, std::int64_t /*time_ns*/) {}

void polyka_binding::load_script(const std::string& text)
{
    evaluate(text, get_logger());
}

} // namespace zyk::scripting
