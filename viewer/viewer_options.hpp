#pragma once

// The viewer's command line: the options record and the parser that fills it.

#include <cstdint>
#include <string>

namespace zyk::viewer {

class viewer_options {
public:
    [[nodiscard]] const std::string& autotest_path() const noexcept { return m_autotest_path; }
    [[nodiscard]] const std::string& source() const noexcept { return m_source; }
    [[nodiscard]] const std::string& process_path() const noexcept { return m_process_path; }
    [[nodiscard]] const std::string& result_name() const noexcept { return m_result_name; }
    [[nodiscard]] const std::string& result_dir() const noexcept { return m_result_dir; }
    [[nodiscard]] const std::string& render_backend_name() const noexcept { return m_render_backend_name; }
    [[nodiscard]] bool online() const noexcept { return m_online; }
    [[nodiscard]] const std::string& effect() const noexcept { return m_effect; }
    [[nodiscard]] bool script_debugging() const noexcept { return m_script_debugging; }
    [[nodiscard]] bool manual_audio() const noexcept { return m_manual_audio; }
    [[nodiscard]] float window_scale() const noexcept { return m_window_scale; }
    [[nodiscard]] std::int32_t camera_id() const noexcept { return m_camera_id; }

private:
    friend bool define_command_line(viewer_options& options, int argc, const char* const* argv, int& exit_code);

    std::string m_autotest_path;
    std::string m_source;
    std::string m_process_path;
    std::string m_result_name;
    std::string m_result_dir;
    std::string m_render_backend_name;
    bool m_online = false;
    std::string m_effect;
    bool m_script_debugging = false;
    bool m_manual_audio = false;
    float m_window_scale = 1.0F;
    std::int32_t m_camera_id = 0;
};

// Parses the command line into the options. Returns false when it could not
// be parsed or help was asked for: the message or the help has then been
// printed and exit_code holds the code the program ends with (0 for help).
bool define_command_line(viewer_options& options, int argc, const char* const* argv, int& exit_code);

// The process-wide render back end for a --render-backend name: empty keeps
// the default (OpenGL), "ogl" OpenGL, "wgpu" WebGPU. "wgl1" and every other
// name (the comparison is case-sensitive) raise std::runtime_error.
void select_render_backend(const std::string& name);

} // namespace zyk::viewer
