// Body boxes and poses with the adapted models on real frames, on the
// calling thread: the astronaut alone (512 x 512, one person) and twice side
// by side in a grey 1280 x 720 frame (two people, one run of the pose
// network each). "pose" times the pose feature alone, the frame's body
// boxes found outside the timing; "boxes_and_pose" times both features. The
// adapted models are read from the build's model folder; without them the
// benchmarks say so and stop.

#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>

#include <zyk/types/full_image.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string body_deps = ZYK_DEPS_DIR;

// The astronaut alone, or `copies` of her side by side in a grey 1280 x 720
// frame, as BGR; empty without the picture.
cv::Mat astronaut_frame(int copies)
{
    const cv::Mat astronaut = cv::imread(body_deps + "/images/astronaut.png", cv::IMREAD_COLOR);
    if (astronaut.empty() || copies == 1) {
        return astronaut;
    }
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    for (int c = 0; c < copies; ++c) {
        astronaut.copyTo(frame(cv::Rect(128 + 512 * c, 104, astronaut.cols, astronaut.rows)));
    }
    return frame;
}

void bm_body(benchmark::State& state, int copies, bool time_boxes)
{
    for (const char* model : {"/flow/ssd_body_box.tflite", "/flow/pose_estimation.tflite"}) {
        if (!std::filesystem::exists(body_deps + model)) {
            state.SkipWithError((std::string(model) + " is missing: build zyk_adapted_models first").c_str());
            return;
        }
    }
    const cv::Mat bgr = astronaut_frame(copies);
    if (bgr.empty()) {
        state.SkipWithError("images/astronaut.png is missing: run scripts/setup.sh");
        return;
    }
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + body_deps);
    zyk::features::body_box boxes;
    zyk::features::pose_estimation pose;
    const zyk::full_image_t image(zyk::bpc8_image_t({static_cast<std::uint32_t>(bgr.cols),
                                                        static_cast<std::uint32_t>(bgr.rows)},
        zyk::color_plane_vector(bgr.data, bgr.total() * 3), zyk::interfaces::pixel_format::bgr));
    std::size_t people = 0;
    for (auto _ : state) {
        zyk::frame_data frame;
        frame.add_full_img(image.copy_shared());
        if (!time_boxes) {
            state.PauseTiming();
        }
        boxes.process_impl(frame);
        if (!time_boxes) {
            state.ResumeTiming();
        }
        pose.process_impl(frame);
        const auto* found = frame.find_event<zyk::body_pose_data_t>();
        people = found != nullptr ? found->items.size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["people"] = static_cast<double>(people);
}
BENCHMARK_CAPTURE(bm_body, pose_astronaut_512x512, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_body, boxes_and_pose_astronaut_512x512, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_body, pose_two_people_1280x720, 2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_body, boxes_and_pose_two_people_1280x720, 2, true)->Unit(benchmark::kMillisecond);

} // namespace
