#pragma once

// The set-up shared by the sound tests: a scratch folder that the resource
// manager resolves names against, and the log records of the test.

#include "sound_files.hpp"

#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyk::audio_test {

struct log_line {
    severity_level level;
    std::string channel;
    std::string message;
};

class audio_fixture : public ::testing::Test {
protected:
    audio_fixture()
    {
        m_logs.set_severity_filter(static_cast<severity_level>(100));
        m_logs.set_log_record_callback(
            [this](severity_level level, const std::string& channel, const std::string& message) {
                logs.push_back({level, channel, message});
            },
            severity_level::debug);
        m_resources.add_scheme_handler("file");
        m_resources.add_base_url("file://" + folder.path().string());
    }

    // The messages of one channel at one severity that begin with the prefix.
    [[nodiscard]] std::vector<std::string> messages(const std::string& channel, severity_level level,
                                                    const std::string& prefix = {}) const
    {
        std::vector<std::string> out;
        for (const auto& l : logs) {
            if (l.channel == channel && l.level == level && l.message.rfind(prefix, 0) == 0) {
                out.push_back(l.message);
            }
        }
        return out;
    }

    scratch_folder folder;
    std::vector<log_line> logs;

private:
    log_configurator m_logs;
    resource_manager m_resources;
};

} // namespace zyk::audio_test
