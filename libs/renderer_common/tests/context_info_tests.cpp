/*
 * Tests that the context record holds plausible facts and that check_error drains the GL error
 * queue, logging one warning for each error. Most error cases replace the global glGetError
 * pointer with a scripted queue, so the number and order of errors are known exactly. One case
 * raises a real error in the driver to cover the macro path as well. The fixture puts the real
 * pointer back after each test, because the pointer is shared by the whole process.
 */
#include "gl_test_support.hpp"

#include <zyk/renderer_common/gl/context_info.hpp>

#include <gmock/gmock.h>

#include <deque>

namespace {

using namespace zyk::gl;
using testing::HasSubstr;

// A glGetError that hands out a scripted queue, then GL_NO_ERROR.
struct scripted_errors {
    // Static because glGetError is a plain function pointer and carries no object; script() resets
    // both fields, so nothing leaks from one test to the next.
    static inline std::deque<GLenum> queue;
    static inline int calls = 0;
    static GLenum APIENTRY get_error()
    {
        ++calls;
        if (queue.empty()) {
            return GL_NO_ERROR;
        }
        const GLenum e = queue.front();
        queue.pop_front();
        return e;
    }
};

class context_info_test : public zyk::tests::gl_test {
protected:
    void SetUp() override
    {
        gl_test::SetUp();
        // The instance is touched before the records are cleared, so anything logged by its first
        // use is not counted by a test.
        context_info::instance();
        clear_records();
    }
    void TearDown() override
    {
        // Restored before the base teardown, which would otherwise still see the scripted
        // function.
        glGetError = m_real_get_error;
        gl_test::TearDown();
    }

    void script(std::deque<GLenum> errors)
    {
        scripted_errors::queue = std::move(errors);
        scripted_errors::calls = 0;
        glGetError = &scripted_errors::get_error;
    }

private:
    // Captured when the fixture is constructed, before script() can replace the pointer.
    PFNGLGETERRORPROC m_real_get_error = glGetError;
};

TEST_F(context_info_test, records_the_context_facts)
{
    const auto& info = context_info::instance();
    EXPECT_TRUE(info.initialised);
    // Version 4.3 gives 4 * 10 + 3 = 43, the lowest accepted value.
    EXPECT_GE(info.major_version * 10 + info.minor_version, 43);
    EXPECT_GT(info.max_texture_size, 1024);
    EXPECT_EQ(&info, &context_info::instance());
}

TEST_F(context_info_test, an_empty_queue_costs_one_query_and_logs_nothing)
{
    script({});
    context_info::instance().check_error("file.cpp", 7);
    EXPECT_EQ(scripted_errors::calls, 1);
    EXPECT_TRUE(warnings_on("OpenGL").empty());
}

TEST_F(context_info_test, logs_every_queued_error_in_order)
{
    script({GL_INVALID_VALUE, GL_OUT_OF_MEMORY, 0x0507 /* GL_CONTEXT_LOST */});
    context_info::instance().check_error("libs/x/y.cpp", 42);
    // Three errors take three calls, and a fourth returns GL_NO_ERROR and ends the loop.
    EXPECT_EQ(scripted_errors::calls, 4);
    const auto records = warnings_on("OpenGL");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "glGetError: INVALID_VALUE | libs/x/y.cpp (42) ");
    EXPECT_EQ(records[1].message, "glGetError: OUT_OF_MEMORY | libs/x/y.cpp (42) ");
    EXPECT_EQ(records[2].message, "glGetError: UNKNOWN | libs/x/y.cpp (42) ");
    for (const auto& r : records) {
        EXPECT_EQ(r.level, zyk::severity_level::warning);
    }
}

TEST_F(context_info_test, reports_a_real_error_of_the_context)
{
    // A core profile rejects binding a texture name that glGenTextures never returned, with
    // INVALID_OPERATION.
    GLuint never_generated = 987654;
    glBindTexture(GL_TEXTURE_2D, never_generated);
    ZYK_GL_CHECK();
    const auto records = warnings_on("OpenGL");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0].message, testing::StartsWith("glGetError: INVALID_OPERATION | "));
    EXPECT_THAT(records[0].message, HasSubstr("libs/renderer_common/tests/context_info_tests.cpp ("));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the queue is drained";
}

TEST(gl_error_name, names_the_standard_codes)
{
    EXPECT_STREQ(error_name(GL_INVALID_ENUM), "INVALID_ENUM");
    EXPECT_STREQ(error_name(GL_INVALID_OPERATION), "INVALID_OPERATION");
    EXPECT_STREQ(error_name(GL_STACK_OVERFLOW), "STACK_OVERFLOW");
    EXPECT_STREQ(error_name(GL_STACK_UNDERFLOW), "STACK_UNDERFLOW");
    EXPECT_STREQ(error_name(GL_INVALID_FRAMEBUFFER_OPERATION), "INVALID_FRAMEBUFFER_OPERATION");
    EXPECT_STREQ(error_name(0), "UNKNOWN");
    EXPECT_STREQ(error_name(0x0507), "UNKNOWN");
}

} // namespace
