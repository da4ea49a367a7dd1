// The repository's fixture effects drawn by the rak render engine on OpenGL
// and compared with their reference pictures (or written afresh with
// ZYK_UPDATE_REFERENCES=1).

#include "../effect_fixtures.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

namespace {

namespace fixtures = zyk::testing::effect_fixtures;

class effect_fixture_gl : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
    }
};

TEST_P(effect_fixture_gl, matches_its_reference)
{
    fixtures::draw_and_check(GetParam(), zyk::backend_context_type::gl, nullptr, true);
}

INSTANTIATE_TEST_SUITE_P(fixtures, effect_fixture_gl, ::testing::ValuesIn(fixtures::names()), fixtures::test_name);

} // namespace
