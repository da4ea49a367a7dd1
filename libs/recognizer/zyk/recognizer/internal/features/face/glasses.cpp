#include <zyk/recognizer/internal/features/face/glasses.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

namespace zyk::features {

constinit const feature_rule glasses::rule = feature_rule::of<glasses>({
    .name = "glasses",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = interfaces::feature_id::glasses,
});

} // namespace zyk::features
