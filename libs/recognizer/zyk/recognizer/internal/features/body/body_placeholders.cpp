/*
 * Defines, for nn::dummy_runner, the rules that the hand and nail constructors pass to `base`;
 * constinit makes them constants set before any dynamic initialisation, so a static object may
 * construct a feature at start-up.
 */
#include <zyk/recognizer/internal/features/body/body_placeholders.hpp>

namespace zyk::features {

using interfaces::feature_id;
using nn::dummy_runner;

template<>
constinit const feature_rule hand_detector<dummy_runner>::rule = feature_rule::of<hand_detector<dummy_runner>>({
    .name = "HandDetectorDummy",
    .run_mode = run_mode::heavy,
});

template<>
constinit const feature_rule hand_skelet<dummy_runner>::rule = feature_rule::of<hand_skelet<dummy_runner>>({
    .name = "HandSkeletDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::hand_skeleton,
});

template<>
constinit const feature_rule nails<dummy_runner>::rule = feature_rule::of<nails<dummy_runner>>({
    .name = "NailsDummy",
    .run_mode = run_mode::heavy,
    .public_id = feature_id::nails,
    .skipped_in_early_video_passes = true,
});

} // namespace zyk::features
