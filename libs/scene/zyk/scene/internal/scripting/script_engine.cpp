#include <zyk/scene/internal/scripting/script_engine.hpp>

#include <zyk/js_engine/exception.hpp>
#include <zyk/js_engine/value.hpp>
#include <zyk/utils/logging.hpp>

#include <vector>

namespace zyk::scripting {

script_engine::script_engine()
{
    m_context.init();
}

script_engine::~script_engine()
{
    m_context.shutdown();
}

void script_engine::evaluate(const std::string& text, severity_logger& logger)
{
    try {
        [[maybe_unused]] const auto result = m_context.eval(text);
    } catch (const js::exception& e) {
        logger.log(severity_level::info, e.what());
    }
}

void script_engine::on_touch_event(const std::shared_ptr<const touch_event>& /*event*/) {}

void script_engine::on_gesture_event(const std::shared_ptr<const gesture_event>& /*event*/) {}

namespace {

// Calls the global function when the script defines one.
void call_if_defined(js::context& context, const std::string& name)
{
    const js::value function = context.get_global_object().get_property(name);
    if (function.get_type() == js::value_kind::object) {
        [[maybe_unused]] const auto result = context.call(function, {});
    }
}

} // namespace

void script_engine::on_video_record_start()
{
    call_if_defined(m_context, "onVideoRecordStart");
}

void script_engine::on_video_record_finish()
{
    call_if_defined(m_context, "onVideoRecordFinish");
}

void script_engine::call_function(const std::string& name, const std::string& arguments)
{
    std::vector<js::value> values;
    if (!arguments.empty()) {
        // JSON.parse only builds data: the arguments text can not run code.
        const js::value json = m_context.get_global_object().get_property("JSON");
        const js::value parse = json.to_object().get_property("parse");
        try {
            values = m_context.call(parse, {js::value::from_string(m_context, "[" + arguments + "]")}).to_vector();
        } catch (const js::exception&) {
            values = {js::value::from_string(m_context, arguments)};
        }
    }
    [[maybe_unused]] const auto result = m_context.invoke_function(name, values);
}

} // namespace zyk::scripting
