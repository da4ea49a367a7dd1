/*
 * Joins the script engine to a scene: the base constructor has already set up the context when the
 * scene's API and the file resolver are added to it, and each frame then becomes one listener
 * event.
 */
#include <zyk/scene/internal/scripting/scene_js_binding.hpp>

#include <zyk/js_engine/context.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <utility>

namespace zyk::scripting {

scene_js_binding::scene_js_binding(const std::shared_ptr<interfaces::scene>& scene, effect_file_resolver files)
    : logged_object("scene_js_binding")
{
    const js::bounded_work bounded;
    expose_scene_api(m_context, scene.get());
    set_effect_file_resolver(m_context, std::move(files));
}

scene_js_binding::~scene_js_binding()
{
    const js::bounded_work bounded;
    // Replaces the resolver with an empty one while the context is still up; the base destructor
    // shuts it down only after this body.
    set_effect_file_resolver(m_context, {});
}

void scene_js_binding::update(const frame_input& input, std::int64_t /*time_ns*/)
{
    // Exactly one of the two per frame.
    if (auto face = make_face_arguments(input)) {
        m_listener.dispatch("onFTKUpdate", *face);
    } else {
        m_listener.dispatch("onUpdate", {});
    }
}

void scene_js_binding::load_script(const std::string& text)
{
    evaluate(text, get_logger());
}

} // namespace zyk::scripting
