/*
 * Converts paths to and from UTF-8 by copying the char8_t text byte for byte, and works out the
 * shown form, the extension and hiddenness from that text.
 */
#include "path_text.hpp"

#include <zyk/utils/printable.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace zyk::viewer {

namespace fs = std::filesystem;

std::string path_to_utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path path_from_utf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string shown_path(const fs::path& path)
{
    return printable(path_to_utf8(path));
}

std::string lower_extension(const fs::path& path)
{
    const std::string name = path_to_utf8(path.filename());
    // The last dot counts even as the first character, unlike path::extension(): "a.tar.GZ" gives
    // ".gz" and ".png" gives ".png".
    const auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string error_text(int error_number)
{
    return std::error_code(error_number, std::generic_category()).message();
}

bool is_hidden(const fs::path& path)
{
    const std::string name = path_to_utf8(path.filename());
    // A path ending in a slash has an empty last component, so front() needs the check.
    return !name.empty() && name.front() == '.';
}

} // namespace zyk::viewer
