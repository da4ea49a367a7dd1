#pragma once

#include <zyk/js_engine/context.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <string>

namespace zyk {
class frame_data;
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

protected:
    // Runs the text as a global script. Script errors are logged by the
    // context; an error raised by native code during the run is logged on
    // the given logger at info and swallowed; anything else passes on.
    void evaluate(const std::string& text, severity_logger& logger);

    js::context m_context;
};

} // namespace zyk::scripting
