#pragma once

// The host's handle on the engine's process-wide services, and the
// process-wide render back end.

#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/utils/interfaces/log_record_callback.hpp>
#include <zyk/utils/interfaces/severity_level.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk {

class utility {
public:
    // Creates the process-wide utility manager from the resource folders.
    explicit utility(const std::vector<std::string>& resource_folders);
    // Releases it.
    ~utility();

    utility(const utility&) = delete;
    utility& operator=(const utility&) = delete;

    // Loads the OpenGL entry points for the context current on this thread;
    // "Failed to initialize OpenGL" when that fails.
    static void load_gl_functions();
    static void set_log_record_callback(
        std::shared_ptr<interfaces::log_record_callback> callback, interfaces::severity_level level);
};

// Whether a run of an effect's script did not come back and still goes on
// (the effect was stopped): it may still use the players and the process's
// services, so the host ends the process without tearing them down
// (std::_Exit) rather than return from main.
[[nodiscard]] bool script_runs_stalled();

// Ends the process with `status` once the host has taken down its players
// (in place of returning it from main): as a return from main does, or at
// once without the static destructors (std::_Exit) when a script's thread
// was ever left to a stalled run, since that thread may be ending still.
[[noreturn]] void end_process(int status);

// The back end effects are drawn with, as an interfaces::render_backend_type
// (wgpu or opengl, the default). The player reads it once, when it is
// created.
void set_render_backend_type(std::int32_t backend);
[[nodiscard]] std::int32_t get_render_backend_type();

// Refuses a picture of that size (std::invalid_argument naming the size and
// the limit) when it is larger than the render back end draws: 4096 pixels
// a side on WebGPU, OpenGL's largest texture as the context current on
// this thread gives it (no limit without one). Image and video processing
// refuse such a picture; a host checks the size a picture file's header
// gives before decoding it (full_image_t::decode).
void check_picture_size(std::uint32_t width, std::uint32_t height);

} // namespace zyk
