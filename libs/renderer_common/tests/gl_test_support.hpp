#pragma once

// Shared by the OpenGL tests of this folder: the test context with every entry
// point loaded, and the records logged meanwhile.

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/utils/log_configurator.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace zyk::tests {

struct logged_record {
    zyk::severity_level level;
    std::string channel;
    std::string message;
};

class gl_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
        while (zyk::gl::glGetError() != GL_NO_ERROR) {
        }
        m_log.set_severity_filter(zyk::severity_level::error);
        m_log.set_log_record_callback(
            [this](zyk::severity_level level, const std::string& channel, const std::string& message) {
                std::lock_guard lock(m_mutex);
                m_records.push_back({level, channel, message});
            },
            zyk::severity_level::debug);
    }

    void TearDown() override { m_log.set_log_record_callback({}, zyk::severity_level::debug); }

    // Records of warning severity and above on one channel.
    std::vector<logged_record> warnings_on(const std::string& channel)
    {
        std::lock_guard lock(m_mutex);
        std::vector<logged_record> out;
        for (const auto& r : m_records) {
            if (r.channel == channel && r.level >= zyk::severity_level::warning) {
                out.push_back(r);
            }
        }
        return out;
    }

    void clear_records()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    zyk::log_configurator m_log;
    std::mutex m_mutex;
    std::vector<logged_record> m_records;
};

} // namespace zyk::tests
