// One frame of each fixture effect of the repository (tests/effects) at
// 720 x 1280 through the rak render engine, on OpenGL (llvmpipe) and on
// WebGPU: the scene's updaters over a synthetic YUV camera picture (with the
// synthetic face for effects that follow one), the draw and the read-back.
// Each frame is 33 ms after the previous one, so animations and videos move.
// Needs a display (Xvfb); one back end per process:
//   zyk_scene_fixture_frame_benchmark --benchmark_filter=opengl
//   zyk_scene_fixture_frame_benchmark --benchmark_filter=webgpu

#include "fixture_scene.hpp"
#include "one_backend.hpp"
#include "wgpu_window.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/log_capture.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

namespace draw = zyk::testing::fixture_draw;

constexpr zyk::size frame_size{720, 1280};
constexpr std::uint64_t frame_ns = 33'333'333;

void run_frames(benchmark::State& state, draw::fixture_scene& scene)
{
    std::uint64_t time_ns = 0;
    scene.draw(time_ns);
    for (auto _ : state) {
        time_ns += frame_ns;
        benchmark::DoNotOptimize(scene.draw(time_ns).data());
    }
}

void fixture_frame(benchmark::State& state, const std::string& name, const std::string& backend)
{
    if (!zyk::benchmarks::claim_process(state, backend)) {
        return;
    }
    const zyk::testing::log_capture quiet;
    const auto folder = draw::folder(name);
    if (backend == "opengl") {
        zyk::testing::gl_context::current().set_size(
            static_cast<int>(frame_size.width), static_cast<int>(frame_size.height));
        if (zyk::gl::load_gl() != 1) {
            state.SkipWithError("no OpenGL context");
            return;
        }
        draw::fixture_scene scene(folder, frame_size, zyk::backend_context_type::gl, nullptr, ZYK_SDK_RESOURCES);
        run_frames(state, scene);
        return;
    }
    rak_wgpu::testing::test_window window(static_cast<int>(frame_size.width), static_cast<int>(frame_size.height));
    draw::fixture_scene scene(folder, frame_size, zyk::backend_context_type::wgpu, window.handle(), ZYK_SDK_RESOURCES);
    run_frames(state, scene);
}

const bool registered = [] {
    for (const std::string backend : {"webgpu", "opengl"}) {
        for (const auto& name : draw::names()) {
            benchmark::RegisterBenchmark(("fixture_frame_" + backend + "/" + name).c_str(),
                [name, backend](benchmark::State& state) { fixture_frame(state, name, backend); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(30);
        }
    }
    return true;
}();

} // namespace
