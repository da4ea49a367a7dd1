#pragma once

// The first object a host creates and the last it destroys. It brings up the
// log configurator and the resource manager, registers the "file" scheme and
// adds the base URLs: "file:///", the folders given at creation, then the
// folders that `tesmar.config` beside the executable lists under
// "resources".

#include <zyk/utils/interfaces/utility_manager.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/scoped_singleton.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zyk {

class utility_manager : public scoped_singleton<utility_manager> {
public:
    // The services created together: the log configurator, then the
    // resource manager. Destroyed in reverse order.
    struct services;

    // On failure everything built so far is taken down again, so a later
    // creation can succeed.
    utility_manager(const std::vector<std::string>& resource_folders, severity_level console_level);
    ~utility_manager() override;

    // The existing resource folders listed in `tesmar.config` beside the
    // executable, canonical; relative entries count from the executable's
    // folder. A missing file or folder is a warning; a malformed file or
    // an entry that is not a string raises the JSON library's error.
    [[nodiscard]] static std::vector<std::string> load_config();
};

} // namespace zyk
