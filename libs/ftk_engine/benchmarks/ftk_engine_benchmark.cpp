// Per-frame costs of the tracking engine: the landmark cascade over the nine
// hypotheses of one face, the face-square scan, whole and under the
// per-frame budget, and the head-model fit of a tracked face with the
// silhouette search it repeats.

#include <zyk/ftk_engine/cascador.hpp>
#include <zyk/ftk_engine/face_rect_detector.hpp>
#include <zyk/ftk_engine/fitting.hpp>

#include "synthetic_models.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace {

// Builds a row-major picture of 480 rows by 640 one-byte pixels from a fixed formula, so every run
// measures the same input. The mask keeps the low eight bits: at r = 100, c = 50 the sum is 700 +
// 150 + 294 = 1144, stored as 120.
std::vector<std::uint8_t> textured_frame()
{
    std::vector<std::uint8_t> frame(480 * 640);
    for (std::size_t r = 0; r < 480; ++r) {
        for (std::size_t c = 0; c < 640; ++c) {
            frame[r * 640 + c] = static_cast<std::uint8_t>((r * 7 + c * 3 + (r * c) / 17) & 0xFF);
        }
    }
    return frame;
}

void BM_PredictOneFace(benchmark::State& state)
{
    // The process id keeps benchmark processes running at the same time from writing to and
    // removing one another's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("zyk_ftk_bench_" + std::to_string(::getpid()));
    const auto files = lbf::testing::write_small_classifier(folder.string());
    lbf::LbfCascador cascade(static_cast<int>(state.range(0)));
    cascade.LoadClassifier(files.classifier, files.model_folder);
    std::vector<lbf::ShapeModel> shapes(1);
    // The shape is set up once, outside the timed loop, and handed to each iteration without being
    // reset.
    cascade.InitShape(150, 250, 180, 180, shapes[0], nullptr, 0);
    const auto frame = textured_frame();
    for (auto _ : state) {
        lbf::ImgDirect img{frame.data()};
        benchmark::DoNotOptimize(cascade.PredictWithStability(img, shapes, 1));
    }
    std::filesystem::remove_all(folder);
}
// Each Arg is one run, whose value reaches the cascade's constructor through state.range(0).
BENCHMARK(BM_PredictOneFace)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Draws the detector's pattern as a square of side 160 on an even grey of 120.
std::vector<std::uint8_t> frame_with_face()
{
    std::vector<std::uint8_t> plane(480 * 640, 120);
    const int x0 = 150, y0 = 200, side = 160;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // Dividing by side - 1 makes u and v reach both ends of 0 to 1: c = 0 gives 0 and c =
            // 159 gives 1.
            const float u = static_cast<float>(c) / static_cast<float>(side - 1);
            const float v = static_cast<float>(r) / static_cast<float>(side - 1);
            // The square is stored turned: r moves along a stored row and c moves up through the
            // rows. With r = 0, c = 0 lands in row 329, column 200, and c = 159 in row 170 of the
            // same column.
            plane[static_cast<std::size_t>(y0 + r + 640 * (479 - (x0 + c)))] = face_detector_pattern(u, v);
        }
    }
    return plane;
}

// Passes 0 as the last argument, where the budgeted benchmark below passes its 16 ms.
void BM_FaceScanWhole(benchmark::State& state)
{
    FTKInitialFaceRectDetector detector;
    detector.init(480, 640);
    const auto plane = frame_with_face();
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.detect(55, 620, plane.data(), 1, {}, 0));
    }
}
BENCHMARK(BM_FaceScanWhole)->Unit(benchmark::kMillisecond);

// One frame's share of an interrupted scan under the 16 ms start budget.
void BM_FaceScanFrameBudget(benchmark::State& state)
{
    FTKInitialFaceRectDetector detector;
    detector.init(480, 640);
    detector.full_frame = true;
    const auto plane = frame_with_face();
    for (auto _ : state) {
        // One detector serves all iterations, so the reported time is an average over successive
        // calls, including whatever state it carries from one to the next.
        benchmark::DoNotOptimize(detector.detect(20, 620, plane.data(), 1, {}, 16));
    }
}
BENCHMARK(BM_FaceScanFrameBudget)->Unit(benchmark::kMillisecond);

// A face turned a little, its coefficients set, in the synthetic camera
// (the built-in head model, every edge listed).
struct turned_face {
    ftk_edge_topology topology = lbf::testing::mesh_edge_topology(lbf::testing::synthetic_camera().mesh);
    std::vector<float> latents = [] {
        // The first six values are the pose and the other 30 the coefficients, which is why the
        // benchmarks take subspan(6).
        std::vector<float> l(36, 0.0F);
        l[1] = 0.3F;
        l[5] = 1.1F;
        for (std::size_t i = 6; i < l.size(); ++i) {
            // The sine gives varied coefficients between -1 and 1 that are the same on every run.
            l[i] = std::sin(static_cast<float>(i));
        }
        return l;
    }();
};

void BM_SilhouetteVertices(benchmark::State& state)
{
    const turned_face face;
    const auto& camera = lbf::testing::synthetic_camera();
    const auto pose = pose_record_from_latents(face.latents);
    // This is a view into face.latents, not a copy, so face has to outlive the loop.
    const std::span<const float> coefficients = std::span<const float>(face.latents).subspan(6);
    for (auto _ : state) {
        benchmark::DoNotOptimize(silhouette_vertices(camera, pose, coefficients, face.topology));
    }
}
BENCHMARK(BM_SilhouetteVertices)->Unit(benchmark::kMicrosecond);

// One frame's fit of a tracked face: pose, contour and coefficients.
void BM_FitFaceTracking(benchmark::State& state)
{
    const turned_face face;
    const auto& camera = lbf::testing::synthetic_camera();
    const auto mesh = ftk_build_face_mesh(camera, camera.landmark_vertices);
    // The observed points are projected from the same latents the fit later starts from.
    auto observed = ftk_project_mesh_view(mesh, pose_record_from_latents(face.latents),
        std::span<const float>(face.latents).subspan(6));
    for (std::size_t i = 0; i < observed.size(); ++i) {
        // Shifts each value by at most 2, so that the starting latents don't already match the
        // points exactly: i = 0 stays as it is and i = 1 moves by about -1.06.
        observed[i] += 2.0F * std::sin(3.7F * static_cast<float>(i));
    }
    for (auto _ : state) {
        // As face is const, each iteration starts from the same latents instead of from the
        // previous fit's result.
        benchmark::DoNotOptimize(fit_face_tracking(mesh, camera, face.topology, observed, face.latents, 0.0F, 3, 15.0F,
            lbf::testing::synthetic_fov, lbf::testing::synthetic_frame_size));
    }
}
BENCHMARK(BM_FitFaceTracking)->Unit(benchmark::kMicrosecond);

} // namespace
