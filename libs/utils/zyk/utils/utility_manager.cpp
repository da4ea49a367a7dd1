/*
 * Holds the log configurator and resource manager in one static slot, which the constructor fills
 * and the destructor empties. The constructor sets the log filter, registers the scheme and base
 * URLs, then calls load_config(), which reads its JSON through that same resource manager. The
 * static load_config() therefore needs a live resource manager with its "file" handler registered.
 */
#include <zyk/utils/utility_manager.hpp>

#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>

namespace zyk {

struct utility_manager::services {
    log_configurator log;
    resource_manager resources;
};

namespace {

std::unique_ptr<utility_manager::services>& services_slot()
{
    static std::unique_ptr<utility_manager::services> slot;
    return slot;
}

} // namespace

utility_manager::utility_manager(const std::vector<std::string>& resource_folders, severity_level console_level)
{
    try {
        // Emptied first, since make_unique would otherwise build the new services while the old
        // ones still exist.
        services_slot().reset();
        services_slot() = std::make_unique<services>();

        log_configurator::instance().set_severity_filter(console_level);

        auto& resources = resource_manager::instance();
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        for (const auto& folder : resource_folders) {
            resources.add_base_url("file:///" + folder);
        }
        for (const auto& folder : load_config()) {
            resources.add_base_url("file:///" + folder);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the slot is cleared here.
        services_slot().reset();
        throw;
    }
}

utility_manager::~utility_manager()
{
    // Moving the pointer out leaves the slot empty before the services' destructors run.
    auto record = std::move(services_slot());
    record.reset();
}

std::vector<std::string> utility_manager::load_config()
{
    namespace fs = std::filesystem;

    const fs::path folder(resource_manager::get_known_folder_url(known_folder_id::executable).str());
    const fs::path config_path = folder / "tesmar.config";
    const std::string config_text = config_path.generic_string();

    // Follows symbolic links; a missing file gives a status, not an exception, and a directory
    // also ends in the warning.
    const auto status = fs::status(config_path);
    if (!fs::is_regular_file(status)) {
        log_sdk_warning("tesmar.config", "config file doesn't exist: %s", config_text.c_str());
        return {};
    }

    const auto document = nlohmann::json::parse(resource_manager::instance().read_text("file://" + config_text));
    // Valid JSON of another shape yields no folders and no warning.
    if (!document.is_object()) {
        return {};
    }
    const auto entries = document.find("resources");
    if (entries == document.end() || !entries->is_array()) {
        return {};
    }

    std::vector<std::string> result;
    for (const auto& entry : *entries) {
        fs::path path(entry.get<std::string>());
        if (!path.is_absolute()) {
            path = folder / path;
        }
        if (fs::exists(path)) {
            // canonical() needs an existing path; with the executable in /opt/app, "../media"
            // becomes /opt/media. Duplicates are kept.
            result.push_back(fs::canonical(path).generic_string());
        } else {
            log_sdk_warning("tesmar.config", "Path %s doesn't exist, skip", path.generic_string().c_str());
        }
    }
    return result;
}

} // namespace zyk
