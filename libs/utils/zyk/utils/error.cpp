#include <zyk/utils/error.hpp>

namespace zyk::detail {

std::string_view repo_path(std::string_view file) noexcept
{
    // A build that hands the compiler paths relative to the build folder
    // (ccache with a base folder does) leaves "../" in front of the
    // repo-relative path.
    while (file.starts_with("../") || file.starts_with("./")) {
        file.remove_prefix(file.find('/') + 1);
    }
    return file;
}

std::string_view source_path(std::string_view file) noexcept
{
    file = repo_path(file);
    const auto slash = file.find_last_of('/');
    const auto dot = file.find_last_of('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        file = file.substr(0, dot);
    }
    return file;
}

std::string located(std::string_view file, long line, std::string_view body)
{
    std::string text;
    const auto path = source_path(file);
    const auto number = std::to_string(line);
    text.reserve(3 + path.size() + 1 + number.size() + 2 + body.size());
    text.append("At ").append(path).append(":").append(number).append(". ").append(body);
    return text;
}

std::string with_condition(std::string_view message, std::string_view condition)
{
    std::string text;
    text.reserve(message.size() + 2 + condition.size());
    text.append(message).append(": ").append(condition);
    return text;
}

} // namespace zyk::detail
