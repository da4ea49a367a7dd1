// Action units: the neutral calibration and when it restarts, the engine
// face's limits and smoothing, the head-model face's mouth and eyes, and
// faces that cannot be measured.

#include <zyk/recognizer/internal/features/face/action_units.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace zyk::features {
namespace {

constexpr const char* source = "libs/recognizer/zyk/recognizer/internal/features/face/action_units";

// The built-in face mesh's vertices, the engine face's neutral shape.
std::vector<float> neutral_mesh()
{
    const auto& mesh = builtin_face_geometry().at(1);
    // The length comes from the feature's own constant, 9894 floats or 3298 vertices by the error
    // texts below, so the copy is exactly as long as an engine face needs.
    return {mesh.positions, mesh.positions + mesh_au_vertex_floats};
}

// Describes one face record for face_frame. The defaults give a present head-model face at rest
// that also carries enough latents and vertices for an engine face, so a test changes just the
// fields it is about.
struct face_spec {
    std::int32_t kind = 1;
    bool present = true;
    std::vector<float> latents = std::vector<float>(mesh_au_latents, 0.0f);
    std::vector<float> vertices = neutral_mesh();
    std::array<float, 3> angles{};
    std::size_t records = 1;
};

// Builds a frame whose first face record follows the spec. Further records stay
// default-constructed, so records = 2 changes the face count without describing a second face, and
// records = 0 must skip the block because there is no element 0.
frame_data face_frame(const face_spec& s)
{
    frame_data frame;
    auto result = allocate_unique<ftk_recognition_result>();
    result->faces.resize(s.records);
    if (s.records > 0) {
        face_data& f = result->faces[0];
        f.face_rect.valid = s.present ? 1 : 0;
        f.model_kind = static_cast<face_model_kind>(s.kind);
        f.latents = s.latents;
        f.vertices = s.vertices;
        f.camera_pos.rotation_x = s.angles[0];
        f.camera_pos.rotation_y = s.angles[1];
        f.camera_pos.rotation_z = s.angles[2];
    }
    frame.add_event(std::move(result));
    return frame;
}

// The first item's values after the feature ran on a frame of `s`; empty
// when there is no item.
std::vector<float> run(actionunits& feature, const face_spec& s)
{
    // A new frame per call matters: process_impl leaves an existing action_units_data event alone,
    // so a reused frame would hand back the values of the earlier call.
    frame_data frame = face_frame(s);
    feature.process_impl(frame);
    const auto& event = frame.get_event<action_units_data>();
    return event.items.empty() ? std::vector<float>{} : event.items.front().values;
}

// The size check is what rejects a run without an item: run then returns an empty vector, for
// which std::all_of alone would be true.
bool all_zero(const std::vector<float>& v)
{
    return v.size() == action_unit_count && std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// A head-model face with its mouth open by `amount` (shape coefficient 9 of
// the placeholder model) and its first eye closing by `eye`.
face_spec coefficient_face(float mouth, float eye = 0.0f)
{
    face_spec s;
    // Cuts the latents from the default 49 to the head-model count, 36. Six leading values come
    // before the shape coefficients, so coefficient 9 sits at index 15 and coefficient 20 at index
    // 26.
    s.latents.assign(coefficient_au_latents, 0.0f);
    s.latents[6 + 9] = mouth;
    s.latents[6 + 20] = eye;
    return s;
}

// An engine face whose lower lip has dropped by `drop` mesh units.
face_spec engine_face(float drop)
{
    face_spec s;
    s.kind = 0;
    const auto& mesh = builtin_face_geometry().at(1);
    const float upper = mesh.positions[3 * 1641 + 1];
    const float lower = mesh.positions[3 * 1416 + 1];
    // Picks the sign that moves the lower lip away from the upper one whichever way the mesh's y
    // axis runs: with the upper lip at the larger y, a drop of 3 subtracts 3 from the lower lip,
    // so the gap grows by 3 either way.
    s.vertices[3 * 1416 + 1] += upper > lower ? -drop : drop;
    return s;
}

TEST(action_units, ten_calibration_frames_of_zeros_then_values_on_the_eleventh)
{
    struct row {
        const char* what;
        face_spec calm;
        face_spec moving;
    };
    const row rows[] = {
        {"head-model face", coefficient_face(0.0f), coefficient_face(0.8f)},
        {"engine face", engine_face(0.0f), engine_face(3.0f)},
    };
    for (const row& r : rows) {
        actionunits feature;
        // The mouth opens at the sixth frame, still inside the calibration, so the zeros must come
        // from the frame count and not from a motionless face.
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(all_zero(run(feature, i < 5 ? r.calm : r.moving))) << r.what << " frame " << i + 1;
        }
        const std::vector<float> eleventh = run(feature, r.moving);
        ASSERT_EQ(eleventh.size(), action_unit_count) << r.what;
        EXPECT_GT(eleventh[11], 0.05f) << r.what;
    }
}

TEST(action_units, opening_the_mouth_raises_the_mouth_open_unit_on_both_kinds)
{
    struct row {
        const char* what;
        face_spec neutral;
        face_spec opened;
        float most;
    };
    const row rows[] = {
        {"head-model face", coefficient_face(0.0f), coefficient_face(0.6f), 1.0f},
        {"engine face", engine_face(0.0f), engine_face(4.0f), 1.5f},
    };
    for (const row& r : rows) {
        actionunits feature;
        for (int i = 0; i < 10; ++i) {
            static_cast<void>(run(feature, r.neutral));
        }
        // The closed frame has to run before the opened one, because the feature carries smoothed
        // values from frame to frame; after ten neutral frames a further neutral one must give
        // exactly 0.
        const float closed = run(feature, r.neutral)[11];
        const float open = run(feature, r.opened)[11];
        EXPECT_EQ(closed, 0.0f) << r.what;
        EXPECT_GT(open, 0.1f) << r.what;
        EXPECT_LE(open, r.most) << r.what;
    }
}

TEST(action_units, an_existing_event_is_left_alone)
{
    actionunits feature;
    frame_data frame = face_frame(coefficient_face(0.5f));
    // A value of 0.25 tells the outcomes apart: this first frame would be a calibration frame, so
    // a recomputed item would hold zeros.
    frame.add_event(allocate_unique<action_units_data>(std::vector<action_unit>{{1, 2, 3, {0.25f}}}));
    feature.process_impl(frame);
    const auto& event = frame.get_event<action_units_data>();
    ASSERT_EQ(event.items.size(), 1U);
    EXPECT_EQ(event.items[0], (action_unit{1, 2, 3, {0.25f}}));
}

// Both rows calibrate, break off and count the frames until values return. The two interruptions
// differ: an absent face gives an event without items and calibration begins on the next frame,
// while a changed face count makes the interrupting frame itself the first of the ten.
TEST(action_units, an_absent_face_or_a_new_face_count_restarts_calibration)
{
    struct row {
        const char* what;
        face_spec interruption;
        bool event_items; // the interrupting frame's event has an item
    };
    face_spec absent = coefficient_face(0.0f);
    absent.present = false;
    face_spec two = coefficient_face(0.8f);
    two.records = 2;
    const row rows[] = {
        {"absent face", absent, false},
        {"two faces", two, true},
    };
    for (const row& r : rows) {
        actionunits feature;
        for (int i = 0; i < 11; ++i) {
            static_cast<void>(run(feature, coefficient_face(0.0f)));
        }
        ASSERT_GT(run(feature, coefficient_face(0.8f))[11], 0.5f) << r.what;
        frame_data frame = face_frame(r.interruption);
        feature.process_impl(frame);
        EXPECT_EQ(frame.get_event<action_units_data>().items.size(), r.event_items ? 1U : 0U) << r.what;
        // Ten frames of calibration follow the interruption (counting the
        // interrupting frame itself when it had a face).
        const int zeros = r.event_items ? 9 : 10;
        for (int i = 0; i < zeros; ++i) {
            face_spec s = coefficient_face(0.8f);
            // The face count has to stay that of the interruption, since going back from two
            // records to one would be another change and restart the calibration again.
            s.records = r.interruption.records;
            EXPECT_TRUE(all_zero(run(feature, s))) << r.what << " frame " << i;
        }
        face_spec s = coefficient_face(0.8f);
        s.records = r.interruption.records;
        // The ten calibration frames had the mouth open at 0.8 as well, so for a head-model face
        // value 11 must not be cancelled by a calibration done with an open mouth.
        EXPECT_GT(run(feature, s)[11], 0.5f) << r.what;
    }
}

TEST(action_units, engine_faces_keep_their_limits)
{
    // The head turned all along (the angles are smoothed slowly).
    actionunits feature;
    face_spec s = engine_face(0.0f);
    s.angles = {0.0f, -0.3f, 0.0f};
    for (int i = 0; i < 10; ++i) {
        static_cast<void>(run(feature, s));
    }
    // A wide mouth: value 11 above 1, value 12 under value 11 / 1.5,
    // rotation slots by the angles' signs (angle 0 of 0 counts as not
    // positive and puts 0 into its slots), all else in 0..1.
    s.vertices = engine_face(1000.0f).vertices;
    s.latents[6 + 11] = 4.0f; // L[11] = 2
    s.latents[6 + 12] = 4.0f; // L[12] = 2: value 12 wants more than value 11
    const std::vector<float> v = run(feature, s);
    ASSERT_EQ(v.size(), action_unit_count);
    EXPECT_GT(v[11], 1.0f);
    EXPECT_LE(v[11], 1.5f);
    EXPECT_LE(v[12], v[11] / 1.5f);
    // An angle enters as the sine of its size over the sine of 50 degrees: for 0.3 radians 0.2955
    // / 0.7660, about 0.386.
    const float r1 = std::sin(0.3f) / std::sin(50.0f * std::numbers::pi_v<float> / 180.0f);
    for (std::size_t k = 43; k < action_unit_count; ++k) {
        const bool picked = k == 44 || k == 49;
        EXPECT_FLOAT_EQ(v[k], picked ? r1 : 0.0f) << "slot " << k;
    }
    for (std::size_t k = 0; k < action_unit_count; ++k) {
        if (k != 11) {
            EXPECT_GE(v[k], 0.0f) << k;
            EXPECT_LE(v[k], 1.0f) << k;
        }
    }
}

TEST(action_units, engine_values_hold_through_small_changes_and_converge_by_halves)
{
    actionunits feature;
    face_spec s = engine_face(0.0f);
    for (int i = 0; i < 10; ++i) {
        static_cast<void>(run(feature, s));
    }
    static_cast<void>(run(feature, s)); // smoothing starts from here: L[20] = 0
    s.latents[6 + 20] = 0.8f; // L[20] = 0.4
    // The value moves half of the way to its target per frame: from 0 towards 0.4 gives 0.2.
    const float first = run(feature, s)[20];
    EXPECT_FLOAT_EQ(first, 0.2f);
    s.latents[6 + 20] = 0.81f; // a change of 0.005: too small to count
    // Had 0.405 become the new target, this would be 0.3025; the target stays 0.4, so the steps
    // are 0.3 and then 0.35.
    EXPECT_FLOAT_EQ(run(feature, s)[20], 0.3f);
    EXPECT_FLOAT_EQ(run(feature, s)[20], 0.35f);
}

TEST(action_units, head_model_eyes_close_one_by_one_and_latch)
{
    actionunits feature;
    for (int i = 0; i < 10; ++i) {
        static_cast<void>(run(feature, coefficient_face(0.0f)));
    }
    // Closing the first eye's gap fully moves value 37 halfway at once.
    std::vector<float> v = run(feature, coefficient_face(0.0f, 2.1f));
    EXPECT_FLOAT_EQ(v[37], 0.5f);
    EXPECT_FLOAT_EQ(v[38], 0.0f);
    v = run(feature, coefficient_face(0.0f, 2.1f));
    EXPECT_FLOAT_EQ(v[37], 0.75f);
}

TEST(action_units, faces_that_cannot_be_measured)
{
    actionunits feature;
    // Without a face record no event is added at all, unlike an absent face, whose event exists
    // with no items.
    frame_data no_records = face_frame({.records = 0});
    feature.process_impl(no_records);
    EXPECT_EQ(no_records.find_event<action_units_data>(), nullptr);

    face_spec short_engine = engine_face(0.0f);
    short_engine.latents.resize(48);
    frame_data a = face_frame(short_engine);
    EXPECT_LOCATED_THROW(feature.process_impl(a), std::invalid_argument, source,
        "An engine face needs 49 latents and 9894 vertex values for its action units, not 48 and 9894");
    face_spec short_mesh = engine_face(0.0f);
    short_mesh.vertices.resize(3 * 3297);
    frame_data b = face_frame(short_mesh);
    EXPECT_LOCATED_THROW(feature.process_impl(b), std::invalid_argument, source,
        "An engine face needs 49 latents and 9894 vertex values for its action units, not 49 and 9891");
    face_spec short_coefficients = coefficient_face(0.0f);
    short_coefficients.latents.resize(35);
    frame_data c = face_frame(short_coefficients);
    EXPECT_LOCATED_THROW(feature.process_impl(c), std::invalid_argument, source,
        "A head-model face needs 36 latents for its action units, not 35");

    frame_data no_result;
    EXPECT_THROW(feature.process_impl(no_result), std::runtime_error);
}

// Unlike an absent face, a non-finite one must not restart the calibration: the frame gets an
// event with no items and the feature goes on as if that frame had not come.
TEST(action_units, a_face_that_is_not_finite_gives_no_values_and_leaves_the_state_as_it_was)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct spoil {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing; they may still
        // read nan and inf, which are constexpr.
        void (*apply)(face_spec&);
        bool engine_only; // head-model faces do not read the mesh
    };
    const spoil spoils[] = {
        {"a latent NaN", [](face_spec& s) { s.latents[6 + 9] = nan; }, false},
        {"a rotation latent NaN", [](face_spec& s) { s.latents[1] = nan; }, false},
        {"a latent infinite", [](face_spec& s) { s.latents[6 + 20] = -inf; }, false},
        {"a lip vertex NaN", [](face_spec& s) { s.vertices[3 * 1416 + 1] = nan; }, true},
        {"a pair vertex infinite", [](face_spec& s) { s.vertices[3 * 3297] = inf; }, true},
        {"a head angle NaN", [](face_spec& s) { s.angles[1] = nan; }, false},
    };
    struct kind {
        const char* what;
        face_spec calm;
        face_spec moving;
        float most; // the largest value 11 may take
    };
    const kind kinds[] = {
        {"head-model face", coefficient_face(0.0f), coefficient_face(0.7f, 1.5f), 1.0f},
        {"engine face", engine_face(0.0f), engine_face(3.0f), 1.5f},
    };
    // isfinite must be tested apart, as a NaN compares false with both limits and would pass them.
    // The final size check turns away an empty vector.
    const auto in_range = [](const std::vector<float>& v, float most) {
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (!std::isfinite(v[k]) || v[k] < 0.0f || v[k] > (k == 11 ? most : 1.0f)) {
                return false;
            }
        }
        return v.size() == action_unit_count;
    };
    for (const kind& k : kinds) {
        for (const spoil& sp : spoils) {
            // A head-model face with a spoilt mesh would still be measured, and the empty-items
            // check below would fail.
            if (sp.engine_only && k.calm.kind != 0) {
                continue;
            }
            // A twin that never sees the spoilt frames: after each spoilt
            // frame both give the same values, so the state is as it was.
            actionunits fed;
            actionunits twin;
            face_spec bad = k.moving;
            sp.apply(bad);
            for (int i = 0; i < 24; ++i) {
                const face_spec& good = i % 3 == 0 ? k.calm : k.moving;
                // Spoilt frames come during the calibration and after it.
                if (i == 4 || i == 12 || i == 13 || i == 20) {
                    frame_data frame = face_frame(bad);
                    // Just fed sees this frame. Were it counted at i = 4, fed would have its ten
                    // calibration frames at i = 8, one good frame before twin.
                    fed.process_impl(frame);
                    EXPECT_TRUE(frame.get_event<action_units_data>().items.empty()) << k.what << ", " << sp.what;
                }
                const std::vector<float> values = run(fed, good);
                EXPECT_EQ(values, run(twin, good)) << k.what << ", " << sp.what << " frame " << i;
                EXPECT_TRUE(in_range(values, k.most)) << k.what << ", " << sp.what << " frame " << i;
            }
        }
    }
}

TEST(action_units, huge_finite_inputs_still_give_values_in_range)
{
    actionunits feature;
    face_spec s = coefficient_face(0.0f);
    for (float& v : s.latents) {
        // 3e38 is finite, just below the float limit of about 3.4e38, so it does not count as a
        // non-finite face, yet doubling it overflows to infinity. The results must still be
        // finite.
        v = 3e38f;
    }
    face_spec e = engine_face(0.0f);
    for (float& v : e.latents) {
        v = -3e38f;
    }
    for (int i = 0; i < 14; ++i) {
        for (const std::vector<float>& v : {run(feature, s), run(feature, e)}) {
            ASSERT_EQ(v.size(), action_unit_count);
            for (std::size_t k = 0; k < v.size(); ++k) {
                EXPECT_TRUE(std::isfinite(v[k]) && v[k] >= 0.0f && v[k] <= (k == 11 ? 1.5f : 1.0f))
                    << k << ": " << v[k];
            }
        }
    }
}

TEST(action_units, two_features_calibrate_apart)
{
    actionunits first;
    actionunits second;
    for (int i = 0; i < 10; ++i) {
        static_cast<void>(run(first, coefficient_face(0.0f)));
    }
    EXPECT_GT(run(first, coefficient_face(0.8f))[11], 0.5f);
    EXPECT_TRUE(all_zero(run(second, coefficient_face(0.8f))));
}

TEST(action_units, head_angles_follow_at_once_after_a_reset_then_smoothly)
{
    head_angle_filter filter;
    // The first call has no earlier angles to smooth from and returns its input exactly, even with
    // the flag false.
    EXPECT_EQ(filter.apply({0.1f, 0.2f, 0.3f}, false), (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    // Still head: alpha = 1 / (1 + 1 / 0.01), about 0.0099.
    const std::array<float, 3> moved = filter.apply({0.2f, 0.2f, 0.3f}, false);
    EXPECT_NEAR(moved[0], 0.1f + 0.1f / 101.0f, 1e-6f);
    EXPECT_FLOAT_EQ(moved[1], 0.2f);
    // With the flag true the smoothed state is dropped, so a large jump comes through whole.
    EXPECT_EQ(filter.apply({0.5f, 0.5f, 0.5f}, true), (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
}

} // namespace
} // namespace zyk::features
