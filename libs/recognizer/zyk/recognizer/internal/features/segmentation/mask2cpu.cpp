#include <zyk/recognizer/internal/features/segmentation/mask2cpu.hpp>

#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask_placeholders.hpp>

namespace zyk::features {

namespace {

// The read-back of the GPU mask E that `producer` makes.
template<typename E>
constexpr feature_rule read_back_rule(const feature_rule& producer) noexcept
{
    return feature_rule::of<mask2cpu<E>>({
        .name = "Masks2Cpu",
        .deps = {&producer},
        .run_mode = run_mode::heavy,
        .reads_back_mask = true,
    });
}

} // namespace

template<>
constinit const feature_rule mask2cpu<eyes_mask_gpu>::rule
    = read_back_rule<eyes_mask_gpu>(eye_segmentation<nn::dummy_runner>::rule);
template<>
constinit const feature_rule mask2cpu<hair_mask_gpu_event>::rule
    = read_back_rule<hair_mask_gpu_event>(hair_segmentation<nn::tflite_runner>::rule);
template<>
constinit const feature_rule mask2cpu<background_mask_gpu_event>::rule
    = read_back_rule<background_mask_gpu_event>(background<nn::tflite_runner>::rule);
template<>
constinit const feature_rule mask2cpu<skin_mask_gpu_event>::rule
    = read_back_rule<skin_mask_gpu_event>(skin_segm<nn::dummy_runner>::rule);
template<>
constinit const feature_rule mask2cpu<lips_mask_gpu_event>::rule
    = read_back_rule<lips_mask_gpu_event>(lips_segm<nn::tflite_runner>::rule);

} // namespace zyk::features
