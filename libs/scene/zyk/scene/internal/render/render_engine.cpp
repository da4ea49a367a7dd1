/*
 * Supplies the engine base's do-nothing postprocess step and gives derived engines the scene's own
 * updater list to append to.
 */
#include <zyk/scene/internal/render/render_engine.hpp>

#include <zyk/scene/internal/scene.hpp>

namespace zyk {

render_engine::render_engine() : logged_object("render_engine") {}

render_engine::~render_engine() = default;

void render_engine::postprocess(scene& /*scene*/) {}

render_engine::updater_list& render_engine::get_updaters(scene& scene)
{
    return scene.m_updaters;
}

} // namespace zyk
