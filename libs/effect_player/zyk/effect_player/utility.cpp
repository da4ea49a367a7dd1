#include <zyk/effect_player/utility.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/renderer_common/texture_limits.hpp>
#include <zyk/scene/effect_scene.hpp>
#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/interfaces/utility_manager.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <atomic>
#include <utility>
#include <stdexcept>

namespace zyk {

namespace {

std::atomic<std::int32_t> g_render_backend{1};

// The largest picture side the render back end can draw, and its name; 0
// when it is not known. Video processing draws at the picture's size, and a
// frame larger than the back end's largest texture comes out black (OpenGL)
// or cannot be drawn at all (WebGPU). OpenGL's limit is asked of the context
// current on this thread (the render thread's); WebGPU's is the memory
// table's.
std::pair<std::uint32_t, const char*> largest_picture_side()
{
    if (get_render_backend_type() == static_cast<std::int32_t>(interfaces::render_backend_type::wgpu)) {
        return {memory_bounds::webgpu.largest_side, memory_bounds::webgpu.name};
    }
    return {renderer_common::gl_largest_texture_side(), memory_bounds::opengl.name};
}

} // namespace

utility::utility(const std::vector<std::string>& resource_folders)
{
    interfaces::utility_manager::initialize(resource_folders);
}

utility::~utility()
{
    interfaces::utility_manager::release();
}

void utility::load_gl_functions()
{
    if (gl::load_gl() == 0) {
        ZYK_THROW(std::runtime_error, "Failed to initialize OpenGL");
    }
}

void utility::set_log_record_callback(
    std::shared_ptr<interfaces::log_record_callback> callback, interfaces::severity_level level)
{
    interfaces::utility_manager::set_log_record_callback(std::move(callback), level);
}

void set_render_backend_type(std::int32_t backend)
{
    g_render_backend.store(backend);
}

bool script_runs_stalled()
{
    return effect_scene::stalled_script_runs() != 0;
}

void end_process(int status)
{
    effect_scene::end_process(status);
}

std::int32_t get_render_backend_type()
{
    return g_render_backend.load();
}

void check_picture_size(std::uint32_t width, std::uint32_t height)
{
    const auto [limit, backend] = largest_picture_side();
    const std::string refusal =
        memory_bounds::sides_refusal(width, height, limit, "The picture is", "the " + std::string(backend) + " back end draws");
    if (!refusal.empty()) {
        ZYK_THROW(std::invalid_argument, refusal);
    }
}

} // namespace zyk
