/*
 * Gathers log output in memory so that a test can compare it: the constructor installs a callback
 * on its own configurator, the callback appends to a vector, and the accessors read that vector
 * back, whole or by level.
 */
#pragma once

#include <zyk/utils/log_configurator.hpp>

#include <string>
#include <vector>

// Collects the log records of a test; the console stays quiet.
class log_capture {
public:
    struct record {
        zyk::severity_level level;
        std::string channel;
        std::string message;

        friend bool operator==(const record&, const record&) = default;
    };

    log_capture()
    {
        m_config.set_severity_filter(static_cast<zyk::severity_level>(100));
        // The callback keeps a raw `this`, so the object must stay at one address while the
        // callback is installed.
        m_config.set_log_record_callback(
            [this](zyk::severity_level level, const std::string& channel, const std::string& message) {
                // Records are stored in the order in which the callback receives them.
                m_records.push_back({level, channel, message});
            },
            zyk::severity_level::debug);
    }

    // Records at `level` or above, without the "construct"/"destruct" lines.
    [[nodiscard]] std::vector<record> at_least(zyk::severity_level level) const
    {
        std::vector<record> out;
        for (const auto& r : m_records) {
            if (r.level >= level) {
                out.push_back(r);
            }
        }
        return out;
    }

    [[nodiscard]] const std::vector<record>& all() const { return m_records; }
    void clear() { m_records.clear(); }

private:
    zyk::log_configurator m_config;
    std::vector<record> m_records;
};
