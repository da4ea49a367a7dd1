#include "offline_paths.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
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

std::string lower_extension(const fs::path& path)
{
    const std::string name = path_to_utf8(path.filename());
    const auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

file_type file_type_from_extension(const fs::path& path)
{
    const std::string extension = lower_extension(path);
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png")
        return file_type::image;
    if (extension == ".mov" || extension == ".mp4" || extension == ".gif")
        return file_type::video;
    return file_type::unknown;
}

fs::path picture_mock_path(const fs::path& picture)
{
    fs::path mock = picture;
    mock.replace_extension("json");
    return mock;
}

fs::path frame_mock_path(const fs::path& video, int frame)
{
    return video.parent_path() / path_from_utf8(path_to_utf8(video.stem()) + "_" + std::to_string(frame) + ".json");
}

bool is_face_mock_of(const fs::path& file, const fs::path& input)
{
    if (file.extension() != ".json" || file.parent_path() != input.parent_path())
        return false;
    switch (file_type_from_extension(input)) {
    case file_type::image:
        return file == picture_mock_path(input);
    case file_type::video: {
        // stem + "_" + a frame number as the lookup writes it (no sign, no
        // leading zero).
        const std::string name = path_to_utf8(file.stem());
        const std::string prefix = path_to_utf8(input.stem()) + "_";
        const std::string number = name.starts_with(prefix) ? name.substr(prefix.size()) : std::string();
        return !number.empty() && number.front() != '0'
            && std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    }
    case file_type::unknown:
        break;
    }
    return false;
}

std::string ftk_mock_lookup_exact(const fs::path& candidate)
{
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    if (error && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("exists", candidate, error);
    if (!fs::exists(status))
        return {};
    std::cout << "Found json FTK mock: " << path_to_utf8(candidate) << '\n';
    return path_to_utf8(candidate);
}

std::string ftk_mock_lookup(const fs::path& image)
{
    return ftk_mock_lookup_exact(picture_mock_path(image));
}

} // namespace zyk::viewer
