// The lips feature beside one run of each network it runs, on the calling
// thread with one XNNPACK thread each, taken in turns so that both see the
// same load: the benchmark's time is a whole step of the feature on the
// astronaut (the mouth crop, the network's input, the model, the mask bytes,
// the face crop and the lip contours network, the colours; her face tracked
// before the timing), "network_us" the median of the runs beside it: one of
// the public face mesh network (the lips model is written from it) each
// step, and one of the lip contours network on the steps that run it (her
// face holds still: every judge_every-th), and "ratio" the median of the
// step over the runs taken beside it. The step should cost at most 1.3 times
// the runs. The models are read from the build's model folder; without them
// the benchmark says so and stops.

#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string lips_deps = ZYK_DEPS_DIR;

double median_of(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void bm_lips_feature_beside_its_network(benchmark::State& state)
{
    for (const char* file : {"/flow/lips_segmentation.tflite", "/flow/lip_contours.tflite", "/flow/ssd_uint8.tflite", "/flow/landmarks_128.tflite",
             "/MoMoFTK/head.verts", "/models/face_landmark.tflite", "/images/astronaut.png"}) {
        if (!std::filesystem::exists(lips_deps + file)) {
            state.SkipWithError((std::string(file) + " is missing: run scripts/setup.sh and build zyk_adapted_models").c_str());
            return;
        }
    }
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + lips_deps);
    const cv::Mat bgr = cv::imread(lips_deps + "/images/astronaut.png", cv::IMREAD_COLOR);
    const zyk::full_image_t image(zyk::bpc8_image_t({static_cast<std::uint32_t>(bgr.cols), static_cast<std::uint32_t>(bgr.rows)},
        zyk::color_plane_vector(bgr.data, bgr.total() * 3), zyk::interfaces::pixel_format::bgr));

    // Her face, tracked from the second frame on.
    zyk::features::options_storage options;
    zyk::features::ftk_meta meta(options);
    zyk::frame_data tracked;
    for (int i = 0; i < 2; ++i) {
        tracked = zyk::frame_data();
        tracked.add_full_img(image.copy_shared());
        meta.process_impl(tracked);
    }
    const auto& faces = tracked.get_event<zyk::ftk_recognition_result>();
    if (faces.faces.empty() || !faces.faces.front().has_face()) {
        state.SkipWithError("her face is not tracked");
        return;
    }

    // The networks the step runs: the face mesh network (the lips ring is
    // drawn from it) and the lip contours one (the attention variant's trunk
    // and lips head), each run once a step.
    zyk::features::lips_segm lips;
    zyk::nn::tflite_runner network("models/face_landmark.tflite", "face mesh", zyk::nn::tflite_runner::mode::xnnpack, 1);
    zyk::nn::tflite_runner contours(zyk::features::lips::contours_model, "lip contours",
        zyk::nn::tflite_runner::mode::xnnpack, 1);
    const zyk::nn::tensor_shape input = network.get_input_shape(0);
    std::vector<float> pixels(static_cast<std::size_t>(input.element_count()), 0.5f);
    const zyk::nn::tensor_shape mesh = network.get_output_shape(0);
    std::vector<float> points(static_cast<std::size_t>(mesh.element_count()));
    const zyk::nn::tensor_shape face = contours.get_input_shape(0);
    std::vector<float> face_pixels(static_cast<std::size_t>(face.element_count()), 128.0f);
    const zyk::nn::tensor_shape lip_points = contours.get_output_shape(0);
    std::vector<float> contour(static_cast<std::size_t>(lip_points.element_count()));

    using clock = std::chrono::steady_clock;
    std::vector<double> network_us;
    std::vector<double> ratios;
    bool masked = true;
    int iteration = 0;
    for (auto _ : state) {
        zyk::frame_data frame;
        frame.add_full_img(image.copy_shared());
        auto copy = zyk::allocate_unique<zyk::ftk_recognition_result>();
        *copy = faces;
        frame.add_event(std::move(copy));
        const auto start = clock::now();
        lips.process_impl(frame);
        const auto stepped = clock::now();
        network.push_input(pixels.data(), input).invoke().get_output(0, points.data(), mesh);
        if (iteration++ % zyk::features::lips::judge_every == 0) {
            contours.push_input(face_pixels.data(), face).invoke().get_output(0, contour.data(), lip_points);
        }
        const auto run = clock::now();
        masked = masked && frame.find_event<zyk::lips_mask_event>() != nullptr;
        const double step = std::chrono::duration<double>(stepped - start).count();
        const double alone = std::chrono::duration<double>(run - stepped).count();
        state.SetIterationTime(step);
        network_us.push_back(alone * 1e6);
        ratios.push_back(step / alone);
    }
    if (!masked) {
        state.SkipWithError("a step gave no lips mask");
        return;
    }
    state.counters["network_us"] = median_of(network_us);
    state.counters["ratio"] = median_of(ratios);
}
BENCHMARK(bm_lips_feature_beside_its_network)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
