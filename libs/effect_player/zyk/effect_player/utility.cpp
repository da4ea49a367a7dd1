#include <zyk/effect_player/utility.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/scene/effect_scene.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/interfaces/utility_manager.hpp>

#include <atomic>
#include <stdexcept>

namespace zyk {

namespace {
std::atomic<std::int32_t> g_render_backend{1};
}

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

std::int32_t get_render_backend_type()
{
    return g_render_backend.load();
}

} // namespace zyk
