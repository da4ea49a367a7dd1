// The repository's fixture effects drawn by the rak render engine on OpenGL
// and compared with their reference pictures (or written afresh with
// ZYK_UPDATE_REFERENCES=1); the beauty morph over a photograph.

#include "../effect_fixtures.hpp"
#include "../photo_morph.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

namespace {

namespace fixtures = zyk::testing::effect_fixtures;

class gl_drawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
    }
};

class effect_fixture_gl : public gl_drawing, public ::testing::WithParamInterface<std::string> {};
using photo_morph_gl = gl_drawing;

TEST_P(effect_fixture_gl, matches_its_reference)
{
    fixtures::draw_and_check(GetParam(), zyk::backend_context_type::gl, nullptr, true);
}

INSTANTIATE_TEST_SUITE_P(fixtures, effect_fixture_gl, ::testing::ValuesIn(fixtures::names()), fixtures::test_name);

TEST_F(photo_morph_gl, the_beauty_morph_at_weight_1_slims_a_photographed_face_and_changes_its_eyes_and_nose)
{
    zyk::testing::photo_morph::check(zyk::backend_context_type::gl, nullptr);
}

} // namespace
