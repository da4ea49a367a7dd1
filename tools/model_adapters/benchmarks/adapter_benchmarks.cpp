// Each adapted model against the public model it wraps: one inference on
// one thread through the XNNPACK delegate. A model that is missing (the
// public ones come with scripts/setup.sh, the adapted ones with the build's
// zyk_adapted_models target) is skipped with a message.
//
// Run from a release build (which writes the adapted models):
// build/release/tools/model_adapters/benchmarks/zyk_model_adapters_benchmarks

#include "runner.hpp"

#include <landmarks.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace zyk::tflite::testing {
namespace {

const std::string deps = ZYK_DEPS_DIR;

void invoke_model(benchmark::State& state, const std::vector<std::uint8_t>& bytes)
{
    loaded_model m(bytes, path::xnnpack, 1);
    if (!m.ok()) {
        state.SkipWithError(m.errors().joined().c_str());
        return;
    }
    for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(m.interpreter()); ++i) {
        auto* t = TfLiteInterpreterGetInputTensor(m.interpreter(), i);
        auto* data = static_cast<float*>(TfLiteTensorData(t));
        for (std::size_t k = 0; k < TfLiteTensorByteSize(t) / sizeof(float); ++k) {
            data[k] = static_cast<float>(k % 251);
        }
    }
    for (auto _ : state) {
        if (TfLiteInterpreterInvoke(m.interpreter()) != kTfLiteOk) {
            state.SkipWithError("invoke failed");
            break;
        }
    }
}

// The model `file` of the dependency folder, or the one `adapt` makes of it.
void invoke(benchmark::State& state, const std::string& file,
            std::vector<std::uint8_t> (*adapt)(const std::vector<std::uint8_t>&) = nullptr)
{
    const auto model_path = deps + "/" + file;
    if (!std::filesystem::exists(model_path)) {
        state.SkipWithError(
            (model_path + " is missing: run scripts/setup.sh and build the zyk_adapted_models target").c_str());
        return;
    }
    const auto bytes = read_file(model_path);
    invoke_model(state, adapt == nullptr ? bytes : adapt(bytes));
}

BENCHMARK_CAPTURE(invoke, face_detector_adapted, std::string("flow/ssd_uint8.tflite"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, face_detector_public,
                  std::string("npm/@mediapipe__face_detection/package/face_detection_full_range.tflite"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, background_vertical_adapted, std::string("flow/bg_desktop_vert.tflite"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, background_vertical_public,
                  std::string("npm/@mediapipe__selfie_segmentation/package/selfie_segmentation.tflite"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, background_horizontal_adapted, std::string("flow/bg_desktop_horiz.tflite"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, background_horizontal_public,
                  std::string("npm/@mediapipe__selfie_segmentation/package/selfie_segmentation_landscape.tflite"))
    ->Unit(benchmark::kMicrosecond);
// The prior runs the face mesh network on four turned views of its crop.
BENCHMARK_CAPTURE(invoke, prior_adapted, std::string("flow/ftk_prior.tflite"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, landmarks_128_adapted, std::string("flow/landmarks_128.tflite"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, landmarks_224_adapted, std::string("flow/landmarks_224.tflite"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, face_mesh_public, std::string("models/face_landmark.tflite"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, face_mesh_with_attention_public, std::string("models/face_landmark_with_attention.tflite"))
    ->Unit(benchmark::kMicrosecond);
// The 128 landmark contract written from the attention variant (its mesh and
// flag; the lips', eyes' and irises' heads left out), as the landmark stage
// would run it.
BENCHMARK_CAPTURE(invoke, landmarks_128_from_attention, std::string("models/face_landmark_with_attention.tflite"),
                  [](const std::vector<std::uint8_t>& m) { return zyk::model_adapters::landmarks::adapt(m, 128); })
    ->Unit(benchmark::kMicrosecond);
// The lips model runs the face mesh network once on its framed crop and
// draws the lip contours behind it.
BENCHMARK_CAPTURE(invoke, lips_adapted, std::string("flow/lips_segmentation.tflite"))->Unit(benchmark::kMicrosecond);
// The body box adds the person selection behind the detector; the pose
// model a scaling in front and the joint maps behind.
BENCHMARK_CAPTURE(invoke, body_box_adapted, std::string("flow/ssd_body_box.tflite"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, body_box_public, std::string("models/pose_detection.tflite"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, pose_adapted, std::string("flow/pose_estimation.tflite"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(invoke, pose_public, std::string("npm/@mediapipe__pose/package/pose_landmark_lite.tflite"))
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zyk::tflite::testing
