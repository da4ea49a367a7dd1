// The eyes of the first face and what is measured from them: light
// direction, ruler and sight direction.

#include "face_measures.hpp"
#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/eyes/eyes.hpp>
#include <zyk/recognizer/internal/features/eyes/face_planes.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace zyk::features {
namespace {

using test::add_face;
using test::add_luma;
using test::set_landmark;

// Source path, without extension, that the located exception is expected to name.
const std::string eyes_path = "libs/recognizer/zyk/recognizer/internal/features/eyes/eyes";

// Both eyes as hexagons round (100, 200) and (100, 260) of the given radius.
void place_eyes(face_data& face, float radius, float first_y = 200.0f, float second_y = 260.0f)
{
    // Points 36 to 41 form the first eye and 42 to 47 the second, one point every 60 degrees. Both
    // run the same way round, and the offsets of six such points cancel out, so the mean of each
    // outline is its given centre.
    for (std::size_t i = 0; i < 6; ++i) {
        const float a = static_cast<float>(i) * 3.14159265f / 3.0f;
        set_landmark(face, 36 + i, {100.0f + radius * std::cos(a), first_y + radius * std::sin(a)});
        set_landmark(face, 42 + i, {100.0f + radius * std::cos(a), second_y + radius * std::sin(a)});
    }
}

TEST(eyes, the_event_pairs_the_outline_points_and_holds_centres_middle_and_difference)
{
    frame_data frame;
    face_data& face = add_face(frame, 68).faces[0];
    for (std::size_t i = 36; i < 48; ++i) {
        // Point i lies at (i, 2i), so an x read back from the event tells which landmark went into
        // that slot.
        set_landmark(face, i, {static_cast<float>(i), static_cast<float>(i) * 2.0f});
    }
    eyes{}.process_impl(frame);
    const auto& e = frame.get_event<eye_position>();
    // The second eye is paired in mirrored order: 36 goes with 45, the far end of the other eye,
    // and not with 42. Code that pairs by equal offset would fail here.
    const std::size_t pairs[6][2] = {{36, 45}, {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46}};
    for (std::size_t p = 0; p < 6; ++p) {
        // Even slots hold the first eye's points and odd slots the second's.
        EXPECT_EQ(e.points[2 * p].x, static_cast<float>(pairs[p][0]));
        EXPECT_EQ(e.points[2 * p + 1].x, static_cast<float>(pairs[p][1]));
    }
    // The mean of 36 to 41 is 38.5 and of 42 to 47 is 44.5; y is twice that. The middle is halfway
    // between the centres, and the difference is first minus second, hence negative.
    EXPECT_EQ(e.first_center, (point2d{38.5f, 77.0f}));
    EXPECT_EQ(e.second_center, (point2d{44.5f, 89.0f}));
    EXPECT_EQ(e.middle, (point2d{41.5f, 83.0f}));
    EXPECT_EQ(e.difference, (point2d{-6.0f, -12.0f}));
}

TEST(eyes, no_landmarks_or_no_face_records_give_no_event_and_short_lists_are_refused)
{
    // An empty landmark list counts as nothing to measure and passes quietly, while a list that is
    // merely too short throws.
    frame_data no_landmarks;
    add_face(no_landmarks, 0);
    eyes{}.process_impl(no_landmarks);
    EXPECT_EQ(no_landmarks.find_event<eye_position>(), nullptr);

    frame_data no_records;
    add_face(no_records, 68).faces.clear();
    eyes{}.process_impl(no_records);
    EXPECT_EQ(no_records.find_event<eye_position>(), nullptr);

    frame_data short_list;
    // One point short: the highest index the eyes read is 47, which takes 48 points.
    add_face(short_list, 47);
    EXPECT_LOCATED_THROW(eyes{}.process_impl(short_list), std::invalid_argument, eyes_path,
        "The eyes need 48 landmark points, the face has 47");
}

TEST(eyes, a_result_without_face_records_gives_no_light_ruler_or_gaze)
{
    // The frame gets a picture, a plane and an eye event, so that the empty face list is the one
    // thing left to stop the three features.
    frame_data frame = test::frame_of(test::painted_image(
        4, 4, interfaces::pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{}; }));
    add_face(frame, 86).faces.clear();
    add_luma(frame, 128);
    // Added by hand, because the eyes feature gives no event for an empty face list.
    frame.add_event(allocate_unique<eye_position>());
    light_direction{}.process_impl(frame);
    ruler{}.process_impl(frame);
    sight_direction{}.process_impl(frame);
    EXPECT_EQ(frame.find_event<light_direction_event>(), nullptr);
    EXPECT_EQ(frame.find_event<ruler_event>(), nullptr);
    EXPECT_EQ(frame.find_event<sight_direction_event>(), nullptr);
}

TEST(light_direction, the_brighter_pair_decides_and_faces_without_points_82_to_85_give_no_event)
{
    struct light_case {
        std::uint8_t y82, y83, y84, y85;
        bool expected;
    };
    // The answer is true when the values at 82 and 83 add up to more than those at 84 and 85. In
    // the last row 90 + 11 = 101 beats 100 although 83 is the darkest point; a tie gives false.
    const light_case cases[] = {
        {10, 10, 50, 50, false}, // darker 82/83
        {40, 60, 60, 40, false}, // equal sums
        {90, 11, 50, 50, true},
    };
    for (const auto& c : cases) {
        frame_data frame;
        face_data& face = add_face(frame, 86).faces[0];
        auto& plane = add_luma(frame, 128);
        // An x of 120.5 lies between two pixels, so the feature has to settle on the same pixel as
        // luma_index. Reading the background of 128 for both points would turn the first case into
        // 256 against 100 and make it true.
        const point2d at[4] = {{120.5f, 200.0f}, {120.5f, 260.0f}, {300.0f, 201.0f}, {300.0f, 261.0f}};
        const std::uint8_t values[4] = {c.y82, c.y83, c.y84, c.y85};
        for (std::size_t i = 0; i < 4; ++i) {
            set_landmark(face, 82 + i, at[i]);
            plane.bytes[test::luma_index(at[i])] = values[i];
        }
        light_direction{}.process_impl(frame);
        EXPECT_EQ(frame.get_event<light_direction_event>().value, c.expected) << int{c.y82};
    }

    // The head-model pipelines' 68 points stop short of 82.
    frame_data short_face;
    // The plane is there, so the missing event is due to the landmark count alone.
    add_face(short_face, 68);
    add_luma(short_face, 128);
    light_direction{}.process_impl(short_face);
    EXPECT_EQ(short_face.find_event<light_direction_event>(), nullptr);
}

TEST(ruler, distance_from_eye_spacing_picture_size_and_field_of_view)
{
    struct ruler_case {
        const char* what;
        std::uint32_t width, height;
        std::optional<float> fov;
        std::int32_t kind;
        float turn;
        float expected;
    };
    // Tangent of half the default field of view. The expected value is cos(turn) x size x 0.5 x
    // 6.5 / (tangent x eye distance), where size is the picture's longer side for kind 1 and 640
    // for kind 0.
    const double t30 = std::tan(30.0 * 3.14159265358979 / 180.0);
    // With a field of view of 90 degrees the tangent of the half angle is 1, so 640 x 0.5 x 6.5 /
    // 65 gives 32. The turn is in radians: cos(1) is about 0.54, which brings 55.4 down to about
    // 30.
    const ruler_case cases[] = {
        {"the 60 degree default", 480, 640, std::nullopt, 1, 0.0f, static_cast<float>(640 * 0.5 * 6.5 / (t30 * 65))},
        {"a 1280 x 720 picture, kind 1", 1280, 720, std::nullopt, 1, 0.0f,
            static_cast<float>(1280 * 0.5 * 6.5 / (t30 * 65))},
        {"kind 0 takes 640", 1280, 720, std::nullopt, 0, 0.0f, static_cast<float>(640 * 0.5 * 6.5 / (t30 * 65))},
        {"the picture's field of view", 480, 640, 90.0f, 1, 0.0f, static_cast<float>(640 * 0.5 * 6.5 / 65)},
        {"a turned head", 480, 640, std::nullopt, 1, 1.0f,
            static_cast<float>(std::cos(1.0) * 640 * 0.5 * 6.5 / (t30 * 65))},
    };
    for (const auto& c : cases) {
        frame_data frame = test::frame_of(test::painted_image(c.width, c.height, interfaces::pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return test::rgb_colour{}; },
            image_format(c.width, c.height, camera_orientation::deg_0, false, 0, c.fov)));
        face_data& face = add_face(frame, 68).faces[0];
        face.model_kind = static_cast<face_model_kind>(c.kind);
        face.camera_pos.rotation_y = c.turn;
        // The eye event is written by hand so that the distance is known exactly; the landmarks
        // play no part in the expected value.
        auto e = allocate_unique<eye_position>();
        // Both components are non-zero, so the length has to come from the two together: 39² + 52²
        // = 65².
        e->difference = {39.0f, 52.0f}; // 65 long
        frame.add_event(std::move(e));
        ruler{}.process_impl(frame);
        EXPECT_NEAR(frame.get_event<ruler_event>().value, c.expected, 1e-3) << c.what;
    }
    // Pins the formula used for the expectations to a plain number, so that a slip in the table's
    // own arithmetic shows up.
    EXPECT_NEAR(640 * 0.5 * 6.5 / (t30 * 65), 55.4, 0.05);

    // Without a present face nothing is measured.
    frame_data absent = test::frame_of(test::painted_image(
        4, 4, interfaces::pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{}; }));
    add_face(absent, 68, false);
    ruler{}.process_impl(absent);
    EXPECT_EQ(absent.find_event<ruler_event>(), nullptr);
}

point3d unit(double x, double y, double z)
{
    // The vector must not be zero, since its length is the divisor. The division is done in double
    // and narrowed afterwards.
    const double n = std::sqrt(x * x + y * y + z * z);
    return {static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n)};
}

void expect_near(const point3d& a, const point3d& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
}

// A frame whose eyes have the given radius, the head turned by `model_view`.
frame_data gaze_frame(float radius, const std::array<float, 16>& model_view, std::uint8_t luma = 128,
    float first_y = 200.0f, float second_y = 260.0f)
{
    frame_data frame;
    face_data& face = add_face(frame, 68).faces[0];
    face.camera_pos.model_view = model_view;
    // The outlines must be in place before the eyes feature runs, because its event is computed
    // from them. The frame then holds what sight_direction reads: face, plane and eye event.
    place_eyes(face, radius, first_y, second_y);
    add_luma(frame, luma);
    eyes{}.process_impl(frame);
    return frame;
}

constexpr std::array<float, 16> identity_view{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Column-major: z turns into x, x into -z.
constexpr std::array<float, 16> quarter_turn{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};

TEST(sight_direction, small_eyes_look_straight_ahead_turned_with_the_head)
{
    // Straight ahead is (0, 0.3, 1) before normalising, slightly along y. The quarter turn carries
    // the z part into x and leaves y alone, which gives (1, 0.3, 0).
    for (const auto& [model_view, expected] : {std::pair{identity_view, unit(0, 0.3, 1)}, {quarter_turn, unit(1, 0.3, 0)}}) {
        // A new object for each view, otherwise the history of the first view would pull the
        // second.
        sight_direction sight(1);
        frame_data frame = gaze_frame(5.0f, model_view);
        // A radius of 5 gives an eye size of about 6.8. Up to 10 the pupils are not searched for
        // and stay at the eye centres.
        EXPECT_LE(sight_direction::eye_size(frame.get_event<eye_position>()), 10.0f);
        sight.process_impl(frame);
        expect_near(frame.get_event<sight_direction_event>().value, expected);
    }
}

TEST(sight_direction, the_pupils_follow_the_dark_spots_and_the_seed_repeats_the_gaze)
{
    const auto run = [](std::uint32_t seed) {
        sight_direction sight(seed);
        frame_data frame = gaze_frame(20.0f, identity_view, 200);
        // A radius of 20 gives an eye size of about 27, so the plane is searched.
        EXPECT_GT(sight_direction::eye_size(frame.get_event<eye_position>()), 10.0f);
        // Dark to the larger x of both eye centres.
        auto& plane = frame.get_event<ftk_y_plane>();
        // The block spans x 104 to 111 and y 190 to 269. It therefore lies beside both centres,
        // (100, 200) and (100, 260), and inside both outlines.
        for (float x = 104.0f; x < 112.0f; x += 1.0f) {
            for (float y = 190.0f; y < 270.0f; y += 1.0f) {
                plane.bytes[test::luma_index({x, y})] = 10;
            }
        }
        sight.process_impl(frame);
        return frame.get_event<sight_direction_event>().value;
    };
    // Pupils left at the centres would give an x of 0, so a clearly positive x shows that they
    // moved to the dark side.
    const point3d gaze = run(7);
    EXPECT_GT(gaze.x, 0.05f);
    // Compared exactly: each run has its own object with an empty history, so the random samples
    // depend on the seed alone.
    EXPECT_EQ(run(7), gaze);
}

TEST(sight_direction, a_head_model_face_is_searched_by_its_eye_size_in_the_engine_frame)
{
    struct row {
        const char* what;
        std::uint32_t width;
        std::uint32_t height;
        float radius; // of the eye hexagons: an eye size of 1.37 radii
        bool searched;
    };
    // Each row would come out the other way round if the limit of 10 were applied to the size in
    // picture pixels: 6.8 would not be searched and 13.7 would.
    const row rows[] = {
        // 240 x 320 lies in the engine frame at twice its size: eyes of 6.8
        // pixels become 13.7.
        {"small picture", 240, 320, 5.0f, true},
        // 960 x 1280 at half its size: eyes of 13.7 pixels become 6.8.
        {"large picture", 960, 1280, 10.0f, false},
    };
    for (const row& r : rows) {
        frame_data frame = test::frame_of(test::painted_image(r.width, r.height, interfaces::pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return test::rgb_colour{200, 200, 200}; }));
        ftk_recognition_result& result = add_face(frame, 68);
        // Ties the landmarks to this picture's own pixels. The mapping below needs that to find
        // where they lie in the plane.
        place_result(result, frame.get_event<full_image_t>(), coordinate_frame::landmark);
        face_data& face = result.faces[0];
        face.model_kind = face_model_kind::head_model;
        face.camera_pos.model_view = identity_view;
        place_eyes(face, r.radius);
        // A dark spot beside the first eye's centre, in the engine frame.
        auto& plane = add_luma(frame, 200);
        const engine_frame_mapping to_engine(frame, result);
        // One pixel off the eye centre (100, 200) in x and y. In the small picture that is two
        // plane pixels, so the spot, which reaches one pixel to each side in x, leaves the centre
        // itself light.
        const point2d spot = to_engine({101.0f, 201.0f});
        for (float dx = -1.0f; dx <= 1.0f; dx += 1.0f) {
            for (float dy = -2.0f; dy <= 2.0f; dy += 1.0f) {
                plane.bytes[test::luma_index({spot.x + dx, spot.y + dy})] = 10;
            }
        }
        eyes{}.process_impl(frame);
        const auto& e = frame.get_event<eye_position>();
        // The event keeps picture coordinates, so the sizes here are still 6.8 and 13.7. The check
        // makes sure that the eyes were really found in both rows.
        ASSERT_GT(sight_direction::eye_size(e), 6.0f) << r.what;

        sight_direction sight(2);
        sight.process_impl(frame);
        const std::array<point2d, 2> centres{e.first_center, e.second_center};
        // When there is no search the pupils are exactly the eye centres, so any difference means
        // that the search ran.
        EXPECT_EQ(sight.pupils() != centres, r.searched) << r.what;
        if (r.searched) {
            // The pupils are given back in picture pixels. The eye centre is itself 1.41 from the
            // spot and would pass this limit, so it takes the check above to show that the pupil
            // moved.
            EXPECT_LT(std::hypot(sight.pupils()[0].x - 101.0f, sight.pupils()[0].y - 201.0f), 1.5f) << r.what;
        }
    }
}

TEST(sight_direction, samples_off_the_plane_are_not_taken_for_the_pupil)
{
    // The eyes lie at the plane's edge (x near 0 is row 479): half the
    // samples fall off it. On an even plane no sample is darker than the
    // centre, so the gaze stays straight ahead.
    sight_direction sight(3);
    frame_data frame;
    face_data& face = add_face(frame, 68).faces[0];
    face.camera_pos.model_view = identity_view;
    for (std::size_t i = 0; i < 6; ++i) {
        const float a = static_cast<float>(i) * 3.14159265f / 3.0f;
        // The hexagon reaches from x = -19.5 to 20.5. Its radius of 20 keeps the eye size above
        // 10, so the search does run.
        set_landmark(face, 36 + i, {0.5f + 20.0f * std::cos(a), 200.0f + 20.0f * std::sin(a)});
        set_landmark(face, 42 + i, {0.5f + 20.0f * std::cos(a), 260.0f + 20.0f * std::sin(a)});
    }
    // If a sample off the plane were read as 0, it would be darker than the even 100 and draw the
    // pupil towards the edge.
    add_luma(frame, 100);
    eyes{}.process_impl(frame);
    sight.process_impl(frame);
    expect_near(frame.get_event<sight_direction_event>().value, unit(0, 0.3, 1));
}

TEST(sight_direction, the_history_pulls_towards_the_last_frames_until_reset)
{
    // The history starts at zeros and each call updates it. The newest value weighs 2 out of 5 and
    // each earlier one 1: first 2 / 5 = 0.4, then (2 + 1) / 5 = 0.6.
    sight_direction::history3 history{};
    const auto first = sight_direction::push_average(history, {1.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(first[0], 0.4); // the newest counts twice
    const auto second = sight_direction::push_average(history, {1.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(second[0], 0.6);

    // Through the feature: after a turned frame, a straight one is pulled
    // towards the turn; after reset it is not.
    sight_direction sight(1);
    frame_data turned = gaze_frame(5.0f, quarter_turn);
    sight.process_impl(turned);
    frame_data straight = gaze_frame(5.0f, identity_view);
    sight.process_impl(straight);
    // With those weights 2 x (0, 0.3, 1) + (1, 0.3, 0) has an x of about 0.41 once normalised;
    // without the turned frame it would be 0.
    EXPECT_GT(straight.get_event<sight_direction_event>().value.x, 0.1f);
    // The same object goes on, so nothing but this call can have removed the pull of the turned
    // frame.
    sight.clean();
    frame_data again = gaze_frame(5.0f, identity_view);
    sight.process_impl(again);
    // The empty history's zeros shorten the average but do not turn it, so the first gaze after
    // normalising is straight ahead again.
    expect_near(again.get_event<sight_direction_event>().value, unit(0, 0.3, 1));
}

} // namespace
} // namespace zyk::features
