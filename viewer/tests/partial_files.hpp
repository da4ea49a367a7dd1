#pragma once

// The temporary results a run left: the files named
// ".<name>.partial-<pid>..." below a folder.

#include <filesystem>
#include <string>
#include <vector>

namespace zyk::viewer::testing {

inline std::vector<std::string> partial_files(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".partial-") != std::string::npos)
            names.push_back(entry.path().string());
    }
    return names;
}

} // namespace zyk::viewer::testing
