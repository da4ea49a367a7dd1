/*
 * Checks a texture wrapper against a real OpenGL context by reading the state back with OpenGL
 * queries. The fixture keeps a second texture bound, so a call that changes the wrong texture or
 * leaves a binding behind shows up. One test swaps the loaded glGetError pointer for a fake to see
 * how errors are reported.
 */
#include "gl_test_support.hpp"

#include <zyk/renderer_common/gl/context_info.hpp>
#include <zyk/renderer_common/gl/texture_handler.hpp>

#include <gmock/gmock.h>

#include <optional>

namespace {

using namespace zyk::gl;
using zyk::renderer_common::gl::texture_handler;

struct sampling {
    GLint min_filter;
    GLint mag_filter;
    GLint wrap_s;
    GLint wrap_t;
};

// Parameters can only be read from the bound texture, so the binding is changed for the queries
// and then put back, which lets tests check the binding afterwards.
sampling sampling_of(GLuint texture)
{
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    sampling s{};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.mag_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s.wrap_s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &s.wrap_t);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return s;
}

GLint bound_2d_texture()
{
    // Starts at -1 so that a query that writes nothing is not taken for "no texture bound".
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    return bound;
}

class texture_handler_test : public zyk::tests::gl_test {
protected:
    void SetUp() override
    {
        // The base class loads the entry points, so it must run before the first OpenGL call here.
        gl_test::SetUp();
        glGenTextures(1, &m_other);
        glBindTexture(GL_TEXTURE_2D, m_other);
    }
    void TearDown() override
    {
        glDeleteTextures(1, &m_other);
        gl_test::TearDown();
    }

    GLuint m_other = 0;
};

TEST_F(texture_handler_test, sets_filters_and_wraps_and_leaves_the_binding_at_zero)
{
    texture_handler handler;
    EXPECT_EQ(bound_2d_texture(), 0);
    ASSERT_NE(handler.get_texture_id(), 0u);
    ASSERT_NE(handler.get_texture_id(), m_other);

    auto s = sampling_of(handler.get_texture_id());
    // OpenGL's own initial minifying filter is a mipmap one, so this value shows that the
    // constructor set it.
    EXPECT_EQ(s.min_filter, GL_NEAREST);
    EXPECT_EQ(s.mag_filter, GL_LINEAR);
    EXPECT_EQ(s.wrap_s, GL_REPEAT);
    EXPECT_EQ(s.wrap_t, GL_REPEAT);

    // Bound again so that the setter has to bind its own texture first; otherwise it would change
    // this one.
    glBindTexture(GL_TEXTURE_2D, m_other);
    handler.set_linear_filtering();
    EXPECT_EQ(bound_2d_texture(), 0);
    s = sampling_of(handler.get_texture_id());
    EXPECT_EQ(s.min_filter, GL_LINEAR);
    EXPECT_EQ(s.mag_filter, GL_LINEAR);

    glBindTexture(GL_TEXTURE_2D, m_other);
    handler.set_clamp_to_edge();
    EXPECT_EQ(bound_2d_texture(), 0);
    s = sampling_of(handler.get_texture_id());
    EXPECT_EQ(s.wrap_s, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(s.wrap_t, GL_CLAMP_TO_EDGE);

    // The other texture keeps its own parameters.
    EXPECT_EQ(sampling_of(m_other).wrap_s, GL_REPEAT);
    EXPECT_TRUE(warnings_on("OpenGL").empty());
}

TEST_F(texture_handler_test, destruction_deletes_only_its_own_texture)
{
    std::optional<texture_handler> slot;
    slot.emplace();
    const GLuint first = slot->get_texture_id();
    EXPECT_EQ(glIsTexture(first), GL_TRUE);
    slot.reset();
    EXPECT_EQ(glIsTexture(first), GL_FALSE);
    EXPECT_EQ(glIsTexture(m_other), GL_TRUE);

    // The new name is not compared with the first, as OpenGL may hand out a deleted name again.
    slot.emplace();
    EXPECT_EQ(glIsTexture(slot->get_texture_id()), GL_TRUE);
    EXPECT_TRUE(warnings_on("OpenGL").empty());
}

// A glGetError that reports one error at its n-th call.
struct error_at_call {
    // Static because glGetError is a plain function pointer, with no place for an object.
    static inline int call = 0;
    static inline int failing_call = 0;
    static inline PFNGLGETERRORPROC real = nullptr;
    static GLenum APIENTRY get_error()
    {
        real();
        // Counting starts at 1: with failing_call 2, the first call reports nothing, the second
        // the error, and the third nothing, which ends the draining loop.
        return ++call == failing_call ? static_cast<GLenum>(GL_INVALID_ENUM) : static_cast<GLenum>(GL_NO_ERROR);
    }
};

TEST_F(texture_handler_test, an_error_is_logged_with_its_call_site_and_work_goes_on)
{
    texture_handler handler;
    // The handler is built before the swap, so its constructor's checks are not counted.
    error_at_call::real = glGetError;
    error_at_call::call = 0;
    error_at_call::failing_call = 2; // the check after the first glTexParameteri
    glGetError = &error_at_call::get_error;
    handler.set_clamp_to_edge();
    glGetError = error_at_call::real;

    const auto records = warnings_on("OpenGL");
    ASSERT_EQ(records.size(), 1u);
    // The line number is matched as digits only, so edits to the handler's source do not break the
    // test.
    EXPECT_THAT(records[0].message,
                testing::MatchesRegex(
                    "glGetError: INVALID_ENUM \\| libs/renderer_common/zyk/renderer_common/gl/texture_handler.cpp "
                    "\\([0-9]+\\) "));
    EXPECT_EQ(sampling_of(handler.get_texture_id()).wrap_t, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(bound_2d_texture(), 0);
}

} // namespace
