#pragma once

// Paths as the offline run writes them in its lines and hands them to
// FFmpeg: UTF-8 text, escaped when shown.

#include <filesystem>
#include <string>

namespace zyk::viewer {

// Paths as UTF-8 text for opening, and back.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_from_utf8(const std::string& text);
// A path as a line shows it: UTF-8 with every byte that is not printable
// escaped (zyk::printable), a newline in a name included, so that a name
// never starts a line of its own.
[[nodiscard]] std::string shown_path(const std::filesystem::path& path);

// The lower-cased extension of the last component with its dot ("" when none).
[[nodiscard]] std::string lower_extension(const std::filesystem::path& path);

// Hidden: the name starts with ".".
[[nodiscard]] bool is_hidden(const std::filesystem::path& path);

// The text of an errno value ("No space left on device").
[[nodiscard]] std::string error_text(int error_number);

} // namespace zyk::viewer
