// The background fixture effect drawn by a player on OpenGL over the
// astronaut and compared with its reference picture (or written afresh with
// ZYK_UPDATE_REFERENCES=1).

#include "../support/background_fixture.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

namespace {

namespace fixture = zyk::testing::background_fixture;

class background_fixture_gl : public fixture::player_fixture, public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = fixture::missing_files(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
    }
};

TEST_F(background_fixture_gl, the_astronauts_background_becomes_the_colour_as_in_the_reference)
{
    draw_and_check(nullptr, true);
}

} // namespace
