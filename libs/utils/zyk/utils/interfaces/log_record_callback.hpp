#pragma once

#include <zyk/utils/interfaces/severity_level.hpp>

#include <string>

namespace zyk::interfaces {

// The host's receiver of log records.
class log_record_callback {
public:
    virtual ~log_record_callback() = default;
    virtual void on_log_record(severity_level level, const std::string& channel, const std::string& message) = 0;
};

} // namespace zyk::interfaces
