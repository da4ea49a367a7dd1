#include <zyk/recognizer/internal/features/hair/hair_strand.hpp>
#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>

namespace zyk::features {

constinit const feature_rule hair_strand::rule = feature_rule::of<hair_strand>({
    .name = "HairStrand",
    .deps = {&hair_segmentation<nn::tflite_runner>::rule},
    .public_id = interfaces::feature_id::hair_strand,
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
