#include <zyk/recognizer/internal/features/face/action_units.hpp>
#include <zyk/recognizer/internal/features/face/triggers.hpp>

namespace zyk::features {

namespace {

template<typename Trigger>
constexpr feature_rule trigger_rule(const char* name) noexcept
{
    return feature_rule::of<Trigger>({
        .name = name,
        .deps = {&actionunits::rule},
        .comes_with_face_tracking = true,
    });
}

} // namespace

constinit const feature_rule open_mouth::rule = trigger_rule<open_mouth>("OpenMouthTrigger");
constinit const feature_rule smile::rule = trigger_rule<smile>("SmileTrigger");
constinit const feature_rule raised_brows::rule = trigger_rule<raised_brows>("RaisedBrowsTrigger");
constinit const feature_rule shifted_brows::rule = trigger_rule<shifted_brows>("ShiftedBrowsTrigger");
constinit const feature_rule eyes_closed::rule = trigger_rule<eyes_closed>("EyesClosedTrigger");

} // namespace zyk::features
