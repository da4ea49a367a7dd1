/*
 * Loads the WebGPU shared library at run time and resolves its entry points by name into a
 * function table. The first call to either public accessor builds one static object, which tries
 * the candidate paths in order and then looks up the symbols. That outcome lasts for the process:
 * a failure is kept as text and thrown as std::runtime_error on every call, with no second
 * attempt.
 */
#include <zyk/rak/wgpu/native/library.hpp>

#include <zyk/utils/error.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#ifndef ZYK_WEBGPU_LIBRARY_DEFAULT
#define ZYK_WEBGPU_LIBRARY_DEFAULT ""
#endif

namespace rak_wgpu::native {
namespace {

constexpr const char* library_file_name = "libwebgpu_wrapper.so";

// The order is the priority, since the first candidate that loads ends the search. An environment
// variable that is set but empty counts as unset.
std::vector<std::string> candidate_paths()
{
    std::vector<std::string> paths;
    if (const char* configured = std::getenv("ZYK_WEBGPU_LIBRARY"); configured && *configured) {
        paths.emplace_back(configured);
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        paths.push_back((exe.parent_path() / library_file_name).string());
    }
    if (*ZYK_WEBGPU_LIBRARY_DEFAULT) {
        paths.emplace_back(ZYK_WEBGPU_LIBRARY_DEFAULT);
    }
    paths.emplace_back(library_file_name);
    return paths;
}

struct loaded_library {
    void* handle = nullptr;
    std::string path;
    function_table table;
    std::string error;

    // Failures go into `error` instead of being thrown: an exception here would leave the static
    // in library() unconstructed, and the next call would repeat the whole search.
    loaded_library()
    {
        std::string tried;
        for (const auto& candidate : candidate_paths()) {
            // A path with a folder must name an existing file; a bare file
            // name goes through the loader's search path.
            if (candidate.find('/') != std::string::npos && !std::filesystem::exists(candidate)) {
                tried += "\n  " + candidate + ": no such file";
                continue;
            }
            // RTLD_NOW makes a library with unresolved symbols fail here, where the next candidate
            // can still be tried, not at some later call.
            handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle) {
                path = candidate;
                break;
            }
            const char* reason = ::dlerror();
            tried += "\n  " + candidate + ": " + (reason ? reason : "cannot be loaded");
        }
        if (!handle) {
            error = ZYK_LOCATED(ZYK_TEXT("The WebGPU library cannot be loaded; tried:" << tried));
            return;
        }
        std::string missing;
// `#name` is the symbol looked up, so each entry of the list must be spelled exactly as exported.
// Missing names are gathered so that one error reports them all.
#define ZYK_WGPU_RESOLVE(name, result, ...)                                          \
    table.name = reinterpret_cast<decltype(table.name)>(::dlsym(handle, #name));   \
    if (!table.name) {                                                             \
        missing += std::string(missing.empty() ? "" : ", ") + #name;               \
    }
        ZYK_WGPU_FUNCTIONS(ZYK_WGPU_RESOLVE)
#undef ZYK_WGPU_RESOLVE
        if (!missing.empty()) {
            error = ZYK_LOCATED(ZYK_TEXT("The WebGPU library " << path << " lacks " << missing));
            table = {};
        }
    }
    // The library stays loaded until the process ends: objects of it may
    // outlive every static of ours.
};

const loaded_library& library()
{
    // Initialisation of a local static is thread-safe: concurrent first callers wait for the one
    // load.
    static const loaded_library lib;
    if (!lib.error.empty()) {
        throw std::runtime_error(lib.error);
    }
    return lib;
}

} // namespace

const function_table& api()
{
    return library().table;
}

const std::string& library_path()
{
    return library().path;
}

} // namespace rak_wgpu::native
