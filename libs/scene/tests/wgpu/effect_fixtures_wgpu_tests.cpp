// The repository's fixture effects drawn by the rak render engine on WebGPU
// and compared with the reference pictures the OpenGL program checks too.

#include "../effect_fixtures.hpp"
#include "wgpu_window.hpp"

namespace {

namespace fixtures = zyk::testing::effect_fixtures;
using zyk::testing::engine_draw::fx_size;

class effect_fixture_wgpu : public zyk::testing::engine_draw::engine_scene,
                            public ::testing::WithParamInterface<std::string> {
protected:
    effect_fixture_wgpu() : engine_scene(false) {}
};

TEST_P(effect_fixture_wgpu, matches_its_reference)
{
    const auto& name = GetParam();
    rak_wgpu::testing::test_window window(fx_size.width, fx_size.height);
    const auto pixels =
        draw_yuv_frame(2, window.handle(), fixtures::config(name), "file://" + fixtures::folder(name) + "/");
    fixtures::check_reference(name, pixels, false);
}

INSTANTIATE_TEST_SUITE_P(fixtures, effect_fixture_wgpu, ::testing::ValuesIn(fixtures::names()), fixtures::test_name);

} // namespace
