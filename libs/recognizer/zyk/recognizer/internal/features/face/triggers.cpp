/*
 * Decides from the numbers of the first tracked face whether an expression is present. Each
 * trigger has two tests, a decision tree over the face's latents and limits on its action units.
 * The fetching functions check the array lengths first, because the tests index without checks:
 * the trees read up to latent 48 and the limits up to action unit 38. Eye closing gives two
 * answers and therefore builds its own event here.
 */
#include <zyk/recognizer/internal/features/face/action_units.hpp>
#include <zyk/recognizer/internal/features/face/triggers.hpp>

#include <zyk/utils/error.hpp>

#include <stdexcept>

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

// Action unit i, widened.
double au(const action_unit& units, std::size_t i) noexcept
{
    // Compared as double, a stored float 0.6 is about 0.60000002 and so passes a test for more
    // than 0.6, which it would fail against 0.6f.
    return static_cast<double>(units.values[i]);
}

} // namespace

constinit const feature_rule open_mouth::rule = trigger_rule<open_mouth>("OpenMouthTrigger");
constinit const feature_rule smile::rule = trigger_rule<smile>("SmileTrigger");
constinit const feature_rule raised_brows::rule = trigger_rule<raised_brows>("RaisedBrowsTrigger");
constinit const feature_rule shifted_brows::rule = trigger_rule<shifted_brows>("ShiftedBrowsTrigger");
constinit const feature_rule eyes_closed::rule = trigger_rule<eyes_closed>("EyesClosedTrigger");

const face_data* first_tracked_face(const frame_data& frame)
{
    const auto& result = frame.get_event<ftk_recognition_result>();
    return result.faces.empty() ? nullptr : &result.faces.front();
}

std::span<const float> trigger_latents_of(const face_data& face)
{
    // Too few latents is an error, not a "no". The span returned points into the face and must not
    // outlive it.
    if (face.latents.size() < trigger_latents) {
        ZYK_THROW(std::invalid_argument,
            "The face has " << face.latents.size() << " latents; the triggers read " << trigger_latents);
    }
    return face.latents;
}

const action_unit* trigger_action_units_of(const frame_data& frame)
{
    const auto* units = frame.find_event<action_units_data>();
    // No event or no items gives null, while a face with too few values throws.
    if (units == nullptr || units->items.empty()) {
        return nullptr;
    }
    const action_unit& first = units->items.front();
    if (first.values.size() < trigger_action_units) {
        ZYK_THROW(std::invalid_argument,
            "The face has " << first.values.size() << " action units; the triggers read " << trigger_action_units);
    }
    return &first;
}

bool open_mouth::check_tree(std::span<const float> l) noexcept
{
    // Equal values take the "<=" side. With l[20] = 1.2, l[23] = 0.6 and l[19], l[24] and l[25] at
    // 0, the tests below fall through to the last line, and 0 <= 1.4250742 gives true.
    if (l[20] <= 0.96996975f) {
        if (l[19] > 0.7084459f) {
            return l[23] > 0.23802817f;
        }
        if (l[20] <= 0.49268523f) {
            return l[23] > 1.7009747f && l[26] > 1.3309696f;
        }
        if (l[23] <= 0.07362257f) {
            return l[32] > 3.2738397f;
        }
        return l[27] > 1.0593975f;
    }
    if (l[23] <= 0.47970226f) {
        return l[19] > 2.0284715f;
    }
    if (l[25] > 1.5824623f) {
        return l[24] <= -1.9154832f || l[20] > 3.987009f;
    }
    if (l[19] <= -0.84152246f) {
        return l[21] > -0.038329445f;
    }
    return l[24] <= 1.4250742f;
}

bool open_mouth::check_action_units(const action_unit& units) noexcept
{
    return au(units, 11) > 0.35;
}

bool raised_brows::check_tree(std::span<const float> l) noexcept
{
    // Low l[25] leaves the decision to l[23] alone; above that, l[25] must also stay within
    // 1.5832915.
    if (l[25] <= -0.6384943f) {
        return l[23] <= 0.7554661f;
    }
    return l[30] <= 1.1505723f && l[35] <= 1.202422f && l[25] <= 1.5832915f;
}

bool raised_brows::check_action_units(const action_unit& units) noexcept
{
    // Either unit is enough here, whereas the smile needs both of its units.
    return au(units, 3) > 0.6 || au(units, 4) > 0.6;
}

bool shifted_brows::check_tree(std::span<const float> l) noexcept
{
    if (l[25] <= 0.9806197f) {
        if (l[25] > 0.42405507f) {
            return l[33] > 0.46583423f && l[39] <= 0.4298098f;
        }
        return l[45] <= -1.2916943f && l[48] > 1.2372916f;
    }
    // Reached with l[25] above 0.9806197. For l[32] = 1, l[43] = 0 and l[40] = 0.9 the answer is
    // true.
    if (l[32] <= 0.7859926f) {
        return true;
    }
    if (l[43] > -0.6336038f) {
        return l[40] > 0.89285195f;
    }
    return l[20] <= 0.997752f;
}

bool shifted_brows::check_action_units(const action_unit& units) noexcept
{
    return au(units, 0) > 0.4 || au(units, 1) > 0.4;
}

bool smile::check_tree(std::span<const float> l) noexcept
{
    if (l[24] <= 0.08182509f) {
        return l[19] <= -1.2424625f && l[21] > 0.13275105f;
    }
    if (l[19] <= 0.12048648f) {
        return l[40] <= 1.676369f;
    }
    return l[22] <= -3.082484f;
}

bool smile::check_action_units(const action_unit& units) noexcept
{
    // Values of 0.9 and 0.4 give no smile.
    return au(units, 17) > 0.45 && au(units, 18) > 0.45;
}

eyes_closed::closed eyes_closed::check_tree(std::span<const float> l) noexcept
{
    // The two answers are independent but share latents. With l[38] = -1, l[30] = 1.2, l[40] = 0.2
    // and l[28] = 0.88, the first is false (limit 0.8899151) and the second true (limit
    // 0.8715693).
    const bool first = l[38] > -0.6530006f ? l[22] <= -3.0455632f : l[28] > 0.8899151f;
    const bool second = l[30] > 1.1027577f && (l[40] > 0.10832636f ? l[28] > 0.8715693f : l[38] > 2.4259636f);
    return {first, second};
}

eyes_closed::closed eyes_closed::check_action_units(const action_unit& units) noexcept
{
    // The limits differ: 0.62 in both units closes just the first.
    return {au(units, 37) > 0.6, au(units, 38) > 0.65};
}

void eyes_closed::process_impl(zyk::frame_data& frame)
{
    const auto [has_face_records, decision] = decide_trigger<eyes_closed>(frame, closed{false, false});
    if (!has_face_records) {
        return;
    }
    // The event stores open eyes, so the decision is inverted: {true, false} becomes first_open
    // false and second_open true. Without face records no event is added.
    auto state = make_recognition_event<eye_state>();
    state->first_open = !decision.first;
    state->second_open = !decision.second;
    frame.add_event(std::move(state));
}

} // namespace zyk::features
