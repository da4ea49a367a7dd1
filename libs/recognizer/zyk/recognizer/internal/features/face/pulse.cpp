#include <zyk/recognizer/internal/features/face/pulse.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

namespace zyk::features {

constinit const feature_rule pulse::rule = feature_rule::of<pulse>({
    .name = "pulse",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule},
});

} // namespace zyk::features
