// The whole frame of the viewer's live path with a tracked face: a 1280 x 720
// camera frame holding the astronaut pushed into a player on software OpenGL
// (720 x 1280, the viewer's effect size, at most two faces as the viewer
// sets), recognized by the default pipeline (pipeline mode 2: detector, prior
// and landmark networks, the head-model fit) and drawn with its own results
// (consistency mode 0) by the face_attached fixture effect, the drawing
// finished. The counters split the frame into the wait for the recognizer
// (push to result) and the draw; the recognizer's stages on their own are
// zyk_recognizer_benchmarks' bm_default_pipeline_stages_1280x720. Run under a
// display (scripts/xvfb.sh), once with LP_NUM_THREADS=2 and once without.

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int width = 720;
constexpr int height = 1280;
const std::string deps = ZYK_DEPS_DIR;

struct face_count : zyk::interfaces::face_number_listener {
    std::atomic<std::int32_t> count{0};
    void on_face_number_changed(std::int32_t n) override { count = n; }
};

// One player with the face effect on an OpenGL surface, and the camera frame.
struct face_frame_setup {
    zyk::testing::log_capture quiet;
    zyk::resource_manager resources;
    std::shared_ptr<zyk::effect_player> player;
    std::shared_ptr<face_count> faces = std::make_shared<face_count>();
    std::vector<std::uint8_t> camera;
    std::string error;

    face_frame_setup()
    {
        for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
                 "/MoMoFTK/head.verts", "/images/astronaut.png"}) {
            if (!std::filesystem::exists(deps + file)) {
                error = std::string(file) + " is missing: scripts/setup.sh and zyk_adapted_models";
                return;
            }
        }
        // The astronaut enlarged to 720 x 720 in the middle of a grey
        // 1280 x 720 BGR frame.
        const cv::Mat astronaut = cv::imread(deps + "/images/astronaut.png", cv::IMREAD_COLOR);
        cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
        cv::resize(astronaut, frame(cv::Rect(280, 0, 720, 720)), cv::Size(720, 720), 0, 0, cv::INTER_LINEAR);
        camera.assign(frame.data, frame.data + frame.total() * 3);

        zyk::testing::gl_context::current().set_size(width, height);
        if (zyk::gl::load_gl() != 1) {
            error = "OpenGL could not be loaded";
            return;
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        resources.add_base_url("file://" + deps);
        player = zyk::effect_player::create({width, height, 0, 2, false, true});
        player->set_max_faces(2);
        player->add_face_number_listener(faces);
        player->surface_created(width, height);
        player->set_render_consistency_mode(0);
        if (player->effect_manager()->load(std::string(ZYK_EFFECTS_DIR) + "/face_attached") == nullptr) {
            error = "the face_attached effect did not load";
        }
    }

    ~face_frame_setup()
    {
        if (player) {
            player->surface_destroyed();
            player.reset();
        }
    }

    face_frame_setup(const face_frame_setup&) = delete;
    face_frame_setup& operator=(const face_frame_setup&) = delete;

    [[nodiscard]] zyk::full_image_t frame() const
    {
        return zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(1280, 720),
            zyk::color_plane_vector(std::vector<std::uint8_t>(camera)), zyk::interfaces::pixel_format::bgr));
    }
};

face_frame_setup& setup()
{
    static face_frame_setup instance;
    return instance;
}

void bm_face_frame_push_to_drawn_720x1280(benchmark::State& state)
{
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    using clock = std::chrono::steady_clock;
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads != nullptr ? threads : "default"));
    // The first frames find the face; the measured ones track it.
    for (int i = 0; i < 5; ++i) {
        s.player->push_frame(s.frame());
        while (s.player->draw() < 0) {
            std::this_thread::yield();
        }
    }
    double recognize_ms = 0;
    double draw_ms = 0;
    std::int64_t tracked_frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto image = s.frame();
        state.ResumeTiming();
        const auto pushed = clock::now();
        s.player->push_frame(std::move(image));
        // Mode 0 draws nothing until the recognizer gave this frame back.
        auto started = clock::now();
        std::int64_t drawn = s.player->draw();
        while (drawn < 0) {
            std::this_thread::yield();
            started = clock::now();
            drawn = s.player->draw();
        }
        zyk::gl::glFinish();
        const auto finished = clock::now();
        recognize_ms += std::chrono::duration<double, std::milli>(started - pushed).count();
        draw_ms += std::chrono::duration<double, std::milli>(finished - started).count();
        tracked_frames += s.faces->count.load() == 1 ? 1 : 0;
        benchmark::DoNotOptimize(drawn);
    }
    if (tracked_frames != static_cast<std::int64_t>(state.iterations())) {
        state.SkipWithError("the astronaut's face was not tracked on every frame");
        return;
    }
    state.counters["recognize_ms"] = benchmark::Counter(recognize_ms, benchmark::Counter::kAvgIterations);
    state.counters["draw_ms"] = benchmark::Counter(draw_ms, benchmark::Counter::kAvgIterations);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(bm_face_frame_push_to_drawn_720x1280)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
