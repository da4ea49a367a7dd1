#pragma once

#include <zyk/utils/interfaces/log_record_callback.hpp>
#include <zyk/utils/interfaces/severity_level.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zyk::interfaces {

// The host's entry points.
class utility_manager {
public:
    // Creates the process-wide utility manager (console level info).
    // Raises std::logic_error while one exists.
    static void initialize(const std::vector<std::string>& resource_folders);
    // Destroys it; does nothing when none exists.
    static void release();
    // Installs the host's log receiver for records at or above the level;
    // a null receiver removes it. Raises std::logic_error "Utility manager
    // is uninialized" while no utility manager exists.
    static void set_log_record_callback(std::shared_ptr<log_record_callback> callback, severity_level level);
};

} // namespace zyk::interfaces
