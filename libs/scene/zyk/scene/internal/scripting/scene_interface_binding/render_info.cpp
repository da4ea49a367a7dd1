/*
 * Answers with two constants; nothing is read from the running system.
 */
#include <zyk/scene/internal/scripting/scene_interface_binding/render_info.hpp>

namespace zyk::interfaces {

std::int32_t render_info::get_ftk_version()
{
    return 43;
}

std::string render_info::get_platform()
{
    return "win32";
}

} // namespace zyk::interfaces
