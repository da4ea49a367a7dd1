/*
 * Tests the loader that fills the global GL function pointers, using a fetcher that can hide entry
 * points or substitute the extension list. As the cases show, load_gl returns 0 when it cannot
 * start, otherwise 1 plus the number of missing core entry points. The value gl_ext_khr_debug
 * follows the same scheme for the debug extension, with 0 when the extension is not listed.
 * Pointers, fetcher and fake settings are all global, so each fixture test ends by reloading from
 * the default fetcher.
 */
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

namespace gl = zyk::gl;

// A driver that lacks the names in `missing` and, when `extensions` is set,
// lists those extensions in place of the real ones.
struct fake_driver {
    static inline std::set<std::string> missing;
    static inline const std::vector<std::string>* extensions = nullptr;

    static void* fetch(const char* name)
    {
        // Checked first, so a name in `missing` stays absent even if it is one of the two query
        // functions faked below.
        if (missing.count(name) != 0) {
            return nullptr;
        }
        // Only the two functions that enumerate extensions are faked; every other name resolves to
        // the real driver.
        if (extensions != nullptr) {
            if (std::strcmp(name, "glGetIntegerv") == 0) {
                return reinterpret_cast<void*>(&get_integer);
            }
            if (std::strcmp(name, "glGetStringi") == 0) {
                return reinterpret_cast<void*>(&get_string);
            }
        }
        return zyk::testing::gl_context::proc_address(name);
    }

    static void APIENTRY get_integer(GLenum pname, GLint* value)
    {
        *value = pname == GL_NUM_EXTENSIONS ? static_cast<GLint>(extensions->size()) : 0;
    }

    static const GLubyte* APIENTRY get_string(GLenum, GLuint index)
    {
        // The pointer refers to the caller's vector, which must outlive the load and later
        // extension queries; an index past the end throws.
        return reinterpret_cast<const GLubyte*>(extensions->at(index).c_str());
    }
};

class gl_loader : public testing::Test {
protected:
    void SetUp() override { zyk::testing::gl_context::current(); }

    void TearDown() override
    {
        fake_driver::missing.clear();
        fake_driver::extensions = nullptr;
        // A null fetcher selects the default one again, and the reload replaces null or fake
        // pointers before the next test.
        gl::set_gl_proc_fetcher(nullptr);
        ASSERT_EQ(gl::load_gl(), 1);
    }

    static int load_with_fake(std::set<std::string> missing, const std::vector<std::string>* extensions = nullptr)
    {
        // The settings must be in place before load_gl, which calls fetch. Omitting `extensions`
        // resets it to null, so the driver's real list is used.
        fake_driver::missing = std::move(missing);
        fake_driver::extensions = extensions;
        gl::set_gl_proc_fetcher(&fake_driver::fetch);
        return gl::load_gl();
    }
};

TEST_F(gl_loader, loads_the_whole_core_set_on_llvmpipe)
{
    ASSERT_EQ(gl::load_gl(), 1);
    EXPECT_EQ(gl::gl_ext_khr_debug, 1);
    int null_pointers = 0;
// Expands the function list into one null check per entry point, so an entry added to the list is
// covered without editing this test.
#define ZYK_GL_FUNCTION(version, type, name) null_pointers += gl::name == nullptr ? 1 : 0;
#include <zyk/renderer_common/gl/gl_function_list.inl>
#undef ZYK_GL_FUNCTION
    EXPECT_EQ(null_pointers, 0);

    const auto clear = gl::glClear;
    const auto debug_callback = gl::glDebugMessageCallback;
    EXPECT_EQ(gl::load_gl(), 1) << "a second call repeats the first";
    EXPECT_EQ(gl::glClear, clear);
    EXPECT_EQ(gl::glDebugMessageCallback, debug_callback);

    GLint major = 0;
    gl::glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 4);
}

TEST_F(gl_loader, counts_each_missing_core_entry_point)
{
    // Three listed names are missing, so the result is 1 + 3 = 4; the invented name is never
    // requested and does not count.
    EXPECT_EQ(load_with_fake({"glClear", "glCreateBuffers", "glTextureBarrier", "glNotAnEntryPoint"}), 4);
    EXPECT_EQ(gl::glClear, nullptr);
    EXPECT_EQ(gl::glCreateBuffers, nullptr);
    EXPECT_EQ(gl::glTextureBarrier, nullptr);
    EXPECT_NE(gl::glDrawArrays, nullptr);
    EXPECT_EQ(gl::gl_ext_khr_debug, 1) << "the debug entry points are all there";

    // What a 4.3 driver would give: every 4.4 and 4.5 entry point missing.
    std::set<std::string> newer;
#define ZYK_GL_FUNCTION(version, type, name) \
    if (std::string(#version) == "4_4" || std::string(#version) == "4_5") newer.insert(#name);
#include <zyk/renderer_common/gl/gl_function_list.inl>
#undef ZYK_GL_FUNCTION
    EXPECT_EQ(newer.size(), 119u);
    EXPECT_EQ(load_with_fake(newer), 1 + 119);
}

TEST_F(gl_loader, cannot_start_without_the_two_query_entry_points)
{
    ASSERT_EQ(gl::load_gl(), 1);
    const auto clear = gl::glClear;

    // glClear is hidden too, so a core load that ran by mistake would set it to null; the
    // unchanged pointer proves the early exit.
    EXPECT_EQ(load_with_fake({"glGetStringi", "glClear"}), 0);
    EXPECT_EQ(gl::glGetStringi, nullptr);
    EXPECT_EQ(gl::glClear, clear) << "the core load must not have run";
    EXPECT_EQ(gl::gl_ext_khr_debug, 0) << "nor the extension scan";

    EXPECT_EQ(load_with_fake({"glGetIntegerv", "glClear"}), 0);
    EXPECT_EQ(gl::glGetIntegerv, nullptr);
    EXPECT_EQ(gl::glClear, clear);
}

TEST_F(gl_loader, matches_extension_names_exactly)
{
    // Near misses only: different case in the prefix or the suffix, and a longer name that begins
    // with the right one.
    const std::vector<std::string> other_case = {"GL_ARB_foo", "gl_khr_debug", "GL_KHR_DEBUG", "GL_KHR_debug2"};
    EXPECT_EQ(load_with_fake({}, &other_case), 1);
    EXPECT_EQ(gl::gl_ext_khr_debug, 0);
    EXPECT_NE(gl::glDebugMessageCallback, nullptr) << "the core load still fills the debug entry points";
    EXPECT_TRUE(gl::has_extension("GL_ARB_foo"));
    EXPECT_FALSE(gl::has_extension("GL_KHR_debug"));
    EXPECT_FALSE(gl::has_extension("GL_ARB_fo"));

    const std::vector<std::string> listed = {"GL_ARB_foo", "GL_KHR_debug"};
    EXPECT_EQ(load_with_fake({}, &listed), 1);
    EXPECT_EQ(gl::gl_ext_khr_debug, 1);

    // Two debug entry points missing: the availability value and the core
    // count both see them.
    EXPECT_EQ(load_with_fake({"glPushDebugGroup", "glObjectLabel"}, &listed), 3);
    EXPECT_EQ(gl::gl_ext_khr_debug, 3);

    const std::vector<std::string> none;
    // An empty list is not the same as a null pointer: the fake still answers, reporting zero
    // extensions.
    EXPECT_EQ(load_with_fake({}, &none), 1);
    EXPECT_EQ(gl::gl_ext_khr_debug, 0);
}

TEST(gl_loader_without_context, fails_to_start)
{
    // This test has no fixture to clean up after it, so it makes the context current and reloads
    // the pointers itself once the failure is seen.
    auto& ctx = zyk::testing::gl_context::current();
    ctx.release();
    EXPECT_EQ(gl::load_gl(), 0);
    zyk::testing::gl_context::current();
    EXPECT_EQ(gl::load_gl(), 1);
}

} // namespace
