#pragma once

#include <zyk/scene/internal/scripting/event_listener.hpp>

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/value.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyk {
class frame_data;
class gesture_event;
class touch_event;
}

namespace zyk::scripting {

// A script event: the handler's name and its arguments. An empty name
// reaches no handler.
struct script_event {
    std::string name;
    std::vector<js::value> args;
};

// The script engine of one effect: it owns the effect's script context, in
// which every text of the effect runs, so globals persist between texts, and
// the event listener that scripts reach as `zyk.eventListener` (with
// `zyk.Touch` and `zyk.log` beside it). Used on the render thread only.
class script_engine {
public:
    script_engine();
    script_engine(const script_engine&) = delete;
    script_engine& operator=(const script_engine&) = delete;
    virtual ~script_engine();

    // What a frame brings to the script, read from its frame data: the
    // first face, when it is present.
    struct frame_input {
        bool has_face = false;
        // The face's landmarks, and its latents from the first that scripts
        // receive on.
        std::vector<float> landmarks;
        std::vector<float> latents;
        // The face's state as legacy scripts read it.
        bool left_eye_open = true;
        bool right_eye_open = true;
        bool mouth_open = false;
        bool smile = false;
        bool brows_raised = false;
        bool brows_shifted = false;
        std::array<float, 16> model_view{};
    };
    [[nodiscard]] static frame_input read_frame(const frame_data& frame);

    // Once per drawn frame, before the scene's updaters run.
    void update(const frame_data& frame, std::int64_t time_ns) { update(read_frame(frame), time_ns); }
    // The same with the frame read already (the frame data need not live
    // while the script runs).
    virtual void update(const frame_input& input, std::int64_t time_ns) = 0;
    // Evaluates a script text in the engine's context.
    virtual void load_script(const std::string& text) = 0;
    // The longest that one run of the effect's code from here may take
    // (loading a text, a frame's callbacks, an event, a call; 0: no limit).
    // A run past it is interrupted with the uncatchable "interrupted" error,
    // which is logged like any script error; the next run starts afresh.
    void set_time_limit(std::chrono::milliseconds limit) { m_context.set_time_limit(limit); }
    // The most memory that the effect's script heap, together with the
    // native objects its calls make, may take (0: no bound). An allocation
    // or a call past it fails with the script error "out of memory", which
    // is logged like any other; later runs go on.
    void set_memory_limit(std::size_t bytes) { m_context.set_memory_limit(bytes); }
    // The effect's folder, where `require` finds the effect's modules
    // (besides the SDK's folders).
    void set_module_folder(const std::string& folder) { m_context.set_module_folder(folder); }
    // Host input and the recording events, dispatched through the listener
    // ("onTouchesBegan" ..., "onSwipeGesture" ..., "onVideoRecordStart",
    // "onVideoRecordFinish").
    virtual void on_touch_event(const std::shared_ptr<const touch_event>& event);
    virtual void on_gesture_event(const std::shared_ptr<const gesture_event>& event);
    virtual void on_video_record_start();
    virtual void on_video_record_finish();

    [[nodiscard]] event_listener& listener() noexcept { return m_listener; }
    [[nodiscard]] js::context& script_context() noexcept { return m_context; }

    // Calls the global function `name` with the arguments written in
    // `arguments` as a comma-separated list of JSON values (read as data,
    // never run). A text that is no such list is passed as one string
    // argument. A missing function or a script error raises
    // zyk::js::exception.
    void call_function(const std::string& name, const std::string& arguments);

protected:
    // The touches as one array of zyk.Touch objects, under the handler name
    // of the touch kind (empty for an unknown kind, with no arguments).
    [[nodiscard]] script_event make_touch_event(const touch_event& event);
    // The gesture's value as numbers (or a string for an ended gesture),
    // under the handler name of its kind. A value of another alternative
    // than the kind's raises std::logic_error.
    [[nodiscard]] script_event make_gesture_event(const gesture_event& event);
    // The arguments of "onFTKUpdate" when the frame's first face is present:
    // the face's landmarks, then its latents from index 19 on, as two arrays.
    [[nodiscard]] std::optional<std::vector<js::value>> make_face_arguments(const frame_input& input);

    // Runs the text as a global script. Script errors are logged by the
    // context; an error raised by native code during the run is logged on
    // the given logger at info and swallowed; anything else passes on.
    void evaluate(const std::string& text, severity_logger& logger);

    js::context m_context;
    event_listener m_listener;
};

} // namespace zyk::scripting
