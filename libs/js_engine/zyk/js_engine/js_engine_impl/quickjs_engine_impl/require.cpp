#include <zyk/js_engine/js_engine_impl/quickjs_engine_impl/engine.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zyk::js {

namespace {

namespace fs = std::filesystem;

// The folder of each SDK resource folder that holds the modules scripts may
// require.
const fs::path sdk_script_folder = "scripts";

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

// A local folder as it is on disk; empty for what is none (or the file-system
// root, which is never a module folder).
fs::path local_folder(const url& location)
{
    if (location.scheme() != "file") {
        return {};
    }
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::path(location.path()), ec);
    if (ec || folder == folder.root_path() || !fs::is_directory(folder, ec)) {
        return {};
    }
    return folder;
}

// The folders that modules are taken from: the SDK's script folders (the
// folder "scripts" of each of the resource manager's local search locations
// that is no effect's folder and not the root), in its search order, then
// the context's own effect folder. Never the rest of a resource folder
// (fetched packages, models), nor the folder of another effect.
std::vector<fs::path> module_folders(const context& ctx)
{
    const std::string& own_text = access::engine(ctx).module_folder;
    const fs::path own = own_text.empty() ? fs::path()
                                          : local_folder(url(own_text.find("://") != std::string::npos
                                                                 ? own_text
                                                                 : "file://" + own_text));
    std::vector<fs::path> folders;
    const auto& resources = resource_manager::instance();
    for (const auto& base : resources.get_base_urls()) {
        const fs::path folder = local_folder(base);
        if (folder.empty() || resources.is_effect_base_url(base)) {
            continue;
        }
        std::error_code ec;
        const fs::path scripts = fs::canonical(folder / sdk_script_folder, ec);
        if (!ec && fs::is_directory(scripts, ec) && is_inside(scripts, folder) &&
            std::find(folders.begin(), folders.end(), scripts) == folders.end()) {
            folders.push_back(scripts);
        }
    }
    if (!own.empty() && std::find(folders.begin(), folders.end(), own) == folders.end()) {
        folders.push_back(own);
    }
    return folders;
}

// A module found: the folder it is in, and its name there.
struct found_module {
    fs::path folder;
    fs::path relative;
};

std::optional<found_module> find_module(const context& ctx, const fs::path& relative)
{
    for (const auto& folder : module_folders(ctx)) {
        const fs::path candidate = folder / relative;
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) {
            continue;
        }
        // A link may point elsewhere: what is read must lie in the folder.
        const fs::path real = fs::canonical(candidate, ec);
        if (!ec && is_inside(real, folder)) {
            return found_module{folder, relative};
        }
    }
    return std::nullopt;
}

// A module on the stack of modules that `require` runs, for as long as it
// runs. Modules run again on every require: one that requires itself,
// directly or through others, would nest until the stack ends, so such a
// require is refused, naming the cycle.
class required_module {
public:
    required_module(context& ctx, const fs::path& relative) : m_requiring(access::engine(ctx).requiring)
    {
        const std::string name = relative.generic_string();
        const auto first = std::find(m_requiring.begin(), m_requiring.end(), name);
        if (first != m_requiring.end()) {
            std::string cycle;
            for (auto it = first; it != m_requiring.end(); ++it) {
                cycle += *it + " -> ";
            }
            ZYK_THROW(exception, "require cycle: " << cycle << name);
        }
        m_requiring.push_back(name);
    }
    required_module(const required_module&) = delete;
    required_module& operator=(const required_module&) = delete;
    ~required_module() { m_requiring.pop_back(); }

private:
    std::vector<std::string>& m_requiring;
};

value require(context& ctx, const object& /*function*/, object& /*self*/, const std::vector<value>& args)
{
    if (args.size() != 1) {
        log_error("`require` accepts 1 string argument");
        if (args.empty()) {
            ZYK_THROW(exception, "`require` accepts 1 string argument");
        }
    }
    const fs::path relative = module_path(args.front().to_string());
    const required_module running(ctx, relative);
    const auto file = find_module(ctx, relative);
    if (!file) {
        ZYK_THROW(exception, "`require` found no module " << relative.generic_string());
    }
    // Read here rather than by URL: a file name may hold characters that
    // a URL would take apart. What is read is the regular file that was
    // opened beneath its folder (one swapped in for a FIFO or a link out of
    // the folder meanwhile is refused, not waited on or followed).
    // Its text becomes the script's heap: a file larger than the script's
    // memory bound leaves room for is refused before it is read.
    std::vector<std::uint8_t> bytes;
    try {
        const load_budget heap([&ctx](std::size_t size) { ctx.check_native_memory(size); });
        bytes = regular_file(file->folder, file->relative).read_all(
            [&](std::size_t size) { load_budget::check(size, "`require` of " + relative.generic_string()); });
    } catch (const regular_file_error& e) {
        ZYK_THROW(exception, "`require` cannot read " << relative.generic_string() << ": " << e.cause());
    }
    return load_module(ctx, relative.stem().string(), std::string(bytes.begin(), bytes.end()));
}

} // namespace

void register_js_require(context& ctx)
{
    ctx.get_global_object().set_function({"require", require});
}

} // namespace zyk::js
