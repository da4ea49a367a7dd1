// The background fixture effect drawn by a player on WebGPU over the
// astronaut and compared with the reference picture the OpenGL program
// checks too.

#include "../support/background_fixture.hpp"
#include "wgpu_window.hpp"

#include <zyk/effect_player/utility.hpp>

// The WebGPU library and the drivers keep allocations until the process ends.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

namespace fixture = zyk::testing::background_fixture;

class background_fixture_wgpu : public fixture::player_fixture, public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = fixture::missing_files(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        zyk::set_render_backend_type(static_cast<std::int32_t>(zyk::interfaces::render_backend_type::wgpu));
    }
};

TEST_F(background_fixture_wgpu, the_astronauts_background_becomes_the_colour_as_in_the_reference)
{
    rak_wgpu::testing::test_window window(static_cast<int>(fixture::side), static_cast<int>(fixture::side));
    draw_and_check(window.handle(), false);
}

} // namespace
