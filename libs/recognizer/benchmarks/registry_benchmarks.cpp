// The registry's share of the recognizer's work: building it with the
// recognizer, the dependency closure of a request, and one frame through the
// built-in entries that face tracking by number activates.

#include <zyk/recognizer/recognizer.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/interfaces/feature_id.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using zyk::interfaces::feature_id;

void bm_construct_recognizer(benchmark::State& state)
{
    for (auto _ : state) {
        zyk::recognizer rec(zyk::recognizer::asynchronous, 2);
        benchmark::DoNotOptimize(&rec);
    }
}
BENCHMARK(bm_construct_recognizer)->Unit(benchmark::kMicrosecond);

// A stopped recognizer: only the closure and the parking of instances.
void bm_request_features(benchmark::State& state)
{
    zyk::recognizer rec(zyk::recognizer::asynchronous, 2);
    const zyk::interfaces::recognizer::feature_ids request = {feature_id::face_tracking, feature_id::lips_shine,
        feature_id::acne, feature_id::eyebags, feature_id::face_acne, feature_id::ruler, feature_id::frame_brightness,
        feature_id::creepy_smile, feature_id::pose_estimation, feature_id::hair_strand};
    for (auto _ : state) {
        rec.set_features(request);
        benchmark::DoNotOptimize(rec.get_features().size());
    }
}
BENCHMARK(bm_request_features)->Unit(benchmark::kMicrosecond);

// Face tracking by number: its feature, the action units and five triggers,
// run on the calling thread's graph.
void bm_process_face_tracking_entries(benchmark::State& state)
{
    zyk::recognizer rec(zyk::recognizer::synchronous, -1);
    rec.set_features({feature_id::face_tracking});
    zyk::frame_data frame;
    frame.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(
        {4, 4}, zyk::color_plane_vector(std::vector<std::uint8_t>(4 * 4 * 3)), zyk::interfaces::pixel_format::bgr)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rec.process(frame));
    }
}
BENCHMARK(bm_process_face_tracking_entries)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
