#pragma once

// Shared by the OpenGL tests of this folder: the test context with every entry
// point loaded, and the records logged meanwhile.

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/log_capture.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyk::tests {

using logged_record = zyk::testing::log_capture::record;

class gl_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
        while (zyk::gl::glGetError() != GL_NO_ERROR) {
        }
    }

    // Records of warning severity and above on one channel.
    std::vector<logged_record> warnings_on(const std::string& channel)
    {
        return m_log.at_least(zyk::severity_level::warning, channel);
    }

    void clear_records() { m_log.clear(); }

private:
    // The console shows errors only.
    zyk::testing::log_capture m_log{zyk::severity_level::error};
};

} // namespace zyk::tests
