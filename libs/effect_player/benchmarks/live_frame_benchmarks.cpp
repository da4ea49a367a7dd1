// Frames per second of the player's live path on software OpenGL at
// 720 x 1280 with the camera effect: a pushed camera frame through the
// recognizer and drawn with its own results (consistency mode 0), and a push
// followed by one draw of the newest picture (mode 2). Run it under a display
// (scripts/xvfb.sh).

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int width = 720;
constexpr int height = 1280;

// One player with an OpenGL surface and the camera effect, shared by every
// benchmark.
struct bench_setup {
    zyk::resource_manager resources;
    std::shared_ptr<zyk::effect_player> player;
    std::vector<zyk::full_image_t> frames;
    std::string error;

    bench_setup()
    {
        zyk::testing::gl_context::current();
        if (zyk::gl::load_gl() != 1) {
            error = "OpenGL could not be loaded";
            return;
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        player = zyk::effect_player::create({width, height, 0, 2, false, true});
        player->surface_created(width, height);
        if (player->effect_manager()->load(std::string(ZYK_EFFECTS_DIR) + "/camera") == nullptr) {
            error = "the camera effect did not load";
        }
        for (std::uint8_t shade : {40, 120, 200}) {
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, shade);
            frames.emplace_back(zyk::bpc8_image_t(zyk::image_format(width, height),
                zyk::color_plane_vector(std::move(rgb)), zyk::interfaces::pixel_format::rgb));
        }
    }

    ~bench_setup()
    {
        if (player) {
            player->surface_destroyed();
            player.reset();
        }
    }

    bench_setup(const bench_setup&) = delete;
    bench_setup& operator=(const bench_setup&) = delete;
};

bench_setup& setup()
{
    static bench_setup instance;
    return instance;
}

// Argument 0: push, then draw until the pushed frame comes back from the
// recognizer and is drawn with its own results. Argument 2: push, then one
// draw of the newest camera picture with whatever results have arrived.
void push_and_draw(benchmark::State& state)
{
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const auto mode = static_cast<std::int32_t>(state.range(0));
    s.player->set_render_consistency_mode(mode);
    std::int64_t frames = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        s.player->push_frame(s.frames[next++ % s.frames.size()].copy_shared());
        std::int64_t drawn = s.player->draw();
        while (mode == 0 && drawn < 0) {
            std::this_thread::yield();
            drawn = s.player->draw();
        }
        benchmark::DoNotOptimize(drawn);
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(push_and_draw)->ArgName("consistency_mode")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
