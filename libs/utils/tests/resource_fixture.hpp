#pragma once

// Helpers for the resource tests: a private temporary folder and a log
// configurator whose host receiver keeps every record.

#include <zyk/utils/log_configurator.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace zyk::test {

struct log_entry {
    severity_level level;
    std::string channel;
    std::string message;
};

// A folder of its own below the temporary folder, removed at the end.
class temp_folder {
public:
    temp_folder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::filesystem::temp_directory_path() /
                 ("zyk_" + std::string(info ? info->name() : "test") + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
        m_path = std::filesystem::canonical(m_path);
    }
    ~temp_folder() { std::filesystem::remove_all(m_path); }

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::string str() const { return m_path.generic_string(); }

    // Writes a file (creating its folders) and returns its full path.
    std::string write(const std::string& relative, const std::string& content) const
    {
        const auto file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.generic_string();
    }

private:
    std::filesystem::path m_path;
};

// Keeps every record at or above debug; the console stays quiet.
class log_capture {
public:
    log_capture()
    {
        m_config.set_severity_filter(static_cast<severity_level>(100));
        m_config.set_log_record_callback(
            [this](severity_level level, const std::string& channel, const std::string& message) {
                entries.push_back({level, channel, message});
            },
            severity_level::debug);
    }

    // The messages at one severity that start with the prefix.
    [[nodiscard]] std::vector<std::string> messages(severity_level level, const std::string& prefix = {}) const
    {
        std::vector<std::string> result;
        for (const auto& e : entries) {
            if (e.level == level && e.message.starts_with(prefix)) {
                result.push_back(e.message);
            }
        }
        return result;
    }

    std::vector<log_entry> entries;

private:
    log_configurator m_config;
};

} // namespace zyk::test
