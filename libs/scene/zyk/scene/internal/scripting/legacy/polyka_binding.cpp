/*
 * Runs a legacy effect script in one script context and turns frames, touches, gestures and
 * recording events into calls of its global functions. The constructor publishes the scene API and
 * a polyka_api object, and the setters pass the reader's tables on to that object. In each frame
 * the face state is copied before the script's handler runs, and queued animations are started
 * after it.
 */
#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>

#include <zyk/scene/internal/scripting/legacy/legacy_prelude.hpp>

#include <zyk/js_engine/value.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/types/touch.hpp>

#include <algorithm>
#include <iterator>

#include <utility>

namespace zyk::scripting {

polyka_binding::polyka_binding(interfaces::scene* scene, effect_file_resolver files)
    : logged_object("polyka_binding")
{
    expose_scene_api(m_context, scene);
    // The context gets its copy of the resolver first, because the next line moves the original
    // into the API object.
    set_effect_file_resolver(m_context, files);
    m_api = std::make_shared<polyka_api>(scene, std::move(files));
    expose_polyka_api(m_context, *m_api);
}

polyka_binding::~polyka_binding()
{
    // Replaces the constructor's resolver with an empty one while the context, a part of the base
    // class, still exists.
    set_effect_file_resolver(m_context, {});
}

void polyka_binding::set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities)
{
    m_api->set_legacy_entities(entities);
}

void polyka_binding::set_legacy_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
    const std::vector<std::shared_ptr<interfaces::entity>>& entities)
{
    m_api->set_legacy_lists(materials, entities);
}

void polyka_binding::set_legacy_map(const legacy_sampler_map& samplers)
{
    m_api->set_legacy_map(samplers);
}

void polyka_binding::set_base_path(const std::string& path)
{
    m_api->set_base_path(path);
}

void polyka_binding::copy_face_state(const frame_input& input)
{
    auto& face = m_api->face;
    face.left_eye_open = input.left_eye_open;
    face.right_eye_open = input.right_eye_open;
    face.mouth_open = input.mouth_open;
    face.smile = input.smile;
    face.brows_raised = input.brows_raised;
    face.brows_shifted = input.brows_shifted;
    face.modelview = input.model_view;
    face.modelview_valid = true;
}

void polyka_binding::update(const frame_input& input, std::int64_t /*time_ns*/)
{
    // One handler runs per frame: onFTKUpdate when the input yields face arguments, otherwise
    // onUpdate. The copy comes first so that isMouthOpen or modelview, called inside the handler,
    // answer for this frame. Without a face the earlier state stays.
    if (auto face = make_face_arguments(input)) {
        copy_face_state(input);
        call_handler("onFTKUpdate", *face);
    } else {
        call_handler("onUpdate", {});
    }
    // Comes after the handler, so an animation it queues can start in the same frame.
    m_api->animation_step();
}

void polyka_binding::load_script(const std::string& text)
{
    if (!m_first_load) {
        evaluate(text, get_logger());
        return;
    }
    // Cleared before the evaluation, so the prelude is not run again with a later text even if
    // this one fails.
    m_first_load = false;
    std::string prelude = legacy_prelude();
    // A line comment left open at the prelude's end would take the script's
    // first line with it.
    if (!prelude.empty() && prelude.back() != '\n') {
        prelude += '\n';
    }
    evaluate(prelude + text, get_logger());
}

void polyka_binding::on_touch_event(const std::shared_ptr<const touch_event>& event)
{
    // The event is dereferenced without a test and must not be null.
    const script_event e = make_touch_event(*event);
    call_handler(e.name, e.args);
}

void polyka_binding::on_gesture_event(const std::shared_ptr<const gesture_event>& event)
{
    const script_event e = make_gesture_event(*event);
    call_handler(e.name, e.args);
}

void polyka_binding::on_video_record_start()
{
    // The base class goes first, so zyk.eventListener hears of the recording before the global
    // function is called.
    script_engine::on_video_record_start();
    call_handler("onVideoRecordStart", {});
}

void polyka_binding::on_video_record_finish()
{
    script_engine::on_video_record_finish();
    call_handler("onVideoRecordFinish", {});
}

void polyka_binding::call_handler(const std::string& name, const std::vector<js::value>& args)
{
    if (name.empty()) {
        return;
    }
    // Reading the handler (a getter may run) and calling it are one run.
    const js::run_scope run(m_context);
    const js::value handler = m_context.get_global_object().get_property(name);
    // A function has the kind object in this test. Undefined, a number or a text under the
    // handler's name counts as missing.
    if (handler.get_type() != js::value_kind::object) {
        // Every frame would log it again: once per name is enough.
        if (m_missing_handlers.insert(name).second) {
            get_logger().log(severity_level::error, "The script has no function " + name);
        }
        return;
    }
    [[maybe_unused]] const auto result = m_context.invoke_function(name, args);
}

} // namespace zyk::scripting
