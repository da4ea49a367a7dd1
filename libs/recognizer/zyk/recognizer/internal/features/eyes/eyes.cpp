#include <zyk/recognizer/internal/features/eyes/eyes.hpp>

#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

namespace zyk::features {

constinit const feature_rule eyes::rule = feature_rule::of<eyes>({
    .name = "Eyes",
    .deps = {&ftk_meta::rule},
});

constinit const feature_rule light_direction::rule = feature_rule::of<light_direction>({
    .name = "LightDirection",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule},
});

constinit const feature_rule ruler::rule = feature_rule::of<ruler>({
    .name = "Ruler",
    .deps = {&eyes::rule},
    .public_id = interfaces::feature_id::ruler,
});

constinit const feature_rule sight_direction::rule = feature_rule::of<sight_direction>({
    .name = "SightDirection",
    .deps = {&eyes::rule, &ftk_preprocessing_y::rule},
});

} // namespace zyk::features
