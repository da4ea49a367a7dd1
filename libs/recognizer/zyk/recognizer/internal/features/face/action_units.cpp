#include <zyk/recognizer/internal/features/face/action_units.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

namespace zyk::features {

constinit const feature_rule actionunits::rule = feature_rule::of<actionunits>({
    .name = "actionunits",
    .deps = {&ftk_meta::rule},
    .public_id = interfaces::feature_id::action_units,
});

} // namespace zyk::features
