#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>

#include <cmath>
#include <cstddef>

namespace zyk::features {

using interfaces::feature_id;

namespace {

// A probability in 0..1; 0 for a value that is not a number.
float probability(float p) noexcept
{
    return std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
}

} // namespace

void background_mask_bytes(std::span<const float> probabilities, std::span<std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size() && i < probabilities.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::trunc((1.0f - probability(probabilities[i])) * 255.0f));
    }
}

void hair_mask_bytes(std::span<const float> probabilities, std::span<std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size() && i < probabilities.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::lround(probability(probabilities[i]) * 255.0f));
    }
}

template<>
constinit const feature_rule background<nn::tflite_runner>::rule = feature_rule::of<background<nn::tflite_runner>>({
    .name = "BackgroundTFL",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::background,
    .skipped_in_early_video_passes = true,
});

template<>
constinit const feature_rule hair_segmentation<nn::tflite_runner>::rule
    = feature_rule::of<hair_segmentation<nn::tflite_runner>>({
        .name = "hair_segmentationTFL",
        .run_mode = run_mode::heavy,
        .public_id = feature_id::hair_segmentation,
        .skipped_in_early_video_passes = true,
    });

} // namespace zyk::features
