/*
 * Times warp_image on a random 1280 x 720 BGR frame for three kinds of transformation. Each
 * benchmark only builds its transformation and hands it to run, which holds the shared timing
 * loop.
 */
#include <zyk/types/transformation.hpp>
#include <zyk/types/warp.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

constexpr int width = 1280;
constexpr int height = 720;

cv::Mat frame()
{
    cv::Mat m(height, width, CV_8UC3);
    // The upper bound is exclusive, so bytes range from 0 to 254.
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    return m;
}

void run(benchmark::State& state, const zyk::transformation& t)
{
    const cv::Mat src = frame();
    // Both images are allocated outside the loop, so only the warp is timed.
    cv::Mat dst(height, width, CV_8UC3, cv::Scalar::all(0));
    for (auto _ : state) {
        zyk::warp_image(src, dst, t);
        // Together with the clobber, this keeps the compiler from dropping writes nobody reads.
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // One iteration counts 1280 * 720 * 3 = 2764800 source bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.total() * src.elemSize()));
}

// A 10-degree turn about the centre with a slight zoom: bilinear affine.
void warp_affine_bgr_1280x720(benchmark::State& state)
{
    const zyk::rect frame_rect{0, 0, width, height};
    run(state, zyk::transformation(frame_rect, frame_rect, 10));
}

// A mirror: nearest-neighbour affine.
void warp_affine_mirror_bgr_1280x720(benchmark::State& state)
{
    const zyk::rect frame_rect{0, 0, width, height};
    run(state, zyk::transformation(frame_rect, frame_rect, 0, true, false));
}

// A keystone: bilinear perspective.
void warp_perspective_bgr_1280x720(benchmark::State& state)
{
    // The small terms in the last row make the divisor vary: at (1280, 720) it is 0.064 + 0.072 +
    // 1 = 1.136.
    const float m[9] = {1.05f, 0.02f, -20.0f, 0.01f, 1.1f, -30.0f, 0.00005f, 0.0001f, 1.0f};
    run(state, zyk::transformation(m));
}

} // namespace

BENCHMARK(warp_affine_bgr_1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(warp_affine_mirror_bgr_1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(warp_perspective_bgr_1280x720)->Unit(benchmark::kMicrosecond);
