// The whole frame of the viewer's live path: a camera frame pushed into a
// player on software OpenGL (720 x 1280, the viewer's effect size, at most two
// faces as the viewer sets), recognized by the default pipeline (pipeline mode
// 2: detector, prior and landmark networks, the head-model fit) and drawn with
// its own results (consistency mode 0) by the face_attached fixture effect,
// the drawing finished. The camera frame is landscape (1280 x 720) or portrait
// (720 x 1280), holding the astronaut (a tracked face, with the detector
// looking for a second one every 100 ms) or a brick wall (no face: the
// detector runs on every frame). The counters split the frame into the wait
// for the recognizer (push to result) and the draw, and count the detector's
// network runs a frame (each run leaves one face rectangle result in the
// recognized frame); the recognizer's stages on their own are
// zyk_recognizer_benchmarks' bm_default_pipeline_stages_1280x720 and
// bm_face_tracking. Run under a display (scripts/xvfb.sh), once with
// LP_NUM_THREADS=2 and once without.

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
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

// One player with the face effect on an OpenGL surface, and the camera
// frames.
struct face_frame_setup {
    zyk::testing::log_capture quiet;
    zyk::resource_manager resources;
    std::shared_ptr<zyk::effect_player> player;
    std::shared_ptr<face_count> faces = std::make_shared<face_count>();
    // Counts the detector's runs in the recognized frames.
    std::atomic<std::int64_t> detector_runs{0};
    std::shared_ptr<zyk::recognizer::data_processed_callback> count_runs;
    cv::Mat astronaut;
    cv::Mat brick;
    std::string error;

    face_frame_setup()
    {
        for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
                 "/MoMoFTK/head.verts", "/images/astronaut.png", "/images/brick.png"}) {
            if (!std::filesystem::exists(deps + file)) {
                error = std::string(file) + " is missing: scripts/setup.sh and zyk_adapted_models";
                return;
            }
        }
        astronaut = cv::imread(deps + "/images/astronaut.png", cv::IMREAD_COLOR);
        brick = cv::imread(deps + "/images/brick.png", cv::IMREAD_COLOR);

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
        count_runs = std::make_shared<zyk::recognizer::data_processed_callback>([this](zyk::frame_data& frame) {
            if (frame.find_event<zyk::face_rect_result>() != nullptr) {
                ++detector_runs;
            }
        });
        player->recognizer().set_on_data_processed_callback(count_runs);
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

    // A BGR camera frame of w x h: the astronaut enlarged to 720 x 720 in its
    // middle, grey about her, or the brick wall filling it.
    [[nodiscard]] std::vector<std::uint8_t> camera(int w, int h, bool face) const
    {
        cv::Mat frame(h, w, CV_8UC3, cv::Scalar(128, 128, 128));
        if (face) {
            cv::resize(astronaut, frame(cv::Rect((w - 720) / 2, (h - 720) / 2, 720, 720)), cv::Size(720, 720), 0, 0,
                cv::INTER_LINEAR);
        } else {
            cv::resize(brick, frame, frame.size(), 0, 0, cv::INTER_LINEAR);
        }
        return {frame.data, frame.data + frame.total() * 3};
    }
};

face_frame_setup& setup()
{
    static face_frame_setup instance;
    return instance;
}

void bm_face_frame_push_to_drawn_720x1280(benchmark::State& state, int camera_width, int camera_height, bool face)
{
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    using clock = std::chrono::steady_clock;
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads != nullptr ? threads : "default"));
    const std::vector<std::uint8_t> camera = s.camera(camera_width, camera_height, face);
    const auto frame = [&] {
        return zyk::full_image_t(zyk::bpc8_image_t(
            zyk::image_format(static_cast<std::uint32_t>(camera_width), static_cast<std::uint32_t>(camera_height)),
            zyk::color_plane_vector(std::vector<std::uint8_t>(camera)), zyk::interfaces::pixel_format::bgr));
    };
    // The first frames find the face (or lose the one of the benchmark
    // before); the measured ones track it.
    for (int i = 0; i < 5; ++i) {
        s.player->push_frame(frame());
        while (s.player->draw() < 0) {
            std::this_thread::yield();
        }
    }
    double recognize_ms = 0;
    double draw_ms = 0;
    std::int64_t tracked_frames = 0;
    const std::int64_t runs_before = s.detector_runs.load();
    for (auto _ : state) {
        state.PauseTiming();
        auto image = frame();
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
        tracked_frames += s.faces->count.load() == (face ? 1 : 0) ? 1 : 0;
        benchmark::DoNotOptimize(drawn);
    }
    if (tracked_frames != static_cast<std::int64_t>(state.iterations())) {
        state.SkipWithError(face ? "the astronaut's face was not tracked on every frame" : "a face was found in the brick wall");
        return;
    }
    state.counters["recognize_ms"] = benchmark::Counter(recognize_ms, benchmark::Counter::kAvgIterations);
    state.counters["draw_ms"] = benchmark::Counter(draw_ms, benchmark::Counter::kAvgIterations);
    state.counters["detector_runs"] = benchmark::Counter(
        static_cast<double>(s.detector_runs.load() - runs_before), benchmark::Counter::kAvgIterations);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(bm_face_frame_push_to_drawn_720x1280, landscape_camera_face, 1280, 720, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_face_frame_push_to_drawn_720x1280, portrait_camera_face, 720, 1280, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_face_frame_push_to_drawn_720x1280, landscape_camera_no_face, 1280, 720, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_face_frame_push_to_drawn_720x1280, portrait_camera_no_face, 720, 1280, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
