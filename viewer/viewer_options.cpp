/*
 * Fills a viewer_options record from the command line with CLI11 and turns a render back end name
 * into the process-wide setting. define_command_line binds options straight to the record's
 * private fields, so parsing writes them in place and an option left out keeps its field's
 * default. Paths that must exist and the window scale are checked while parsing; the back end name
 * is only stored, and select_render_backend refuses a wrong one with an exception instead of an
 * exit code.
 */
#include "viewer_options.hpp"

#include <zyk/effect_player/utility.hpp>

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace zyk::viewer {

namespace {

// The window's sides are a quarter of the screen's times the scale: beyond
// these bounds the window would vanish or outgrow what the windowing system
// takes.
constexpr float min_window_scale = 0.1F;
constexpr float max_window_scale = 10.0F;

// A CLI11 validator: an empty result accepts the text, anything else is the error message. strtof
// stops at the first character it cannot use, so "1.5x" leaves `rest` at "x" and is refused. "nan"
// is read in full and compares false with both bounds, so only the isfinite test catches it.
std::string check_window_scale(std::string& text)
{
    char* rest = nullptr;
    const float scale = std::strtof(text.c_str(), &rest);
    if (text.empty() || *rest != '\0' || !std::isfinite(scale) || scale < min_window_scale
        || scale > max_window_scale) {
        return "the window scale must be a number from 0.1 to 10, not " + text;
    }
    return {};
}

} // namespace

bool define_command_line(viewer_options& options, int argc, const char* const* argv, int& exit_code)
{
    CLI::App app{"ZYK Effect Viewer", "zyk_viewer"};
    // A video file or a folder of raw frames.
    app.add_option("-s,--source", options.m_source, "Input file or directory")->check(CLI::ExistingPath);
    app.add_option("-p,--process", options.m_process_path, "Process video/file/dir")->check(CLI::ExistingPath);
    app.add_flag("--online", options.m_online, "Use online processing");
    app.add_option("-e,--effect", options.m_effect, "Full path to the effect directory")
        ->check(CLI::ExistingDirectory);
    app.add_option("--window-scale", options.m_window_scale, "Scale window relative to its default size")
        ->check(CLI::Validator(check_window_scale, ""));
    app.add_flag("--js-debug", options.m_script_debugging, "Enable config.js remote debugging");
    app.add_flag("--manual-audio", options.m_manual_audio, "Enable manual audio");
    app.add_option("--result-name", options.m_result_name,
        "Result file or directory name, only for file processed with -p flag");
    // Taken without an existence check, unlike the input paths: a folder that does not exist
    // passes parsing.
    app.add_option("--result-dir", options.m_result_dir,
        "Path, where output result should be saved, only for file processed with -p flag");
    app.add_option("-t,--autotest", options.m_autotest_path, "Absolute path to autotest config.json")
        ->check(CLI::ExistingFile);
    app.add_option("--camera-id", options.m_camera_id,
        "Override zero-based integer camera device id (0 is default camera)");
    app.add_option("--render-backend", options.m_render_backend_name,
        "Explicitly specify render backend. Available values: ogl, wgpu");

    try {
        // CLI11 throws for a help request too, so help and real errors share the handler below.
        // The record may be partly filled by then.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        exit_code = app.exit(e);
        return false;
    }
    // exit_code is left untouched on success.
    return true;
}

void select_render_backend(const std::string& name)
{
    // Makes no call at all, so a back end set earlier stays in force.
    if (name.empty()) {
        return;
    }
    if (name == "ogl") {
        set_render_backend_type(static_cast<std::int32_t>(interfaces::render_backend_type::opengl));
    } else if (name == "wgpu") {
        set_render_backend_type(static_cast<std::int32_t>(interfaces::render_backend_type::wgpu));
    } else if (name == "wgl1") {
        throw std::runtime_error("WebGL 1 backend currently unavailable.");
    } else {
        throw std::runtime_error("Invalid render backend name was specified.");
    }
}

} // namespace zyk::viewer
