#pragma once

// One effect's scene as the effect player drives it: the scene with its
// asset manager, render engine and script engine, filled from the effect's
// scene JSON. The player sees only this; the classes behind it stay private
// to the scene library.

#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/scene/run_outcome.hpp>
#include <zyk/scene/size.hpp>
#include <zyk/utils/data.hpp>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyk {

class asset_manager_delegate;
class audio_manager;
class frame_data;
class gesture_event;
class render_engine;
class touch_event;
class video_player;

namespace interfaces {
class audio_track;
class scene;
} // namespace interfaces

class effect_scene {
public:
    // Makes the render engine for (effect size, surface size, backend).
    using render_engine_factory =
        std::function<std::unique_ptr<render_engine>(size fx_size, size surface_size, interfaces::render_backend_type)>;
    // The render engine's own factory (OpenGL or WebGPU).
    [[nodiscard]] static render_engine_factory default_render_engine_factory();
    // (track file name, looped, start ms, end ms), called when a track starts.
    using sound_start_function = std::function<void(const std::string&, bool, std::int64_t, std::int64_t)>;

    // Creates the render engine with the factory, the asset manager (with the
    // delegate) and the scene named `name`, which owns the engine.
    effect_scene(const std::string& name, const render_engine_factory& factory, size fx_size, size surface_size,
        interfaces::render_backend_type backend, asset_manager_delegate& delegate, video_player& videos,
        audio_manager& audio);
    ~effect_scene();

    effect_scene(const effect_scene&) = delete;
    effect_scene& operator=(const effect_scene&) = delete;

    // Reads the scene document of the effect folder `url` into the scene
    // (the script engine, when the effect has a script, comes with it).
    // The reader's deferred tasks wait for run_deferred_tasks.
    void read(const std::string& url, const nlohmann::json& document, size fx_size);
    // The running-time limit of each run of the effect's script (0: none);
    // set before read, it holds from the script's first line on.
    void set_script_time_limit(std::chrono::milliseconds limit) noexcept;
    [[nodiscard]] std::chrono::milliseconds script_time_limit() const noexcept;
    // The bound of the effect's script heap, together with the native
    // objects its calls make, in bytes (0: none); set before read, like the
    // time limit. The effect player sets memory_bounds::script_bytes: an
    // allocation past it fails as a script error ("out of memory"); the
    // effect goes on.
    void set_script_memory_limit(std::size_t bytes) noexcept;
    // With a time limit, the script runs on a thread of its own, and each
    // of its runs (the script_ operations below, and the script's load in
    // run_deferred_tasks) is waited for while it shows that it will end; a
    // run that stalls is let go and the script stalls for good (the rule:
    // docs/architecture.md, "Script runs and the stall rule").
    // Then nothing more of the script runs, and the scene is left to the
    // run: it must not be used but to destroy it (which leaves what the run
    // may still use behind). The frame data that a script_update reads need
    // not outlive the call.
    static constexpr std::chrono::milliseconds script_return_margin{1000};
    static constexpr std::chrono::milliseconds script_quiet_grace{2000};
    // Past the limit, the longest a run may go without a look whatever it
    // does (one native call that works on), before it is let go all the
    // same: no wait for a run, a reload's or a window's close, is held
    // longer. Counted in the time the run was given: a process stopped, or
    // starved of processors, meanwhile does not use it up.
    static constexpr std::chrono::milliseconds script_last_end{30000};
    // The limit, and at least script_return_margin.
    [[nodiscard]] std::chrono::milliseconds script_margin() const noexcept;
    // The longest a live frame or a host's event waits for a run: the
    // limit and the margin.
    [[nodiscard]] std::chrono::milliseconds script_wait_time() const noexcept;
    // Face entries of the face-tracker components read.
    [[nodiscard]] std::uint32_t face_count() const noexcept;
    // Runs the deferred tasks last to first (on the script's thread: they
    // load the script), then drops the reader.
    run_outcome run_deferred_tasks();

    void set_sound_start_function(sound_start_function function);
    // The stops of the effect's reads: each time `stops` rises (from any
    // thread: a reload, another load, the window's close), every read for
    // the effect under way then stops before its next piece and its load
    // fails, on whichever thread it runs (the activation, a script's run, a
    // draw, a video's decoding); reads begun later go on. Set before read;
    // the destructor stops every read for good.
    void share_load_stop(std::shared_ptr<const std::atomic<std::uint64_t>> stops);
    void setup_rendering(void* native_surface);

    [[nodiscard]] std::shared_ptr<interfaces::scene> scene() const;
    // The mask types (segmentation_mask_type values) of the active
    // segmentation-mask images.
    [[nodiscard]] std::vector<std::int32_t> active_mask_types() const;
    // Every audio track of the asset manager, in its order.
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::audio_track>> audio_tracks() const;

    // The scene's updaters once, then the render engine's draw.
    void update(const frame_data& frame, std::uint64_t time_ns);
    void draw();
    void draw_and_read_pixels(std::uint8_t* destination);
    void read_pixels(data_t& destination);
    void present_to_framebuffer(std::uint32_t width, std::uint32_t height);
    [[nodiscard]] size surface_size() const;
    void set_surface_size(size surface_size);
    [[nodiscard]] size fx_size() const;
    void set_fx_size(size fx_size);

    // The script engine's operations; each does nothing without a script
    // (came), or once the script stalled (stalled). (A stalled scene has no
    // script to its owner: the load let go may still be making it.)
    [[nodiscard]] bool has_script() const noexcept;
    // How many stalled runs of the process have not ended yet (they may
    // still use what the players and the process hold).
    [[nodiscard]] static std::size_t stalled_script_runs() noexcept;
    // Ends the process with `status` once its host has taken down what it
    // made: as a return from main does, or at once without the static
    // destructors (std::_Exit) when a script's thread was ever left to a
    // stalled run (it may be ending still, and its end may use what they
    // take down: the logging library's per-thread data).
    [[noreturn]] static void end_process(int status) noexcept;
    // Runs the script's update of the frame. With `wait_at_most`, waits for
    // the script no longer than that (a frame drawn live): late when the
    // update, or the run before it, goes on meanwhile (the scene must not
    // be updated nor drawn then: the run may change it).
    run_outcome script_update(const frame_data& frame, std::int64_t time_ns,
        std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt);
    // Whether a run goes on that its caller stopped waiting for (a live
    // frame's update, an event's): the next run waits for it.
    [[nodiscard]] bool script_busy() const noexcept;
    // Waits for such a run, as every run does (with `wait_at_most`, no
    // longer than that).
    run_outcome script_wait(std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt);
    run_outcome script_load(const std::string& text);
    // A host's input: with `wait_at_most`, waited for no longer than that
    // (the run then goes on, and the next run waits for it).
    run_outcome script_call(const std::string& name, const std::string& arguments,
        std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt);
    run_outcome script_touch_event(const std::shared_ptr<const touch_event>& event,
        std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt);
    run_outcome script_gesture_event(const std::shared_ptr<const gesture_event>& event,
        std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt);
    run_outcome script_video_record_start();
    run_outcome script_video_record_finish();

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

} // namespace zyk
