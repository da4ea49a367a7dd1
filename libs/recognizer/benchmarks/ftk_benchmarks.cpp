// Face finding on a 1280 x 720 camera frame: the luminance and chrominance
// planes with the face detector through the asynchronous recognizer (push to
// result), and the detector feature alone on the calling thread, on a
// landscape and a portrait frame. Then the default face tracking pipeline on
// a frame with a real face (the astronaut), split by stage, and face tracking
// alone as the live loop runs it on landscape and portrait frames with and
// without a face, counting the detector's network runs. The adapted models
// are read from the build's model folder; without them the benchmarks say so
// and stop.

#include "../tests/counting_runner.hpp"

#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::features::face_detector_nn;
using zyk::features::ftk_prior_nn;
using zyk::features::ftk_preprocessing_uv;
using zyk::features::ftk_preprocessing_y;

const std::string deps = ZYK_DEPS_DIR;

bool have_model(benchmark::State& state)
{
    if (!std::filesystem::exists(deps + "/flow/ssd_uint8.tflite")) {
        state.SkipWithError("flow/ssd_uint8.tflite is missing: build zyk_adapted_models first");
        return false;
    }
    return true;
}

// A w x h BGR frame with some structure in it.
zyk::full_image_t camera_frame(std::uint32_t w = 1280, std::uint32_t h = 720)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / (w * 3) * 5) & 0xff);
    }
    return zyk::full_image_t(
        zyk::bpc8_image_t({w, h}, zyk::color_plane_vector(std::move(bytes)), zyk::interfaces::pixel_format::bgr));
}

void bm_planes_and_detector_push_to_result_1280x720(benchmark::State& state)
{
    if (!have_model(state)) {
        return;
    }
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + deps);
    zyk::recognizer rec(zyk::recognizer::asynchronous, 2);
    rec.set_features_ids({ftk_preprocessing_y::rule.id.value(), ftk_preprocessing_uv::rule.id.value(),
        face_detector_nn::rule.id.value()});
    rec.start();
    zyk::frame_data frame;
    frame.add_full_img(camera_frame());
    for (auto _ : state) {
        rec.push_frame_data_direct(frame);
        while (!rec.pop_frame_data_direct(frame)) {
            std::this_thread::yield();
        }
    }
    rec.stop();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(bm_planes_and_detector_push_to_result_1280x720)->UseRealTime()->Unit(benchmark::kMillisecond);

void run_detector_feature(benchmark::State& state, const zyk::full_image_t& image)
{
    if (!have_model(state)) {
        return;
    }
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + deps);
    zyk::features::options_storage options;
    face_detector_nn detector(options);
    for (auto _ : state) {
        zyk::frame_data frame;
        frame.add_full_img(image.copy_shared());
        detector.process_impl(frame);
        benchmark::DoNotOptimize(frame.find_event<zyk::face_rect_result>());
    }
}

void bm_detector_feature_1280x720(benchmark::State& state)
{
    run_detector_feature(state, camera_frame());
}
BENCHMARK(bm_detector_feature_1280x720)->Unit(benchmark::kMillisecond);

// A portrait frame: one run of the portrait network.
void bm_detector_feature_720x1280(benchmark::State& state)
{
    run_detector_feature(state, camera_frame(720, 1280));
}
BENCHMARK(bm_detector_feature_720x1280)->Unit(benchmark::kMillisecond);

// A 1280 x 720 BGR camera frame with the astronaut (512 x 512) enlarged to
// 720 x 720 in its middle, grey at the sides; empty without the picture.
std::vector<std::uint8_t> astronaut_frame_bytes()
{
    const cv::Mat astronaut = cv::imread(deps + "/images/astronaut.png", cv::IMREAD_COLOR);
    if (astronaut.empty()) {
        return {};
    }
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::resize(astronaut, frame(cv::Rect(280, 0, 720, 720)), cv::Size(720, 720), 0, 0, cv::INTER_LINEAR);
    return {frame.data, frame.data + frame.total() * 3};
}

// The default pipeline (pipeline mode 2) on the astronaut's frame, stage by
// stage as face tracking runs them, every stage on every frame (a frame on
// which detection is due): the luminance and chrominance planes (the
// features the engine chain reads; the detector prepares its own input), the
// detector, the prior network, the landmark network on the tracked face, and
// the fit of the head model that fills the face result. The counters give
// each stage's mean time in milliseconds; the iteration time is their sum.
void bm_default_pipeline_stages_1280x720(benchmark::State& state)
{
    for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
             "/MoMoFTK/head.verts", "/images/astronaut.png"}) {
        if (!std::filesystem::exists(deps + file)) {
            state.SkipWithError((std::string(file) + " is missing: scripts/setup.sh and zyk_adapted_models").c_str());
            return;
        }
    }
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + deps);
    zyk::features::options_storage options;
    ftk_preprocessing_y planes_y;
    ftk_preprocessing_uv planes_uv;
    face_detector_nn detector(options);
    ftk_prior_nn prior(options);
    const auto landmarks = zyk::features::make_landmark_detector_state("MoMoFTK");
    zyk::features::ftk_landmark_stage_apply(*landmarks, options, true);
    const zyk::full_image_t image(zyk::bpc8_image_t(
        {1280, 720}, zyk::color_plane_vector(astronaut_frame_bytes()), zyk::interfaces::pixel_format::bgr));

    using clock = std::chrono::steady_clock;
    constexpr std::array<const char*, 5> stage_names{"planes_ms", "detector_ms", "prior_ms", "landmarks_ms", "fit_ms"};
    std::array<double, 5> totals{};
    std::size_t faces = 0;
    const auto run_frame = [&](std::array<clock::time_point, 6>& at) {
        zyk::frame_data frame;
        frame.add_full_img(image.copy_shared());
        at[0] = clock::now();
        planes_y.process_impl(frame);
        planes_uv.process_impl(frame);
        at[1] = clock::now();
        detector.process_impl(frame);
        at[2] = clock::now();
        // As face tracking runs it: crops for the landmark network, no face
        // tracked yet.
        prior.process_detections(frame, nullptr, nullptr, true);
        at[3] = clock::now();
        // The landmark stage's frame (process_landmark_frame) with the fit
        // timed apart.
        auto& s = *landmarks;
        zyk::features::ftk_landmark_stage_apply(s, options, false);
        s.model.update_camera(1280, 720);
        zyk::features::start_tracked_faces(s.faces, frame, s.model, options);
        zyk::features::run_landmark_network(s.faces, frame, zyk::features::landmark_input_size(s.network_kind),
            s.crop_buffer, [&s](const cv::Mat& crop) { return zyk::features::call_landmark_network(s, crop); });
        at[4] = clock::now();
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        zyk::features::fill_recognition_result(s.faces, s.model, frame, *result);
        faces = static_cast<std::size_t>(
            std::count_if(result->faces.begin(), result->faces.end(), [](const auto& f) { return f.has_face(); }));
        frame.add_event(std::move(result));
        at[5] = clock::now();
    };
    // The detector reports a face from its second sight on; the measured
    // frames track it.
    std::array<clock::time_point, 6> at{};
    for (int i = 0; i < 3; ++i) {
        run_frame(at);
    }
    for (auto _ : state) {
        run_frame(at);
        for (std::size_t i = 0; i < totals.size(); ++i) {
            totals[i] += std::chrono::duration<double, std::milli>(at[i + 1] - at[i]).count();
        }
    }
    if (faces != 1) {
        state.SkipWithError("the astronaut's face was not tracked");
        return;
    }
    for (std::size_t i = 0; i < totals.size(); ++i) {
        state.counters[stage_names[i]] = benchmark::Counter(totals[i], benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(bm_default_pipeline_stages_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// A BGR camera frame of width x height: the astronaut enlarged to 720 x 720
// in its middle, grey about her, or the brick wall (no face) filling it.
zyk::full_image_t scene_frame(int width, int height, bool face)
{
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    if (face) {
        const cv::Mat astronaut = cv::imread(deps + "/images/astronaut.png", cv::IMREAD_COLOR);
        cv::resize(astronaut, frame(cv::Rect((width - 720) / 2, (height - 720) / 2, 720, 720)), cv::Size(720, 720), 0,
            0, cv::INTER_LINEAR);
    } else {
        const cv::Mat brick = cv::imread(deps + "/images/brick.png", cv::IMREAD_COLOR);
        cv::resize(brick, frame, frame.size(), 0, 0, cv::INTER_LINEAR);
    }
    return zyk::full_image_t(zyk::bpc8_image_t({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
        zyk::color_plane_vector(std::vector<std::uint8_t>(frame.data, frame.data + frame.total() * 3)),
        zyk::interfaces::pixel_format::bgr));
}

// Face tracking alone (the ftk_meta feature) as the live loop runs it: the
// default pipeline (pipeline mode 2), the viewer's two face slots, a camera of
// 30 frames a second (the clock moves 33 ms a frame). With a face tracked the
// detector looks for a second one every 100 ms, without one on every frame.
// The counters: the detector's network runs a frame and the faces tracked in
// the last frame. With `lips` each frame also runs the lips feature on the
// tracked face, as a frame with a lips effect does (the recognizer's part of
// it: the drawing is the same either way).
void bm_face_tracking(benchmark::State& state, int width, int height, bool face, bool lips = false)
{
    for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ssd_uint8_vert.tflite", "/flow/ftk_prior.tflite",
             "/flow/landmarks_128.tflite", "/MoMoFTK/head.verts", "/images/astronaut.png", "/images/brick.png"}) {
        if (!std::filesystem::exists(deps + file)) {
            state.SkipWithError((std::string(file) + " is missing: scripts/setup.sh and zyk_adapted_models").c_str());
            return;
        }
    }
    zyk::testing::manual_clock clock(std::chrono::seconds(1));
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + deps);
    zyk::features::options_storage options;
    options.max_faces = 2;
    std::int64_t detector_runs = 0;
    static zyk::severity_logger logger = zyk::make_severity_logger("bm_face_tracking");
    const auto counted = [&](const char* model, const char* name) -> std::unique_ptr<zyk::nn::runner> {
        auto runner = zyk::nn::load_runner(model, name, logger);
        if (!runner) {
            return nullptr;
        }
        return std::make_unique<zyk::test::counting_runner>(std::move(runner), detector_runs);
    };
    auto stages = zyk::features::default_ftk_stages();
    stages.detector = [&](zyk::features::options_storage& o) {
        return std::make_unique<face_detector_nn>(
            o, counted("flow/ssd_uint8.tflite", "TFLFaceDetect"), counted("flow/ssd_uint8_vert.tflite", "TFLFaceDetectVert"));
    };
    zyk::features::ftk_meta meta(options, std::move(stages));
    std::unique_ptr<zyk::features::lips_segm> lips_feature;
    if (lips) {
        lips_feature = std::make_unique<zyk::features::lips_segm>();
    }
    const zyk::full_image_t image = scene_frame(width, height, face);
    std::size_t faces = 0;
    bool masked = true;
    const auto run_frame = [&] {
        zyk::frame_data frame;
        frame.add_full_img(image.copy_shared());
        meta.process_impl(frame);
        if (lips_feature) {
            lips_feature->process_impl(frame);
            masked = masked && frame.find_event<zyk::lips_mask_event>() != nullptr;
        }
        clock.advance(std::chrono::milliseconds(33));
        const auto* result = frame.find_event<zyk::ftk_recognition_result>();
        faces = result == nullptr ? 0
                                  : static_cast<std::size_t>(std::count_if(result->faces.begin(), result->faces.end(),
                                        [](const auto& f) { return f.has_face(); }));
    };
    // The first frames find the face; the measured ones track it.
    for (int i = 0; i < 5; ++i) {
        run_frame();
    }
    detector_runs = 0;
    masked = true;
    for (auto _ : state) {
        run_frame();
    }
    if (faces != (face ? 1U : 0U)) {
        state.SkipWithError(face ? "the astronaut's face was not tracked" : "a face was found in the brick wall");
        return;
    }
    if (lips && !masked) {
        state.SkipWithError("a frame gave no lips mask");
        return;
    }
    state.counters["detector_runs"]
        = benchmark::Counter(static_cast<double>(detector_runs), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(bm_face_tracking, landscape_1280x720_face, 1280, 720, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_face_tracking, portrait_720x1280_face, 720, 1280, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_face_tracking, landscape_1280x720_no_face, 1280, 720, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_face_tracking, portrait_720x1280_no_face, 720, 1280, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_face_tracking, landscape_1280x720_face_with_lips, 1280, 720, true, true)
    ->Unit(benchmark::kMillisecond);

} // namespace
