/*
 * Runs an effect's scripts in one context and carries host input to them. Touches and gestures are
 * turned into a handler name and script values, then dispatched through m_listener. A frame takes
 * two steps: read_frame copies what is needed into a plain frame_input without using the context,
 * and make_face_arguments later builds the script arrays from it. Texts and direct calls go
 * straight to m_context; evaluate catches js::exception, while call_function lets the called
 * function's errors through to its caller.
 */
#include <zyk/scene/internal/scripting/script_engine.hpp>

#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/exception.hpp>
#include <zyk/js_engine/value.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/logging.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace zyk::scripting {

namespace {

// Index of the first latent that scripts receive; the ones before it are
// the tracker's own.
constexpr std::size_t first_script_latent = 19;

// Keeps the order of the numbers and widens each to double; no numbers give an empty array, not a
// missing argument.
js::value number_array(js::context& ctx, const std::vector<float>& numbers)
{
    std::vector<js::value> values;
    values.reserve(numbers.size());
    for (const float number : numbers) {
        values.push_back(js::value::from_double(ctx, static_cast<double>(number)));
    }
    return js::value::from_vector(ctx, values);
}

} // namespace

script_engine::script_engine()
    : m_listener(m_context)
{
    // The binding's set-up and teardown are native work that ends by
    // itself, however many objects the script made.
    const js::bounded_work bounded;
    // The listener already refers to the context by now, but script objects can be made only once
    // it is initialised, so this precedes the exposure.
    m_context.init();
    expose_script_engine_api(m_context, m_listener);
}

script_engine::~script_engine()
{
    const js::bounded_work bounded;
    // Cleared while its context is still up, before the shutdown. The members themselves are
    // destroyed after this body, the listener first.
    m_listener.clear();
    m_context.shutdown();
}

script_event script_engine::make_touch_event(const touch_event& event)
{
    script_event out;
    switch (event.kind) {
    case touch_event::began: out.name = "onTouchesBegan"; break;
    case touch_event::moved: out.name = "onTouchesMoved"; break;
    case touch_event::ended: out.name = "onTouchesEnded"; break;
    case touch_event::cancelled: out.name = "onTouchesCancelled"; break;
    default: return out;
    }
    std::vector<js::value> touches;
    touches.reserve(event.touches.size());
    // The key is dropped: a script tells touches apart by `id`, and the array follows the
    // container's own order.
    for (const auto& [key, t] : event.touches) {
        touches.push_back(make_touch_object(m_context, scripting::touch{t.x, t.y, t.id}));
    }
    out.args.push_back(js::value::from_vector(m_context, touches));
    return out;
}

script_event script_engine::make_gesture_event(const gesture_event& event)
{
    script_event out;
    const auto point_args = [&](const char* name) {
        const auto& p = gesture_value<point2d>(event);
        out.name = name;
        out.args = {js::value::from_double(m_context, p.x), js::value::from_double(m_context, p.y)};
    };
    const auto float_arg = [&](const char* name) {
        out.name = name;
        out.args = {js::value::from_double(m_context, gesture_value<float>(event))};
    };
    switch (event.kind) {
    case gesture_event::long_tap: point_args("onLongTapGesture"); break;
    case gesture_event::double_tap: point_args("onDoubleTapGesture"); break;
    case gesture_event::swipe: {
        // Swipe values are 64-bit integers but reach the script as doubles, which are exact up to
        // 2^53.
        const auto& [x, y] = gesture_value<std::pair<std::int64_t, std::int64_t>>(event);
        out.name = "onSwipeGesture";
        out.args = {js::value::from_double(m_context, static_cast<double>(x)),
            js::value::from_double(m_context, static_cast<double>(y))};
        break;
    }
    case gesture_event::scale: float_arg("onScaleGesture"); break;
    case gesture_event::rotation: float_arg("onRotationGesture"); break;
    case gesture_event::ended:
        out.name = "onGestureEnded";
        out.args = {js::value::from_string(m_context, gesture_value<std::string>(event))};
        break;
    // The name stays empty for an unknown kind, so the dispatch that follows reaches no handler.
    default: break;
    }
    return out;
}

script_engine::frame_input script_engine::read_frame(const frame_data& frame)
{
    frame_input input;
    const auto* result = frame.find_event<ftk_recognition_result>();
    // The order of the tests matters: front() may be called only once the list is known not to be
    // empty. Only the first face counts, so a valid second face behind an invalid first one still
    // gives the default input, without a face.
    if (result == nullptr || result->faces.empty() || result->faces.front().face_rect.valid == 0) {
        return input;
    }
    const auto& face = result->faces.front();
    input.has_face = true;
    input.landmarks = face.landmarks;
    // With 25 latents the script gets 6, those at indexes 19 to 24; with 19 or fewer it gets none.
    // The test also keeps the start of the range from passing its end.
    if (face.latents.size() > first_script_latent) {
        input.latents.assign(face.latents.begin() + first_script_latent, face.latents.end());
    }
    const auto* eyes = frame.find_event<eye_state>();
    // Without an eye_state event both eyes count as open, while the flags below count as false
    // when their event is missing.
    input.left_eye_open = eyes == nullptr || eyes->first_open;
    input.right_eye_open = eyes == nullptr || eyes->second_open;
    const auto flag = [](const auto* event) { return event != nullptr && event->value; };
    input.mouth_open = flag(frame.find_event<mouth_open_event>());
    input.smile = flag(frame.find_event<smile_event>());
    input.brows_raised = flag(frame.find_event<brows_raised_event>());
    input.brows_shifted = flag(frame.find_event<brows_shifted_event>());
    const auto& mv = face.camera_pos.model_view;
    // Copies as many elements as the source has, so that must not exceed the 16 that the target
    // holds.
    std::copy(std::begin(mv), std::end(mv), input.model_view.begin());
    return input;
}

std::optional<std::vector<js::value>> script_engine::make_face_arguments(const frame_input& input)
{
    if (!input.has_face) {
        return std::nullopt;
    }
    // A face with too few latents still gives two arguments, the second an empty array, so
    // handlers can rely on the count.
    return std::vector<js::value>{number_array(m_context, input.landmarks), number_array(m_context, input.latents)};
}

void script_engine::evaluate(const std::string& text, severity_logger& logger)
{
    try {
        [[maybe_unused]] const auto result = m_context.eval(text);
    } catch (const js::exception& e) {
        logger.log(severity_level::info, e.what());
    }
}

void script_engine::on_touch_event(const std::shared_ptr<const touch_event>& event)
{
    // The event must not be null, as it is dereferenced at once.
    const script_event e = make_touch_event(*event);
    m_listener.dispatch(e.name, e.args);
}

void script_engine::on_gesture_event(const std::shared_ptr<const gesture_event>& event)
{
    // A value that does not fit the gesture's kind raises here, before the dispatch, and nothing
    // in this method catches it.
    const script_event e = make_gesture_event(*event);
    m_listener.dispatch(e.name, e.args);
}

void script_engine::on_video_record_start()
{
    m_listener.dispatch("onVideoRecordStart", {});
}

void script_engine::on_video_record_finish()
{
    m_listener.dispatch("onVideoRecordFinish", {});
}

void script_engine::call_function(const std::string& name, const std::string& arguments)
{
    std::vector<js::value> values;
    if (!arguments.empty()) {
        // JSON.parse only builds data: the arguments text can not run code.
        const js::value json = m_context.get_global_object().get_property("JSON");
        // Looked up outside the try: an error here goes to the caller and does not turn the text
        // into a string argument.
        const js::value parse = json.to_object().get_property("parse");
        try {
            // The brackets make the list one JSON array: `1, "a"` is parsed as `[1, "a"]` and
            // gives two arguments. `hello` fails to parse and is passed as the string "hello".
            // Blanks alone parse as an empty array, so the function is called without arguments,
            // as for an empty text.
            values = m_context.call(parse, {js::value::from_string(m_context, "[" + arguments + "]")}).to_vector();
        } catch (const js::exception&) {
            values = {js::value::from_string(m_context, arguments)};
        }
    }
    [[maybe_unused]] const auto result = m_context.invoke_function(name, values);
}

} // namespace zyk::scripting
