// One frame of the built-in camera scene at 720 x 1280 through the rak render
// engine, on OpenGL (llvmpipe) and on WebGPU, split by stage: the camera
// planes' upload, the scene updaters (which upload the frame's planes again
// through the images updaters), the encoding of the render list, the
// execution on the device (draw, which encodes too) and the read-back.
// Needs a display (Xvfb). Times are microseconds per frame.
//
// camera_frame_read_back_opengl is the frame of offline processing: the
// scene's updaters (which upload the planes), then draw and read-back in one
// call; camera_frame_floor_opengl runs the bare-GL floor of the same frame
// (libs/rak/benchmarks/gl_floor.hpp) in the same process, so the two figures
// compare directly; camera_frame_against_floor_opengl takes the two in turns
// and gives their ratio.

#include "gl_floor.hpp"
#include "one_backend.hpp"
#include "wgpu_window.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/render/rak_renderer/assets_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/rak_render_engine.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// Shared by the surface, the engine, the planes and the window. Both sides must be even, because
// the uv plane has half of each: 360 x 640.
constexpr zyk::size frame_size{720, 1280};

// The render list draws the layer composer_pre, which holds the single entity "camera", into
// ComposerRT. run_frames looks up "camera: tex_y" and "camera: tex_uv" by name, so renaming an
// image here needs the same change there.
constexpr const char* camera_scene = R"({
    "scene": "camera",
    "assets": {
        "attachments": {"camera_color": {"type": "color"}},
        "images": {"camera: tex_y": {"type": "camera", "format": "y"},
                   "camera: tex_uv": {"type": "camera", "format": "uv"},
                   "camera: tex_rgb": {"type": "camera", "format": "rgba"}},
        "materials": {"$builtin$materials/camera": {
            "state": {"blend": "off", "backfaces": true, "colorwrite": true, "ztest": false, "zwrite": false},
            "samplers": [{"name": "tex_y", "image": "camera: tex_y"}, {"name": "tex_uv", "image": "camera: tex_uv"},
                         {"name": "tex_rgb", "image": "camera: tex_rgb"}],
            "parameters": {"zyk_camera_orientation": {"type": "vec4", "value": [1, 0, 0, 1]},
                           "zyk_camera_scale": {"type": "vec4", "value": [1, 1, 0, 0]},
                           "zyk_rgba_camera": {"type": "vec4", "value": [0, 0, 0, 0]}}}},
        "meshes": {"camera_surface": "$builtin$meshes/fs_tri"}
    },
    "render_targets": {"ComposerRT": {"attachments": ["camera_color"]}},
    "layers": {"composer_pre": {}},
    "components": {"camera_tri": {"type": "mesh_instance", "mesh": "camera_surface",
                                  "materials": ["$builtin$materials/camera"]}},
    "entities": {"camera": {"components": ["camera_tri"], "layer": "composer_pre"}},
    "hierarchy": {"root": ["camera"]},
    "render_list": {"default": [{"layer": "composer_pre", "render_target": "ComposerRT"}]}
})";

// Gives the asset manager the benchmark's frame size in place of a real window's.
class fixed_surface : public zyk::asset_manager_delegate {
public:
    zyk::size surface_size() override { return frame_size; }
};

struct camera_scene_setup {
    // For OpenGL a context must already be current on this thread, and for WebGPU the window
    // behind native_surface must exist.
    explicit camera_scene_setup(zyk::backend_context_type backend, void* native_surface)
    {
        // The file scheme and the resource folder are registered before the engine and the scene
        // are made, so that what these look up by URL can be found.
        resources.add_scheme_handler("file");
        resources.add_base_url(std::string("file://") + ZYK_SOURCE_DIR + "/resources");
        auto owned = zyk::rak_render_engine::create(frame_size, frame_size, backend);
        // The pointer is kept before ownership moves into the scene, as `owned` can no longer be
        // used after that.
        engine = owned.get();
        assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
        scene = std::make_shared<zyk::scene>("camera", assets, std::move(owned));
        zyk::scene_json_deserializer reader(frame_size.width, frame_size.height);
        zyk::scene_json_deserializer::deferred_task_list tasks;
        zyk::scene_json_deserializer::script_engine_slot script;
        // The scene comes from the text above; the URL is just the folder passed along with it.
        // The deferred tasks and the script slot are locals that nothing here runs, and they end
        // with the constructor.
        reader.deserialize("file://" + std::filesystem::temp_directory_path().string() + "/",
            nlohmann::json::parse(camera_scene), scene, &tasks, &script);
        scene->setup_rendering(native_surface);
        y_plane.assign(std::size_t{frame_size.width} * frame_size.height, 100);
        // One fourth of the pixels at two bytes each is half the pixel count: 720 * 1280 / 2 =
        // 460800 bytes, against 921600 for the y plane.
        uv_plane.assign(std::size_t{frame_size.width} * frame_size.height / 2, 128);
    }

    // Passes the planes as bare addresses without a size. The vectors therefore have to match the
    // image format and stay alive and unresized while a frame is in use.
    zyk::frame_data frame() const
    {
        zyk::frame_data data;
        data.add_full_img(zyk::full_image_t(zyk::yuv_image_t(zyk::image_format(frame_size.width, frame_size.height),
            zyk::color_plane_weak(const_cast<std::uint8_t*>(y_plane.data())),
            zyk::color_plane_weak(const_cast<std::uint8_t*>(uv_plane.data())))));
        return data;
    }

    // `name` must be an image of the scene: the result of the cast is dereferenced without a
    // check.
    std::uint32_t texture(const char* name) const
    {
        return static_cast<std::uint32_t>(
            std::dynamic_pointer_cast<zyk::assets::image>(assets->find_image(name))->get_texture_id());
    }

    // Members are destroyed in reverse order, so the scene and the assets go before the players,
    // the surface and the resource manager they were built on. Keep these declared first.
    zyk::resource_manager resources;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    std::shared_ptr<zyk::asset_manager> assets;
    std::shared_ptr<zyk::scene> scene;
    // Not owned; valid as long as the scene lives.
    zyk::rak_render_engine* engine = nullptr;
    std::vector<std::uint8_t> y_plane;
    std::vector<std::uint8_t> uv_plane;
};

using clock_type = std::chrono::steady_clock;

// Measures elapsed time on the calling thread. Graphics calls may return while the device is still
// working, and that remaining time then falls to whichever later step waits for it.
template<typename F>
double time_us(F&& step)
{
    const auto start = clock_type::now();
    step();
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// Adds up each stage over all frames and divides at the end. Texture lookups happen once before
// the loop, and `commands` and `pixels` are kept across frames, so that their storage can be
// reused.
void run_frames(benchmark::State& state, camera_scene_setup& setup)
{
    auto& engine = *setup.engine;
    auto& builder = engine.get_asset_builder();
    auto* list = setup.scene->get_render_list();
    const auto y = setup.texture("camera: tex_y");
    const auto uv = setup.texture("camera: tex_uv");
    std::vector<rak::render_command> commands;
    zyk::data_t pixels;
    double upload = 0;
    double updaters = 0;
    double encode = 0;
    double execute = 0;
    double read_back = 0;
    for (auto _ : state) {
        // An extra upload to the same textures, timed on its own; the update below does not depend
        // on it.
        upload += time_us([&] {
            engine.update_texture(y, {frame_size.width, frame_size.height, 1, 1}, zyk::pixel_format_code::r8,
                zyk::data_t::create_non_owning(setup.y_plane.data(), setup.y_plane.size()));
            // Half of each side at two bytes per texel: 360 * 640 * 2 = 460800 bytes, exactly the
            // size of uv_plane.
            engine.update_texture(uv, {frame_size.width / 2, frame_size.height / 2, 1, 1},
                zyk::pixel_format_code::rg8, zyk::data_t::create_non_owning(setup.uv_plane.data(), setup.uv_plane.size()));
        });
        // Built outside the timed steps, so none of the stage figures includes it.
        const auto frame = setup.frame();
        updaters += time_us([&] { setup.scene->update(frame, {0, 0, 0, 1}, 0); });
        // These commands are thrown away, since draw encodes the list again. execute_us therefore
        // contains an encoding as well, and encode_us tells roughly how much of it that is.
        encode += time_us([&] {
            commands.clear();
            builder.encode_commands(*list, commands);
        });
        execute += time_us([&] { engine.draw(list); });
        read_back += time_us([&] { engine.read_pixels(pixels); });
        // Keeps the compiler from treating the pixels as unused.
        benchmark::DoNotOptimize(pixels.data());
    }
    // The counters hold sums, which this flag divides by the iterations: 30000 us over 30 frames
    // is shown as 1000.
    const auto per_frame = benchmark::Counter::kAvgIterations;
    state.counters["upload_us"] = benchmark::Counter(upload, per_frame);
    state.counters["updaters_us"] = benchmark::Counter(updaters, per_frame);
    state.counters["encode_us"] = benchmark::Counter(encode, per_frame);
    state.counters["execute_us"] = benchmark::Counter(execute, per_frame);
    state.counters["read_back_us"] = benchmark::Counter(read_back, per_frame);
}

// Claims the process for OpenGL and makes the test context current at the
// frame size; false (the benchmark skipped) when that fails.
bool start_opengl(benchmark::State& state)
{
    if (!zyk::benchmarks::claim_process(state, "opengl")) {
        return false;
    }
    // Comes before load_gl, which needs a current context to find the OpenGL functions.
    zyk::testing::gl_context::current().set_size(static_cast<int>(frame_size.width), static_cast<int>(frame_size.height));
    if (zyk::gl::load_gl() != 1) {
        state.SkipWithError("no OpenGL context");
        return false;
    }
    return true;
}

void camera_frame_opengl(benchmark::State& state)
{
    if (!start_opengl(state)) {
        return;
    }
    // No native surface is passed; the engine works with the context start_opengl made current.
    camera_scene_setup setup(zyk::backend_context_type::gl, nullptr);
    run_frames(state, setup);
}

void camera_frame_read_back_opengl(benchmark::State& state)
{
    if (!start_opengl(state)) {
        return;
    }
    camera_scene_setup setup(zyk::backend_context_type::gl, nullptr);
    // Four bytes per pixel, 720 * 1280 * 4 = 3686400 in all. draw_and_read_pixels gets a bare
    // pointer and no size, so the buffer must be this large; it is allocated once, outside the
    // timed loop.
    std::vector<std::uint8_t> pixels(std::size_t{frame_size.width} * frame_size.height * 4);
    for (auto _ : state) {
        // Building the frame data is part of the measured time here, unlike in run_frames.
        const auto frame = setup.frame();
        setup.scene->update(frame, {0, 0, 0, 1}, 0);
        setup.engine->draw_and_read_pixels(setup.scene->get_render_list(), pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    // One item is one frame, so the reported items per second are frames per second.
    state.SetItemsProcessed(state.iterations());
}

void camera_frame_floor_opengl(benchmark::State& state)
{
    if (!start_opengl(state)) {
        return;
    }
    // Constructed before the loop so that its setup stays out of the measured time.
    zyk::benchmarks::gl_floor_frame floor(frame_size.width, frame_size.height);
    for (auto _ : state) {
        floor.run();
        benchmark::DoNotOptimize(floor.pixels().data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The engine's offline frame and the floor's frame taken in turns in one
// loop, so that both see the same load on the machine: ratio is the
// engine's time over the floor's (the figure to hold at 1.3 or below).
void camera_frame_against_floor_opengl(benchmark::State& state)
{
    if (!start_opengl(state)) {
        return;
    }
    // The engine and the floor live side by side in the same OpenGL context for the whole run.
    camera_scene_setup setup(zyk::backend_context_type::gl, nullptr);
    zyk::benchmarks::gl_floor_frame floor(frame_size.width, frame_size.height);
    std::vector<std::uint8_t> pixels(std::size_t{frame_size.width} * frame_size.height * 4);
    double engine_us = 0;
    double floor_us = 0;
    for (auto _ : state) {
        // Covers the same steps as one iteration of camera_frame_read_back_opengl, the making of
        // the frame data included.
        engine_us += time_us([&] {
            const auto frame = setup.frame();
            setup.scene->update(frame, {0, 0, 0, 1}, 0);
            setup.engine->draw_and_read_pixels(setup.scene->get_render_list(), pixels.data());
        });
        floor_us += time_us([&] { floor.run(); });
        benchmark::DoNotOptimize(pixels.data());
        benchmark::DoNotOptimize(floor.pixels().data());
    }
    // The sums are in microseconds; dividing by 1000 gives milliseconds, which the flag then
    // averages over the frames.
    state.counters["engine_ms"] = benchmark::Counter(engine_us / 1000, benchmark::Counter::kAvgIterations);
    state.counters["floor_ms"] = benchmark::Counter(floor_us / 1000, benchmark::Counter::kAvgIterations);
    // A quotient of the two sums, not a mean of the ratios of single frames, and so without the
    // averaging flag: 2600 us against 2000 us gives 1.3. Without any floor time it is 0, which
    // avoids a division by zero.
    state.counters["ratio"] = floor_us > 0 ? engine_us / floor_us : 0;
}

void camera_frame_webgpu(benchmark::State& state)
{
    if (!zyk::benchmarks::claim_process(state, "webgpu")) {
        return;
    }
    // Declared before the setup so that it is destroyed after it: the scene renders to this
    // window's handle.
    rak_wgpu::testing::test_window window(static_cast<int>(frame_size.width), static_cast<int>(frame_size.height));
    camera_scene_setup setup(zyk::backend_context_type::wgpu, window.handle());
    run_frames(state, setup);
}

// The fixed count makes each run measure the same 30 frames, however fast the machine is.
BENCHMARK(camera_frame_webgpu)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(camera_frame_opengl)->Unit(benchmark::kMillisecond)->Iterations(30);
// Three repetitions of 200 frames, for which the library also reports mean, median and deviation.
// The read-back benchmark below uses the same counts, so the two can be compared.
BENCHMARK(camera_frame_floor_opengl)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);
BENCHMARK(camera_frame_read_back_opengl)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);
// Each repetition computes its own ratio over 200 pairs of frames; five of them show how much it
// varies.
BENCHMARK(camera_frame_against_floor_opengl)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5);

} // namespace
