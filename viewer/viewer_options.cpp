#include "viewer_options.hpp"

#include <zyk/effect_player/utility.hpp>

#include <CLI/CLI.hpp>

#include <stdexcept>

namespace zyk::viewer {

bool define_command_line(viewer_options& options, int argc, const char* const* argv, int& exit_code)
{
    CLI::App app{"ZYK Effect Viewer", "zyk_viewer"};
    app.add_option("-s,--source", options.m_source, "Input file or directory")->check(CLI::ExistingFile);
    app.add_option("-p,--process", options.m_process_path, "Process video/file/dir")->check(CLI::ExistingPath);
    app.add_flag("--online", options.m_online, "Use online processing");
    app.add_option("-e,--effect", options.m_effect, "Full path to the effect directory")
        ->check(CLI::ExistingDirectory);
    app.add_option("--window-scale", options.m_window_scale, "Scale window relative to its default size");
    app.add_flag("--js-debug", options.m_script_debugging, "Enable config.js remote debugging");
    app.add_flag("--manual-audio", options.m_manual_audio, "Enable manual audio");
    app.add_option("--result-name", options.m_result_name,
        "Result file or directory name, only for file processed with -p flag");
    app.add_option("--result-dir", options.m_result_dir,
        "Path, where output result should be saved, only for file processed with -p flag");
    app.add_option("-t,--autotest", options.m_autotest_path, "Absolute path to autotest config.json")
        ->check(CLI::ExistingFile);
    app.add_option("--camera-id", options.m_camera_id,
        "Override zero-based integer camera device id (0 is default camera)");
    app.add_option("--render-backend", options.m_render_backend_name,
        "Explicitly specify render backend. Available values: ogl, wgpu, wgl1");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        exit_code = app.exit(e);
        return false;
    }
    return true;
}

void select_render_backend(const std::string& name)
{
    if (name.empty()) {
        return;
    }
    if (name == "ogl") {
        set_render_backend_type(1);
    } else if (name == "wgpu") {
        set_render_backend_type(0);
    } else if (name == "wgl1") {
        throw std::runtime_error("WebGL 1 backend currently unavailable.");
    } else {
        throw std::runtime_error("Invalid render backend name was specified.");
    }
}

} // namespace zyk::viewer
