// Push-to-result latency and frames per second through the asynchronous
// recognizer: each iteration pushes a frame and pops until a processed frame
// comes back, so the time per iteration is the latency and its inverse the
// frame rate of a host that waits for every result.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/types/full_image.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

class trivial_feature : public zyk::features::base<trivial_feature> {
public:
    trivial_feature()
        : base("trivial")
    {
    }
    void process_impl(zyk::frame_data&) override { ++frames; }

    std::uint64_t frames = 0;
};

void run(benchmark::State& state, bool with_feature)
{
    zyk::recognizer rec(zyk::recognizer::asynchronous, 2);
    if (with_feature) {
        auto feature = std::make_shared<trivial_feature>();
        rec.add_feature(feature, {}, false);
        rec.set_features_ids({feature->get_id()});
    }
    rec.start();
    // The recognizer refuses frames without a picture; the one frame cycles
    // through push and pop with its picture.
    zyk::frame_data frame;
    frame.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(
        {4, 4}, zyk::color_plane_vector(std::vector<std::uint8_t>(4 * 4 * 3)), zyk::interfaces::pixel_format::bgr)));
    for (auto _ : state) {
        rec.push_frame_data_direct(frame);
        while (!rec.pop_frame_data_direct(frame)) {
            std::this_thread::yield();
        }
    }
    rec.stop();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void bm_push_to_result_no_features(benchmark::State& state)
{
    run(state, false);
}
BENCHMARK(bm_push_to_result_no_features)->UseRealTime()->Unit(benchmark::kMicrosecond);

void bm_push_to_result_one_trivial_feature(benchmark::State& state)
{
    run(state, true);
}
BENCHMARK(bm_push_to_result_one_trivial_feature)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
