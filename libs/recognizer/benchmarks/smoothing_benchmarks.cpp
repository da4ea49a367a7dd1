// Smoothing one 1024 x 1024 face crop: the filter at 256 x 256 and the blend
// over every pixel of the crop.

#include <zyk/recognizer/internal/algorithms/beautification/smoothing.hpp>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

namespace {

void bm_smooth_1024x1024_crop(benchmark::State& state)
{
    cv::Mat crop(1024, 1024, CV_8UC3);
    cv::randu(crop, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat result;
    for (auto _ : state) {
        zyk::algorithms::smooth_image(crop, result);
        benchmark::DoNotOptimize(result.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(bm_smooth_1024x1024_crop)->Unit(benchmark::kMillisecond);

} // namespace
