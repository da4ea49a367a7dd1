// Frames per second of offline video processing at 720 x 1280 with the
// graded-texture fixture effect on software OpenGL: the whole run of a clip,
// and its four stages one by one (decoding, recognition passes, drawing,
// encoding).

#include "offline_processing.hpp"
#include "video_encoder.hpp"
#include "video_processing.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int width = 720;
constexpr int height = 1280;
// Used both to write the clip and to count the frames of a run, so the reported rate follows when
// it changes.
constexpr int clip_frames = 60;

// A player with an OpenGL surface and the fixture effect, a 720 x 1280 clip
// and a media tool that does nothing, shared by every benchmark.
struct bench_setup {
    zyk::resource_manager resources;
    zyk::testing::temp_folder folder;
    std::shared_ptr<zyk::effect_player> player;
    fs::path clip;
    std::string error;

    // The order matters: the OpenGL context must be current before the functions are loaded, and
    // both come before the player and its surface. Failures are kept in error instead of thrown,
    // so that a benchmark can report them and skip itself.
    bench_setup()
    {
        zyk::testing::gl_context::current();
        if (zyk::gl::load_gl() != 1)
            error = "OpenGL could not be loaded";
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        player = zyk::effect_player::create({width, height, 0, 2, false, true});
        player->surface_created(width, height);
        if (player->effect_manager()->load(std::string(ZYK_EFFECTS_DIR) + "/graded_texture") == nullptr)
            error = "the fixture effect did not load";

        clip = folder.path() / "clip.mp4";
        zyk::viewer::video_encoder encoder;
        if (!encoder.open(clip.string(), "mpeg4", width, height, 0.0, 30, 0)) {
            error = "the clip could not be written";
            // Leaves before the stub tool is written and PATH is changed.
            return;
        }
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
        for (int k = 0; k < clip_frames; ++k) {
            // i / 4 is the pixel, so the sum is column + row + 8 per frame: diagonal stripes that
            // move, wrapping at 256. The exclusive or makes the channels differ. Column 10, row 2
            // of frame 1 gives 20 in the first channel and 20 ^ 60 = 40 in the second.
            for (std::size_t i = 0; i < rgba.size(); ++i)
                rgba[i] = static_cast<std::uint8_t>((i / 4 % width + i / 4 / width + k * 8) ^ (i % 4 * 60));
            encoder.encode_frame(k, rgba.data(), 4, 0);
        }
        encoder.finish();

        const fs::path stub = folder.path() / "bin" / zyk::viewer::merge_tool_name;
        fs::create_directories(stub.parent_path());
        // It writes its output file (the last argument), as the tool does.
        std::ofstream(stub) << "#!/bin/sh\nfor last; do :; done; : > \"$last\"\nexit 0\n";
        // The unnamed stream above is closed at the end of its statement, so the script is
        // complete by now. It needs the execute permission to be run as a command.
        fs::permissions(stub, fs::perms::owner_all);
        // The stub's folder goes first, so it is found before an installed tool of the same name,
        // while the shell's other commands stay reachable. The change holds for the whole process.
        setenv("PATH", (stub.parent_path().string() + ":" + std::getenv("PATH")).c_str(), 1);
    }

    // The surface goes while the player still exists, and the player before the folder and the
    // resources, which are destroyed as members after this body.
    ~bench_setup()
    {
        player->surface_destroyed();
        player.reset();
    }

    // Every byte, alpha included, has the given shade. Each call allocates and fills 720 x 1280 x
    // 4 = 3,686,400 bytes.
    [[nodiscard]] zyk::full_image_t frame(std::uint8_t shade) const
    {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, shade);
        return zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height),
            zyk::color_plane_vector(std::move(rgba)), zyk::interfaces::pixel_format::rgba));
    }
};

// Built on the first call and destroyed at program exit. The benchmarks call it ahead of their
// timed loops, so the clip's encoding and the effect's loading are not measured.
bench_setup& setup()
{
    static bench_setup instance;
    return instance;
}

// The library divides the count by the elapsed time, which is wall-clock time because the
// benchmarks are registered with UseRealTime: 60 frames in 2 seconds report 30.
void report_fps(benchmark::State& state, std::int64_t frames)
{
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The whole of process_video over the clip: every stage, the sounds file and
// the commands; the stages overlapped (the viewer's way) or one after another.
void offline_video_720x1280(benchmark::State& state)
{
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    zyk::viewer::offline_processor processor{s.player.get(), "", {}};
    const bool online = state.range(0) != 0;
    const auto stages =
        state.range(1) != 0 ? zyk::viewer::video_stages::overlapped : zyk::viewer::video_stages::one_after_another;
    std::int64_t frames = 0;
    for (auto _ : state) {
        std::ostringstream ignored;
        // What process_video prints is caught in a buffer that lives for one iteration only. The
        // old buffer must be back before that ends, also when processing failed, which is why ok
        // is tested after the restoring line.
        auto* previous = std::cout.rdbuf(ignored.rdbuf());
        const bool ok = zyk::viewer::process_video(processor, s.clip, s.folder.path(), 15, online, stages);
        std::cout.rdbuf(previous);
        if (!ok) {
            state.SkipWithError("processing failed");
            return;
        }
        frames += clip_frames;
    }
    report_fps(state, frames);
}
// Runs all four combinations; the first argument arrives as range(0), the second as range(1).
BENCHMARK(offline_video_720x1280)
    ->ArgNames({"online", "overlapped"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Decoding: the next frame of the clip, from the start again at its end.
void decode_720x1280(benchmark::State& state)
{
    auto& s = setup();
    zyk::video_texture_impl decoder(s.clip.string());
    decoder.play(0.0, 1000000.0, false);
    for (auto _ : state) {
        decoder.decode_frame_at(-1);
        // The decoder stops playing at the end of the clip. Starting again and decoding once more
        // in the same iteration means that the cost of the restart is part of the measured time.
        if (!decoder.is_playing()) {
            decoder.play(0.0, 1000000.0, false);
            decoder.decode_frame_at(-1);
        }
        benchmark::DoNotOptimize(decoder.current_frame());
    }
    report_fps(state, state.iterations());
}
BENCHMARK(decode_720x1280)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recognition: one frame through the player's passes (3 offline, 1 online).
void recognize_720x1280(benchmark::State& state)
{
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int passes = static_cast<int>(state.range(0));
    // The last argument is true for three passes and false for one, in step with the number of
    // passes given for each frame below.
    s.player->start_video_processing(width, height, zyk::camera_orientation::deg_0, true, passes != 1);
    std::uint8_t shade = 0;
    for (auto _ : state) {
        // Making the picture is kept out of the measurement. The shade changes with each frame, so
        // no two neighbouring ones are equal, and wraps from 255 to 0.
        state.PauseTiming();
        auto image = s.frame(++shade);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.player->process_video_frame_image(std::move(image), {}, passes));
    }
    // The player is shared, so the processing started above is ended before another benchmark
    // starts its own.
    s.player->stop_video_processing(true);
    report_fps(state, state.iterations());
}
BENCHMARK(recognize_720x1280)->ArgName("passes")->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Drawing: the effect over a processed frame into the reused buffer.
void render_720x1280(benchmark::State& state)
{
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    s.player->start_video_processing(width, height, zyk::camera_orientation::deg_0, true, false);
    // Recognition runs once, ahead of the loop, and the same processed frame is drawn every time,
    // so only the drawing is timed.
    const auto processed = s.player->process_video_frame_image(s.frame(90), {}, 1);
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    // Allocated with new[], hence the deleter with delete[]; the parentheses fill it with zeros.
    zyk::data_t buffer(new std::uint8_t[size](), size, [](std::uint8_t* b) { delete[] b; });
    std::uint64_t time = 0;
    for (auto _ : state) {
        // Moves on before each draw, so the effect is never asked for the same moment twice.
        time += 33'333'333;
        // The buffer is handed over and the returned one takes its place, ready for the next
        // round.
        buffer = s.player->draw_video_frame_in_format(
            processed, time, zyk::interfaces::pixel_format::rgba, std::move(buffer));
    }
    s.player->stop_video_processing(true);
    report_fps(state, state.iterations());
}
BENCHMARK(render_720x1280)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
