#pragma once

#include <zyk/utils/interfaces/log_record_callback.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/scoped_singleton.hpp>

#include <functional>
#include <memory>
#include <string>

namespace zyk {

// What the callback sink hands to the host: (severity, channel, message).
using log_record_function = std::function<void(severity_level, const std::string&, const std::string&)>;

// Sets the logging core up once per instance: the exception handler, the
// common attributes, the console sink on std::clog and the "Module" attribute.
class log_configurator : public scoped_singleton<log_configurator> {
public:
    log_configurator();
    ~log_configurator() override;

    // Replaces the console sink's threshold.
    void set_severity_filter(severity_level level);

    // Replaces the callback sink; an empty function removes it.
    void set_log_record_callback(log_record_function callback, severity_level level);

    // Removes every sink from the core and forgets both sinks.
    void reset();

private:
    struct impl;
    bool m_configured = false;
    std::unique_ptr<impl> m_impl;
};
} // namespace zyk
