#include <zyk/js_engine/js_engine_impl/quickjs_engine_impl/engine.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace zyk::js {

namespace {

namespace fs = std::filesystem;

void log_error(const std::string& message)
{
    module_loggers::scripting().log(severity_level::error, message);
}

bool is_inside(const fs::path& file, const fs::path& folder)
{
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return f == folder.end() && p != file.end();
}

// The module path below a folder that a script's name stands for: a relative
// path that stays inside its folder, ending in ".js" (added when the name
// has no extension).
fs::path module_path(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path path(name);
    if (name.empty() || name.find('\0') != std::string::npos || name.find(':') != std::string::npos ||
        path.has_root_path()) {
        ZYK_THROW(exception, "`require` accepts only paths inside the effect and script folders");
    }
    fs::path normal = path.lexically_normal();
    if (normal.empty() || *normal.begin() == ".." || !normal.has_filename()) {
        ZYK_THROW(exception, "`require` accepts only paths inside the effect and script folders");
    }
    if (!normal.has_extension()) {
        normal += ".js";
    } else if (normal.extension() != ".js") {
        log_error("`require` accepts only .js modules");
        ZYK_THROW(exception, "`require` accepts only .js modules");
    }
    return normal;
}

// The folders that modules are taken from: the local folders among the
// resource manager's search locations (the effect folder and the SDK's
// resource folders), never the file-system root.
std::vector<fs::path> module_folders()
{
    std::vector<fs::path> folders;
    for (const auto& base : resource_manager::instance().get_base_urls()) {
        if (base.scheme() != "file") {
            continue;
        }
        std::error_code ec;
        const fs::path folder = fs::canonical(fs::path(base.path()), ec);
        if (ec || folder == folder.root_path() || !fs::is_directory(folder, ec)) {
            continue;
        }
        folders.push_back(folder);
    }
    return folders;
}

std::optional<fs::path> find_module(const fs::path& relative)
{
    for (const auto& folder : module_folders()) {
        const fs::path candidate = folder / relative;
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) {
            continue;
        }
        // A link may point elsewhere: what is read must lie in the folder.
        const fs::path real = fs::canonical(candidate, ec);
        if (!ec && is_inside(real, folder)) {
            return candidate;
        }
    }
    return std::nullopt;
}

value require(context& ctx, const object& /*function*/, object& /*self*/, const std::vector<value>& args)
{
    if (args.size() != 1) {
        log_error("`require` accepts 1 string argument");
        if (args.empty()) {
            ZYK_THROW(exception, "`require` accepts 1 string argument");
        }
    }
    const fs::path relative = module_path(args.front().to_string());
    const auto file = find_module(relative);
    if (!file) {
        ZYK_THROW(exception, "`require` found no module " << relative.generic_string());
    }
    // Read here rather than by URL: a file name may hold characters that
    // a URL would take apart.
    std::ifstream in(*file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        ZYK_THROW(exception, "`require` cannot read " << relative.generic_string());
    }
    return load_module(ctx, file->stem().string(), text);
}

} // namespace

void register_js_require(context& ctx)
{
    ctx.get_global_object().set_function({"require", require});
}

} // namespace zyk::js
