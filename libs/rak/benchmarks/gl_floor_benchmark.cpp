// The bare-GL floor of a 720x1280 camera frame (gl_floor.hpp): Y and UV
// upload, one full-screen quad, glReadPixels. Needs an X display
// (scripts/xvfb.sh). zyk_scene_camera_frame_benchmark runs the same floor
// beside the engine's camera frame.

#include "gl_floor.hpp"

#include <zyk/testing/gl_context.hpp>

#include <benchmark/benchmark.h>

namespace {

void gl_floor_camera_frame(benchmark::State& state)
{
    zyk::testing::gl_context::current();
    if (zyk::gl::load_gl() == 0) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    zyk::benchmarks::gl_floor_frame floor(720, 1280);
    for (auto _ : state) {
        floor.run();
        benchmark::DoNotOptimize(floor.pixels().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(gl_floor_camera_frame)->Unit(benchmark::kMillisecond);

} // namespace
