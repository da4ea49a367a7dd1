// Face finding on a 1280 x 720 camera frame: the luminance and chrominance
// planes with the face detector through the asynchronous recognizer (push to
// result), and the detector feature alone on the calling thread. The adapted
// detector is read from the build's model folder; without it the benchmarks
// say so and stop.

#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::features::face_detector_nn;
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

// A 1280 x 720 BGR frame with some structure in it.
zyk::full_image_t camera_frame()
{
    constexpr std::uint32_t w = 1280;
    constexpr std::uint32_t h = 720;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 3840 * 5) & 0xff);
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
        face_detector_nn<zyk::nn::tflite_runner>::rule.id.value()});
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

void bm_detector_feature_1280x720(benchmark::State& state)
{
    if (!have_model(state)) {
        return;
    }
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + deps);
    zyk::features::options_storage options;
    face_detector_nn<zyk::nn::tflite_runner> detector(options);
    const zyk::full_image_t image = camera_frame();
    for (auto _ : state) {
        zyk::frame_data frame;
        frame.add_full_img(image.copy_shared());
        detector.process_impl(frame);
        benchmark::DoNotOptimize(frame.find_event<zyk::face_rect_result>());
    }
}
BENCHMARK(bm_detector_feature_1280x720)->Unit(benchmark::kMillisecond);

} // namespace
