// The part of the render engine base that reaches into the scene: the
// generic updaters that every engine appends first, and the scene's updater
// list that engines append to. It lives with the renderer, which includes the
// scene, rather than beside render_engine.hpp, which the scene includes.

#include <zyk/scene/internal/render_engine.hpp>

#include <zyk/scene/internal/render/scene_updaters.hpp>
#include <zyk/scene/internal/scene.hpp>

namespace zyk {

void render_engine::create_updaters(scene& scene)
{
    auto& updaters = get_updaters(scene);
    updaters.push_back(std::make_unique<xform_extractor>());
    updaters.push_back(std::make_unique<entities_visibility>());
    updaters.push_back(std::make_unique<xform_updater>());
    updaters.push_back(std::make_unique<mesh_animation>());
    updaters.push_back(std::make_unique<images_updater>());
    updaters.push_back(std::make_unique<action_units_updater>());
    updaters.push_back(std::make_unique<triggers_updater>());
}

render_engine::updater_list& render_engine::get_updaters(scene& scene)
{
    return scene.m_updaters;
}

} // namespace zyk
