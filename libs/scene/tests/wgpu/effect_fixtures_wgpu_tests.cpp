// The repository's fixture effects drawn by the rak render engine on WebGPU
// and compared with the reference pictures the OpenGL program checks too;
// the beauty morph over a photograph.

#include "../effect_fixtures.hpp"
#include "../photo_morph.hpp"
#include "wgpu_window.hpp"

namespace {

namespace fixtures = zyk::testing::effect_fixtures;

class effect_fixture_wgpu : public ::testing::TestWithParam<std::string> {};

TEST_P(effect_fixture_wgpu, matches_its_reference)
{
    const auto& f = fixtures::find(GetParam());
    rak_wgpu::testing::test_window window(static_cast<int>(f.size.width), static_cast<int>(f.size.height));
    fixtures::draw_and_check(f.name, zyk::backend_context_type::wgpu, window.handle(), false);
}

INSTANTIATE_TEST_SUITE_P(fixtures, effect_fixture_wgpu, ::testing::ValuesIn(fixtures::names()), fixtures::test_name);

TEST(photo_morph_wgpu, the_beauty_morph_at_weight_1_slims_a_photographed_face_and_changes_its_eyes_and_nose)
{
    rak_wgpu::testing::test_window window(512, 512);
    zyk::testing::photo_morph::check(zyk::backend_context_type::wgpu, window.handle());
}

} // namespace
