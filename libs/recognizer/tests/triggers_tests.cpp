// The five triggers: thresholds on action units at their boundaries, the
// decision trees on latents, faces that cannot be judged, and one event per
// trigger every frame.

#include <zyk/recognizer/internal/features/face/triggers.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace zyk::features {
namespace {

constexpr const char* source = "libs/recognizer/zyk/recognizer/internal/features/face/triggers";

// Four flags and the two eyes' open flags of one frame.
struct outcome {
    // The defaults are what a frame without a usable face must give: no flag set and both eyes
    // open. Rows therefore name just the fields that differ, and outcome{} is the neutral result.
    bool mouth_open = false;
    bool smile = false;
    bool brows_raised = false;
    bool brows_shifted = false;
    bool first_open = true;
    bool second_open = true;
    friend bool operator==(const outcome&, const outcome&) = default;
};

// GoogleTest prints a mismatch through this operator, which it finds because it stands in the
// type's own namespace.
std::ostream& operator<<(std::ostream& out, const outcome& o)
{
    return out << "mouth " << o.mouth_open << " smile " << o.smile << " raised " << o.brows_raised << " shifted "
               << o.brows_shifted << " eyes open " << o.first_open << "/" << o.second_open;
}

// A frame with one face of `kind`, present or not, with these latents and,
// when given, action units.
frame_data face_frame(std::int32_t kind, bool present, std::vector<float> latents,
    const std::optional<std::vector<float>>& units = std::nullopt)
{
    frame_data frame;
    auto result = allocate_unique<ftk_recognition_result>();
    result->faces.resize(1);
    result->faces[0].face_rect.valid = present ? 1 : 0;
    // The cast lets a row pass any number as the kind. In these tests 0 is judged by latents, 1 by
    // action units, and 2 gets the defaults.
    result->faces[0].model_kind = static_cast<face_model_kind>(kind);
    result->faces[0].latents = std::move(latents);
    frame.add_event(std::move(result));
    // Without units no event is added at all, which is a different case from an event with an
    // empty list.
    if (units) {
        frame.add_event(allocate_unique<action_units_data>(std::vector<action_unit>{{0, 0, 0, *units}}));
    }
    return frame;
}

outcome run_all(frame_data& frame)
{
    // Each trigger is a fresh temporary, so nothing can carry over from one row to the next; the
    // events are read once all five have run.
    open_mouth{}.process_impl(frame);
    smile{}.process_impl(frame);
    raised_brows{}.process_impl(frame);
    shifted_brows{}.process_impl(frame);
    eyes_closed{}.process_impl(frame);
    const auto& eyes = frame.get_event<eye_state>();
    return {frame.get_event<mouth_open_event>().value, frame.get_event<smile_event>().value,
        frame.get_event<brows_raised_event>().value, frame.get_event<brows_shifted_event>().value, eyes.first_open,
        eyes.second_open};
}

// Fills a zero vector at the given places: {{11, 0.9f}} gives 51 values with 0.9 at index 11. The
// indices are not checked, so each must be below size.
std::vector<float> values(const std::map<std::size_t, float>& set, std::size_t size = 51)
{
    std::vector<float> v(size, 0.0f);
    for (const auto& [i, x] : set) {
        v[i] = x;
    }
    return v;
}

TEST(triggers, action_unit_thresholds_are_strict_and_pair_as_each_trigger_says)
{
    struct row {
        const char* what;
        std::map<std::size_t, float> units;
        outcome expected;
    };
    // The smile needs units 17 and 18 together, while one of 3 and 4 is enough for raised brows
    // and one of 0 and 1 for shifted brows. At 0.62 on both eye units only the first eye closes,
    // so the two eyes have different thresholds.
    const row rows[] = {
        {"all zero", {}, {}},
        {"mouth exactly at its threshold", {{11, 0.35f}}, {}},
        {"mouth just above", {{11, 0.351f}}, {.mouth_open = true}},
        {"one side of the smile", {{17, 0.9f}}, {}},
        {"both sides of the smile", {{17, 0.46f}, {18, 0.46f}}, {.smile = true}},
        {"one raised brow", {{4, 0.61f}}, {.brows_raised = true}},
        {"the other raised brow", {{3, 0.61f}}, {.brows_raised = true}},
        {"one shifted brow", {{1, 0.41f}}, {.brows_shifted = true}},
        // Widened to double, the float nearest 0.35 lies below 0.35 and the
        // one nearest 0.4 above 0.4.
        {"shifted at the float 0.4", {{0, 0.4f}}, {.brows_shifted = true}},
        {"shifted below", {{0, 0.399f}}, {}},
        {"eyes at 0.62", {{37, 0.62f}, {38, 0.62f}}, {.first_open = false}},
        {"second eye above 0.65", {{38, 0.66f}}, {.second_open = false}},
    };
    for (const row& r : rows) {
        frame_data frame = face_frame(1, true, {}, values(r.units));
        EXPECT_EQ(run_all(frame), r.expected) << r.what;
    }
}

TEST(triggers, without_a_face_or_its_action_units_the_defaults_come)
{
    struct row {
        const char* what;
        frame_data frame;
    };
    // The absent faces would give other results if they were judged: the first has units far above
    // the thresholds, and the second has no latents, a length that is refused for a present face.
    // So presence has to be checked first.
    row rows[] = {
        {"absent face", face_frame(1, false, {}, values({{11, 0.9f}, {37, 0.9f}}))},
        {"absent engine face", face_frame(0, false, {})},
        {"no action units", face_frame(1, true, {})},
        {"empty action units", face_frame(1, true, {}, std::nullopt)},
        {"another kind", face_frame(2, true, {}, values({{11, 0.9f}}))},
    };
    // Turns the fourth row into its real case, an event that exists but lists no units; until here
    // it equals the third row.
    rows[3].frame.add_event(allocate_unique<action_units_data>());
    for (row& r : rows) {
        EXPECT_EQ(run_all(r.frame), outcome{}) << r.what;
    }
}

TEST(triggers, decision_trees_on_latents)
{
    // The mouth tree's path through L[20] <= 0.97, L[19] <= 0.71, L[20] >
    // 0.49, L[23] <= 0.074 to L[32] > 3.27.
    std::vector<float> l(trigger_latents, 0.0f);
    l[20] = 0.5f;
    l[19] = 0.0f;
    l[23] = 0.05f;
    l[32] = 4.0f;
    EXPECT_TRUE(open_mouth::check_tree(l));
    // The path above gives this threshold rounded to 3.27. A value equal to it takes the other
    // branch, as the comparison is strict.
    l[32] = 3.2738397f; // not above
    EXPECT_FALSE(open_mouth::check_tree(l));

    struct row {
        const char* what;
        std::map<std::size_t, float> latents;
        outcome expected;
    };
    // All zero: raised brows (L[30], L[35], L[25] small), shifted brows is
    // false (L[45] not low), smile's L[24] <= 0.08 path wants L[19] low.
    const row rows[] = {
        {"all zero", {}, {.brows_raised = true}},
        {"smile", {{24, 1.0f}, {19, 0.0f}, {40, 1.0f}}, {.smile = true, .brows_raised = true}},
        {"shifted brows, high L[25] and low L[32]", {{25, 2.0f}}, {.brows_shifted = true}},
        {"shifted through L[43] and L[20], first eye closed", {{22, -4.0f}, {25, 2.0f}, {32, 1.0f}, {43, -1.0f},
            {20, 0.5f}}, {.brows_shifted = true, .first_open = false}},
        {"second eye closed", {{30, 2.0f}, {40, 0.2f}, {28, 0.9f}}, {.second_open = false}},
    };
    for (const row& r : rows) {
        // The size is passed because the latents need trigger_latents values, not the default 51
        // of the action units.
        frame_data frame = face_frame(0, true, values(r.latents, trigger_latents));
        EXPECT_EQ(run_all(frame), r.expected) << r.what;
    }
}

TEST(triggers, too_few_latents_or_action_units_are_refused_and_no_face_records_give_no_event)
{
    // One value short of the required length, the closest case that must be refused.
    frame_data short_latents = face_frame(0, true, std::vector<float>(trigger_latents - 1, 0.0f));
    EXPECT_LOCATED_THROW(
        smile{}.process_impl(short_latents), std::invalid_argument, source, "The face has 48 latents; the triggers read 49");
    // The second eye reads index 38, so 39 units are the least that will do.
    frame_data short_units = face_frame(1, true, {}, std::vector<float>(38, 0.0f));
    EXPECT_LOCATED_THROW(eyes_closed{}.process_impl(short_units), std::invalid_argument, source,
        "The face has 38 action units; the triggers read 39");

    frame_data no_records;
    auto result = allocate_unique<ftk_recognition_result>();
    // An empty face list adds no event at all, whereas a record of an absent face still yields the
    // default events.
    result->faces.clear();
    no_records.add_event(std::move(result));
    open_mouth{}.process_impl(no_records);
    eyes_closed{}.process_impl(no_records);
    EXPECT_EQ(no_records.find_event<mouth_open_event>(), nullptr);
    EXPECT_EQ(no_records.find_event<eye_state>(), nullptr);

    // A frame without any tracking result is an error, unlike a result with no faces.
    frame_data no_result;
    EXPECT_THROW(smile{}.process_impl(no_result), std::runtime_error);
}

TEST(triggers, every_frame_gets_one_fresh_event_per_trigger)
{
    // The same two objects serve all three frames while each frame starts without events, so an
    // event found in a later frame proves that the trigger adds one even when its value has not
    // changed.
    open_mouth mouth;
    eyes_closed eyes;
    for (int i = 0; i < 3; ++i) {
        frame_data frame = face_frame(1, true, {}, values({{11, 0.9f}}));
        mouth.process_impl(frame);
        eyes.process_impl(frame);
        ASSERT_NE(frame.find_event<mouth_open_event>(), nullptr) << i;
        EXPECT_TRUE(frame.get_event<mouth_open_event>().value);
        EXPECT_NE(frame.find_event<eye_state>(), nullptr) << i;
    }
}

} // namespace
} // namespace zyk::features
