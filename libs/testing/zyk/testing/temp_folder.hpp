#pragma once

// A folder of the test's own below the system's temporary folder: created
// empty, removed with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace zyk::testing {

class temp_folder {
public:
    // The name carries the process id and a counter, so tests running at
    // once never share a folder. The path is canonical (symbolic links
    // resolved).
    temp_folder();
    ~temp_folder();

    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // The path with "/" separators.
    [[nodiscard]] std::string str() const { return m_path.generic_string(); }

    // Writes a file below the folder (creating its folders) byte for byte and
    // returns its full path.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

} // namespace zyk::testing
