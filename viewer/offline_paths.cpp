#include "offline_paths.hpp"

#include <zyk/utils/error.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <stdexcept>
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

bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    if (fs::equivalent(a, b, error))
        return true;
    // One of them does not exist (or cannot be looked at): compare the paths.
    std::error_code left_error;
    std::error_code right_error;
    const fs::path left = fs::weakly_canonical(fs::absolute(a), left_error);
    const fs::path right = fs::weakly_canonical(fs::absolute(b), right_error);
    if (left_error || right_error)
        return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
    return left == right;
}

std::string error_text(int error_number)
{
    return std::error_code(error_number, std::generic_category()).message();
}

fs::path partial_path(const fs::path& result)
{
    return result.parent_path()
        / path_from_utf8("." + path_to_utf8(result.stem()) + ".partial-" + std::to_string(::getpid())
            + path_to_utf8(result.extension()));
}

partial_result::partial_result(fs::path result)
    : m_result(std::move(result))
    , m_partial(partial_path(m_result))
{
}

partial_result::~partial_result()
{
    if (!m_committed)
        discard();
}

bool partial_result::written() const
{
    std::error_code error;
    return fs::exists(m_partial, error);
}

void partial_result::commit()
{
    std::error_code error;
    fs::rename(m_partial, m_result, error);
    if (error)
        ZYK_THROW(std::runtime_error, "cannot write " << path_to_utf8(m_result) << ": " << error.message());
    m_committed = true;
}

void partial_result::discard() noexcept
{
    std::error_code ignored;
    fs::remove(m_partial, ignored);
}

std::string ftk_mock_lookup_exact(const fs::path& candidate)
{
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    if (error && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("exists", candidate, error);
    if (!fs::exists(status))
        return {};
    // One piece: frames of a video look their mocks up on a thread of their own.
    std::cout << "Found json FTK mock: " + path_to_utf8(candidate) + "\n";
    return path_to_utf8(candidate);
}

std::string ftk_mock_lookup(const fs::path& image)
{
    return ftk_mock_lookup_exact(picture_mock_path(image));
}

} // namespace zyk::viewer
