#pragma once

// Opening the engine's data files.

#include <cstdint>
#include <string>
#include <vector>

// Returns the path unchanged when the file can be opened for reading; throws
// std::runtime_error "File <path> should exists" for a file that is not
// there, and "File <path> cannot be opened: <cause>" ("Permission denied")
// for one that is there but does not open.
std::string ftk_require_file(const std::string& path);

// folder + name, with one '/' between them; an empty folder gives the name.
std::string ftk_join_model_path(const std::string& folder, const std::string& name);

namespace lbf {

// The whole content of a regular file (UTF-8 path). A file that does not
// open fails as in ftk_require_file; a failed read names its cause.
[[nodiscard]] std::vector<std::uint8_t> read_file_bytes(const std::string& path);

} // namespace lbf
