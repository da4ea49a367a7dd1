/*
 * Checks the life of a tracked shape outside the forests: starting it on a square, applying a
 * model stage, merging its hypotheses, smoothing its parameters, forecasting its motion and
 * deriving a face box from its landmarks. The smoothing, box, motion and spread tests use
 * hand-made shapes without model files; CascadeShapeTest loads a small synthetic classifier for
 * those that need a head model. Smoothing, motion records and the face box carry state from one
 * call to the next, so these tests call them repeatedly and in frame order.
 */
#include <zyk/ftk_engine/cascador.hpp>
#include <zyk/ftk_engine/shape_model.hpp>

#include "synthetic_models.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace lbf;

// A new shape has its reset flags set, so the first pass has no history to blend with: it copies
// the 60 values, those past the 49 filtered ones included, and clears the flags.
TEST(ShapeSmoothing, FirstPassCopiesTheParameters)
{
    ShapeModel shape(60, 86);
    for (std::size_t i = 0; i < shape.params.size(); ++i) {
        shape.params[i] = 0.5F * static_cast<float>(i) - 3.0F;
    }
    shape.Smooth();
    EXPECT_EQ(shape.stable_params, shape.params);
    EXPECT_FALSE(shape.stage1.reset || shape.stage2.reset || shape.stage3.reset);
}

// The three stages run in series, so their gains multiply. Values 0 to 18 share one set of
// constants and 19 to 48 another, hence the cases on both sides of the border. A step of 1 moves
// value 0 by about 0.0000092 and value 19 by about 0.000028, which is why the tolerance is as
// small as 1e-9.
TEST(ShapeSmoothing, AValueThatStoodStillFollowsSlowlyAndAMovingOneQuickly)
{
    // One step of 1 after rest, through the three stages: gains c / (1 + c).
    const auto gain = [](float c) { return c / (1 + c); };
    struct Case {
        std::size_t value;
        float expected;
    };
    const std::vector<Case> cases{
        {0, gain(0.01F) * gain(0.02F) * gain(0.05F)},
        {18, gain(0.01F) * gain(0.02F) * gain(0.05F)},
        {19, gain(0.05F) * gain(0.025F) * gain(0.025F)},
        {48, gain(0.05F) * gain(0.025F) * gain(0.025F)},
    };
    for (const auto& c : cases) {
        ShapeModel shape(49, 0);
        shape.Smooth();
        shape.params[c.value] = 1.0F;
        shape.Smooth();
        EXPECT_NEAR(shape.stable_params[c.value], c.expected, 1e-9) << c.value;
    }

    // A value that keeps moving is followed ever more closely.
    ShapeModel moving(49, 0);
    // The value ends at 39 x 0.05 = 1.95. With the gains at rest the estimate would hardly have
    // left 0, so a lag below one frame requires gains that grow with the speed.
    for (int frame = 0; frame < 40; ++frame) {
        moving.params[4] = 0.05F * static_cast<float>(frame);
        moving.Smooth();
    }
    EXPECT_LT(moving.params[4] - moving.stable_params[4], 0.05F) << "less than one frame behind";
}

TEST(ShapeSmoothing, ShortAndLongParameterVectors)
{
    ShapeModel short_shape(20, 0);
    short_shape.Smooth();
    // Index 19 is the last of this short vector, so the filter has to stop at the vector's end and
    // not at 49.
    short_shape.params[19] = 2.0F;
    short_shape.Smooth();
    EXPECT_GT(short_shape.stable_params[19], 0.0F);
    EXPECT_LT(short_shape.stable_params[19], 0.01F);

    // Values past the 49 the filter follows keep their estimate.
    ShapeModel long_shape(55, 0);
    long_shape.Smooth();
    long_shape.params[54] = 3.0F;
    long_shape.params[48] = 3.0F;
    long_shape.Smooth();
    EXPECT_EQ(long_shape.stable_params[54], 3.0F);
    EXPECT_LT(long_shape.stable_params[48], 0.01F);
}

TEST(ShapeFaceBox, SquareAroundTheEyeCorners)
{
    // Eye corners A, B, C, D of each landmark layout.
    struct Case {
        std::size_t points;
        std::array<std::size_t, 4> corners;
    };
    for (const auto& c : std::vector<Case>{{68, {36, 39, 42, 45}},
                                           {86, {36, 39, 42, 45}},
                                           {21, {0, 3, 6, 9}},
                                           {52, {22, 25, 28, 31}},
                                           {64, {34, 37, 40, 43}}}) {
        // Points other than the four corners sit at 500, so a wrong corner index for a layout
        // would throw the box far off.
        std::vector<float> landmarks(2 * c.points, 500.0F);
        const std::array<std::array<float, 2>, 4> eyes{{{100, 200}, {130, 204}, {170, 204}, {220, 196}}};
        for (std::size_t i = 0; i < 4; ++i) {
            landmarks[2 * c.corners[i]] = eyes[i][0];
            landmarks[2 * c.corners[i] + 1] = eyes[i][1];
        }
        // A zeroed box means there is no previous square to stay close to.
        std::array<int, 4> box{};
        face_box_from_landmarks(landmarks, box);
        // side 4/3 * |AD| = 4/3 * sqrt(120^2 + 4^2), centre (160, 201)
        const float side = 4.0F / 3.0F * std::sqrt(120.0F * 120.0F + 16.0F);
        // The side is 160.09, cut to 160. The centre's x lies midway between A and D, while its y
        // equals the mean of the four corners, (200 + 204 + 204 + 196) / 4 = 201. That puts the
        // box at (79, 120).
        EXPECT_EQ(box[2], static_cast<int>(side)) << c.points;
        EXPECT_EQ(box[3], box[2]);
        EXPECT_EQ(box[0], static_cast<int>(std::floor(160.0F - side / 2))) << c.points;
        EXPECT_EQ(box[1], static_cast<int>(std::floor(201.0F - side / 2))) << c.points;
    }

    std::array<int, 4> box{1, 2, 3, 4};
    face_box_from_landmarks({}, box);
    EXPECT_EQ(box, (std::array<int, 4>{0, 0, 0, 0}));
}

// The box argument is read as the previous square and then overwritten, so each call gets its own
// copy of `fresh`. At rest |AD| is 120, the side 4/3 x 120 = 160 and the centre (160, 200), which
// gives {80, 120, 160, 160}; two pixels of motion move the corner to 82.
TEST(ShapeFaceBox, APreviousSquareCloseByIsKept)
{
    std::vector<float> landmarks(2 * 68, 0.0F);
    const auto place = [&](float dx) {
        landmarks[72] = 100 + dx; // A
        landmarks[73] = 200;
        landmarks[78] = 130 + dx; // B
        landmarks[79] = 200;
        landmarks[84] = 170 + dx; // C
        landmarks[85] = 200;
        landmarks[90] = 220 + dx; // D
        landmarks[91] = 200;
    };
    place(0);
    std::array<int, 4> fresh{};
    face_box_from_landmarks(landmarks, fresh);
    EXPECT_EQ(fresh, (std::array<int, 4>{80, 120, 160, 160}));

    // Moved by one pixel: side and centre stay.
    place(1.0F);
    auto kept = fresh;
    face_box_from_landmarks(landmarks, kept);
    EXPECT_EQ(kept, fresh);

    // Moved by two pixels: a new centre, the same side.
    place(2.0F);
    auto moved = fresh;
    face_box_from_landmarks(landmarks, moved);
    EXPECT_EQ(moved, (std::array<int, 4>{82, 120, 160, 160}));
}

namespace {

// An unturned pose: params[0] is the real part of the rotation quaternion, 4 and 5 hold the
// position and 6 the scale.
ShapeModel posed(float tx, float ty)
{
    ShapeModel shape(49, 86);
    shape.params[0] = 1.0F;
    shape.params[4] = tx;
    shape.params[5] = ty;
    shape.params[6] = 1.0F;
    return shape;
}

} // namespace

TEST(ShapeMotion, AStillFaceGetsNoForecast)
{
    LbfCascador cascade(1);
    std::vector<ShapeModel> shapes{posed(0.2F, -0.1F)};
    for (int frame = 0; frame < 10; ++frame) {
        cascade.ExtrapolateMotion(shapes, 1);
        EXPECT_EQ(shapes[0].params[4], 0.2F);
        EXPECT_EQ(shapes[0].params[5], -0.1F);
    }
    ASSERT_EQ(cascade.motion().size(), 1U);
    EXPECT_TRUE(cascade.motion()[0].current.valid);
}

TEST(ShapeMotion, AFaceMovingSteadilyIsForecastOneStepAhead)
{
    LbfCascador cascade(1);
    std::vector<ShapeModel> shapes{posed(0.0F, 0.3F)};
    const float v = 0.01F;
    int forecasts = 0;
    for (int frame = 0; frame < 30; ++frame) {
        const float estimate = 0.1F + v * static_cast<float>(frame);
        // Written anew for each frame, because ExtrapolateMotion puts its forecast into the same
        // parameter; otherwise the next forecast would build on the last one.
        shapes[0].params[4] = estimate;
        cascade.ExtrapolateMotion(shapes, 1);
        EXPECT_EQ(shapes[0].params[5], 0.3F) << "ty does not move";
        // Not every frame has to get a forecast, but from frame 12 on a changed value must lie one
        // step of 0.01 ahead. Counting them keeps the test from passing when none is made.
        if (frame >= 12 && shapes[0].params[4] != estimate) {
            EXPECT_NEAR(shapes[0].params[4], estimate + v, 1e-4) << frame;
            ++forecasts;
        }
    }
    EXPECT_GT(forecasts, 5);
}

TEST(ShapeMotion, RecordsFollowTheNumberOfFaces)
{
    LbfCascador cascade(1);
    std::vector<ShapeModel> shapes{posed(0.1F, 0.1F), posed(0.4F, 0.2F)};
    // The count argument decides how many records are kept, not the size of the vector: two
    // shapes, one record.
    cascade.ExtrapolateMotion(shapes, 1);
    EXPECT_EQ(cascade.motion().size(), 1U);
    shapes[0].params[4] = 0.15F;
    cascade.ExtrapolateMotion(shapes, 2);
    // Rebuilt from the poses: no forecast on the frame of the change.
    ASSERT_EQ(cascade.motion().size(), 2U);
    EXPECT_EQ(shapes[0].params[4], 0.15F);
    EXPECT_EQ(cascade.motion()[1].previous.tx, 0.4F);
    EXPECT_EQ(cascade.motion_smoothing()[1].s2.qw, 1.0F);
    cascade.ClearMotion(0);
    EXPECT_TRUE(cascade.motion().empty());
    EXPECT_TRUE(cascade.motion_smoothing().empty());
}

namespace {

// A shape whose 68 first landmarks lie on a wide grid.
ShapeModel spread_shape(float dx = 0, float dy = 0)
{
    ShapeModel shape = posed(0, 0);
    for (std::size_t l = 0; l < 86; ++l) {
        shape.landmarks[2 * l] = 100.0F + 10.0F * static_cast<float>(l % 10) + dx;
        shape.landmarks[2 * l + 1] = 100.0F + 10.0F * static_cast<float>(l / 10) + dy;
    }
    return shape;
}

} // namespace

// Slot 1 stays because its copies differ by at most 2 pixels in x and y, while slot 2 spans 80
// pixels and is lost. Slot 3 has a single hypothesis, so what loses it is its narrow x spread; the
// large y spread does not make up for it.
TEST(ShapeCombination, SpreadAndCollapseTestsLoseFaces)
{
    std::vector<std::vector<ShapeModel>> hypotheses(4);
    // Slot 0: one hypothesis, always past the spread test.
    hypotheses[0] = {spread_shape(50, 50)};
    // Slot 1: nine close hypotheses.
    for (int h = 0; h < 9; ++h) {
        hypotheses[1].push_back(spread_shape(static_cast<float>(h % 3), static_cast<float>(h / 3)));
        hypotheses[1].back().params[20] = static_cast<float>(h);
    }
    // Slot 2: hypotheses far apart.
    for (int h = 0; h < 9; ++h) {
        hypotheses[2].push_back(spread_shape(10.0F * static_cast<float>(h), 0));
    }
    // Slot 3: x deviation 4.9, a large y spread.
    ShapeModel narrow = posed(0, 0);
    for (std::size_t l = 0; l < 86; ++l) {
        narrow.landmarks[2 * l] = 200.0F + (l % 2 == 0 ? -4.9F : 4.9F);
        narrow.landmarks[2 * l + 1] = 10.0F * static_cast<float>(l);
    }
    hypotheses[3] = {narrow};

    std::vector<ShapeModel> tracking(4, posed(0, 0));
    std::vector<ShapeModel> results(4, posed(0, 0));
    // Without a model stage the landmarks are not evaluated again, so slot 1 keeps those of
    // hypothesis 0 although its parameters are averaged: (0 + 1 + ... + 8) / 9 = 4. The lost slots
    // come back in ascending order.
    const auto lost = combine_hypotheses(nullptr, hypotheses, tracking, results);
    EXPECT_EQ(lost, (std::vector<std::size_t>{2, 3}));

    // Slot 1 takes hypothesis 0 whole and the mean of the parameters; the
    // result holds the first smoothing pass, which is the mean itself.
    EXPECT_EQ(tracking[1].landmarks, hypotheses[1][0].landmarks);
    EXPECT_FLOAT_EQ(tracking[1].params[20], 4.0F);
    EXPECT_EQ(results[1].params, tracking[1].params);
    EXPECT_EQ(results[0].params, hypotheses[0][0].params);
}

namespace {

class CascadeShapeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const auto folder = (std::filesystem::temp_directory_path() / ("zyk_ftk_shape_tests_" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(folder);
        files() = lbf::testing::write_small_classifier(folder);
    }
    static void TearDownTestSuite()
    {
        // The folder's name is not kept, so it is found again as the parent of the classifier
        // file.
        std::filesystem::remove_all(std::filesystem::path(files().classifier).parent_path());
    }
    static lbf::testing::SyntheticClassifierFiles& files()
    {
        static lbf::testing::SyntheticClassifierFiles f;
        return f;
    }
    // GoogleTest builds a new fixture object per test, so a rotation set in one test does not
    // reach the next.
    void SetUp() override { cascade.LoadClassifier(files().classifier, files().model_folder); }

    LbfCascador cascade;
};

} // namespace

TEST_F(CascadeShapeTest, StartingAShapeFollowsTheFrameRotation)
{
    struct Case {
        int rotation;
        float roll;
    };
    // The angle 45 is not a quarter turn and gets roll 0, the same as 90.
    for (const auto& c : std::vector<Case>{{0, 1.5707964F}, {90, 0.0F}, {180, 4.712389F}, {270, 3.1415927F}, {45, 0.0F}}) {
        cascade.SetRotation(c.rotation);
        ShapeModel shape;
        cascade.InitShape(150, 250, 180, 180, shape, nullptr, 0);
        ASSERT_EQ(shape.params.size(), 49U);
        ASSERT_EQ(shape.landmarks.size(), 172U);
        EXPECT_NEAR(shape.params[14], std::cos(c.roll), 1e-6) << c.rotation;
        EXPECT_NEAR(shape.params[15], std::sin(c.roll), 1e-6) << c.rotation;
        // The same rotation, whichever sign the quaternion took.
        const float dot = shape.params[0] * std::cos(c.roll / 2) + shape.params[3] * std::sin(c.roll / 2);
        EXPECT_NEAR(std::abs(dot), 1.0F, 1e-6) << c.rotation;
        EXPECT_TRUE(shape.stage1.reset && shape.stage2.reset && shape.stage3.reset);
    }
}

// The square starts at (165, 250) with side 150, so its centre is (165 + 75, 250 + 75) = (240,
// 325). The box is derived back from the projected landmarks and therefore only has to come close.
TEST_F(CascadeShapeTest, StartedShapesLandOnTheirSquare)
{
    cascade.SetRotation(90);
    ShapeModel shape;
    cascade.InitShape(165, 250, 150, 150, shape, nullptr, 0);
    std::array<int, 4> box{};
    face_box_from_landmarks(shape.landmarks, box);
    EXPECT_NEAR(box[0] + box[2] / 2, 240, 8);
    EXPECT_NEAR(box[1] + box[2] / 2, 325, 8);
    EXPECT_NEAR(box[2], 150, 18);
    // Key point 0 is the projected head origin, points 1 and 2 landmarks 18
    // and 25.
    EXPECT_FLOAT_EQ(shape.key_points[2], shape.landmarks[36]);
    EXPECT_FLOAT_EQ(shape.key_points[5], shape.landmarks[51]);
    EXPECT_NEAR(shape.key_points[0], 240, 40);
}

TEST_F(CascadeShapeTest, PriorKindsChooseWhatThePriorOverrides)
{
    cascade.SetRotation(90);
    // In order: the turns about y, x and z, then the two position values and the scale. The checks
    // below read them back in these places.
    const ftk_face_prior prior{0.3F, -0.2F, 0.1F, 0.05F, -0.04F, 1.5F};
    ShapeModel plain;
    cascade.InitShape(150, 250, 180, 180, plain, &prior, 0);
    ShapeModel rolled;
    cascade.InitShape(150, 250, 180, 180, rolled, &prior, 3);
    ShapeModel full;
    cascade.InitShape(150, 250, 180, 180, full, &prior, 6);

    // Kind 0 uses the roll only, to place the square.
    EXPECT_NEAR(plain.params[0], std::cos(0.05F), 1e-6);
    EXPECT_NEAR(plain.params[3], std::sin(0.05F), 1e-6);
    EXPECT_FLOAT_EQ(plain.params[14], std::cos(0.1F));

    // Kind 3: the whole rotation from the prior, the position from the square.
    const auto q = quaternion_multiply(quaternion_multiply(quaternion_z(0.1), quaternion_y(0.3)), quaternion_x(-0.2));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(rolled.params[i], q[i], 1e-6) << i;
    }
    EXPECT_EQ(rolled.params[4], plain.params[4]);
    EXPECT_EQ(rolled.params[5], plain.params[5]);
    EXPECT_EQ(rolled.params[6], plain.params[6]);

    // Kind 6: position and scale too.
    EXPECT_FLOAT_EQ(full.params[4], 0.05F);
    EXPECT_FLOAT_EQ(full.params[5], -0.04F);
    EXPECT_FLOAT_EQ(full.params[6], 1.5F);
}

TEST_F(CascadeShapeTest, CombinedShapesAreEvaluatedOnTheFirstModel)
{
    cascade.SetRotation(90);
    ShapeModel start;
    cascade.InitShape(165, 250, 150, 150, start, nullptr, 0);
    std::vector<std::vector<ShapeModel>> hypotheses(1);
    for (int h = 0; h < 9; ++h) {
        hypotheses[0].push_back(start);
        hypotheses[0].back().params[4] += 0.001F * static_cast<float>(h);
    }
    std::vector<ShapeModel> tracking{start};
    std::vector<ShapeModel> results{ShapeModel(49, 86)};
    // The mean position is the start plus 0.001 x (0 + ... + 8) / 9 = 0.004. Given a model stage,
    // the landmarks are computed from that mean pose, so they stay within 2 pixels of the start.
    const auto lost = combine_hypotheses(cascade.first_model_stage(), hypotheses, tracking, results);
    EXPECT_TRUE(lost.empty());
    EXPECT_NEAR(tracking[0].params[4], start.params[4] + 0.004F, 1e-6);
    for (std::size_t i = 0; i < results[0].landmarks.size(); ++i) {
        EXPECT_NEAR(results[0].landmarks[i], start.landmarks[i], 2.0F) << i;
    }
}

TEST_F(CascadeShapeTest, ModelStagesFoldTheIncrementsIntoThePose)
{
    ShapeModel shape(49, 86);
    const float psi = 0.5F;
    const auto q = quaternion_multiply(quaternion_z(psi), quaternion_y(0.1));
    std::copy(q.begin(), q.end(), shape.params.begin());
    shape.params[4] = 0.02F;
    shape.params[5] = -0.03F;
    shape.params[6] = 1.1F;
    shape.params[11] = 0.1F; // along the rotated x axis
    shape.params[13] = 0.2F; // 20 % larger
    const auto before = shape.params;

    // The increment in params[11] is turned by the roll before it is added: x becomes 0.02 +
    // 0.0878 = 0.1078 and y -0.03 + 0.0479 = 0.0179. The scale grows by a factor, 1.1 x 1.2 =
    // 1.32.
    LbfCascador::ApplyModelStage(*cascade.first_model_stage(), shape);
    EXPECT_NEAR(shape.params[4], 0.02F + std::cos(psi) * 0.1F, 1e-6);
    EXPECT_NEAR(shape.params[5], -0.03F + std::sin(psi) * 0.1F, 1e-6);
    EXPECT_NEAR(shape.params[6], 1.1F * 1.2F, 1e-6);
    EXPECT_NEAR(shape.params[14], std::cos(psi), 1e-6);
    EXPECT_NEAR(shape.params[15], std::sin(psi), 1e-6);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(shape.params[i], before[i], 1e-6) << "no rotation increment, no turn";
    }
    EXPECT_EQ(shape.params[11], 0.1F) << "increments stay until a reset stage";

    // A rotation increment along x tilts the head about x.
    shape.params[11] = shape.params[13] = 0.0F;
    shape.params[8] = 0.05F;
    LbfCascador::ApplyModelStage(*cascade.first_model_stage(), shape);
    EXPECT_GT(quaternion_angle_x({shape.params[0], shape.params[1], shape.params[2], shape.params[3]}), 0.05F);
    EXPECT_NEAR(shape.params[14], std::cos(psi), 1e-5) << "the roll stays";
}
