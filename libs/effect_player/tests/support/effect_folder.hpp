#pragma once

// A resource manager that finds absolute paths (as the utility manager's
// "file:///" location does) and an empty folder to build effects in. Log
// records are kept, not shown.

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <string>

namespace zyk::testing {

class effect_folder_fixture {
protected:
    effect_folder_fixture()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
    }

    // Writes a file below the folder and returns its full path.
    std::string write(const std::string& relative, const std::string& content) const
    {
        return folder.write(relative, content);
    }

    log_capture logs;
    resource_manager resources;
    temp_folder folder;
};

} // namespace zyk::testing
