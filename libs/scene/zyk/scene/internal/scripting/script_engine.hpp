#pragma once

#include <zyk/js_engine/context.hpp>
#include <zyk/utils/logging.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zyk {
class frame_data;
class gesture_event;
class touch_event;
}

namespace zyk::scripting {

// The script engine of one effect: it owns the effect's script context, in
// which every text of the effect runs, so globals persist between texts.
// Used on the render thread only.
class script_engine {
public:
    script_engine();
    script_engine(const script_engine&) = delete;
    script_engine& operator=(const script_engine&) = delete;
    virtual ~script_engine();

    // Once per drawn frame, before the scene's updaters run.
    virtual void update(const frame_data& frame, std::int64_t time_ns) = 0;
    // Evaluates a script text in the engine's context.
    virtual void load_script(const std::string& text) = 0;
    // The longest that one run of the effect's code from here may take
    // (loading a text, a frame's hook, an event, a call; 0: no limit). A run
    // past it is interrupted with the uncatchable "interrupted" error, which
    // is logged like any script error; the next run starts afresh.
    void set_time_limit(std::chrono::milliseconds limit) { m_context.set_time_limit(limit); }
    // Host input; scripts have no touch or gesture API yet, so the base
    // ignores them.
    virtual void on_touch_event(const std::shared_ptr<const touch_event>& event);
    virtual void on_gesture_event(const std::shared_ptr<const gesture_event>& event);
    // The script events "onVideoRecordStart" and "onVideoRecordFinish": the
    // global function of that name runs when the effect defines one.
    virtual void on_video_record_start();
    virtual void on_video_record_finish();

    // Calls the global function `name` with the arguments written in
    // `arguments` as a comma-separated list of JSON values (read as data,
    // never run). A text that is no such list is passed as one string
    // argument. A missing function or a script error raises
    // zyk::js::exception.
    void call_function(const std::string& name, const std::string& arguments);

protected:
    // Runs the text as a global script. Script errors are logged by the
    // context; an error raised by native code during the run is logged on
    // the given logger at info and swallowed; anything else passes on.
    void evaluate(const std::string& text, severity_logger& logger);

    js::context m_context;
};

} // namespace zyk::scripting
