#include <zyk/scene/internal/assets/effect_files.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/url.hpp>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zyk::assets {

namespace {

namespace fs = std::filesystem;

// A relative name whose ".." never climbs above the folder it is read from.
// "\" counts as a separator too, so that names written on another system are
// judged the same way.
bool stays_inside_folder(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return false;
    }
    // "C:..." (a drive) or "file:..." (a scheme) before the first separator.
    const auto first_separator = name.find_first_of("/\\");
    if (name.substr(0, first_separator).find(':') != std::string::npos) {
        return false;
    }
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const auto part = std::string_view(name).substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return depth > 0;
}

// Whether `file` lies below `folder` (both without links or "..").
bool is_below(const fs::path& file, const fs::path& folder)
{
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return f == folder.end() && p != file.end();
}

} // namespace

std::string effect_file_url(const std::string& folder, const std::string& name, const std::string& entry)
{
    const auto refuse = [&](std::string_view why) {
        ZYK_THROW(std::runtime_error, "file name \"" << name << "\" of " << entry << why);
    };
    if (!stays_inside_folder(name)) {
        refuse(" is not inside the effect folder.");
    }
    if (name.find_first_of("#?;") != std::string::npos) {
        refuse(" holds \"#\", \"?\" or \";\", which a resource name cannot hold.");
    }
    const url folder_url(folder);
    std::string folder_path = folder_url.scheme().empty() ? folder : folder_url.path();
    if (folder_path.empty()) {
        refuse(" has no effect folder to be found in.");
    }
    if (folder_path.back() != '/') {
        folder_path += '/';
    }
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    relative = fs::path(relative).lexically_normal().generic_string();

    // The checks follow every link, of the folder's own path too; the file is
    // then read by the same path.
    std::error_code error;
    const fs::path root = fs::canonical(folder_path, error);
    if (error) {
        refuse(" is not found in the effect folder.");
    }
    const fs::path file = fs::weakly_canonical(fs::path(folder_path) / relative, error);
    if (error || !is_below(file, root)) {
        refuse(" is not inside the effect folder.");
    }
    if (!fs::exists(file, error)) {
        refuse(" is not found in the effect folder.");
    }
    std::string base = folder_url.scheme().empty() ? "file://" + fs::absolute(folder_path).generic_string() : folder;
    if (base.back() != '/') {
        base += '/';
    }
    return base + relative;
}

} // namespace zyk::assets
