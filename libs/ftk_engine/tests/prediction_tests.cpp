/*
 * Checks that the cascade's prediction gives the same hypotheses however the work is split, and
 * that a forest stage walks, samples and sums as expected. The fixture writes one small classifier
 * for its suite; its tests load it into cascades, start faces with InitShape and compare what
 * PredictWithStability returns. The forest tests need no files: they build a ForestStage in
 * memory, put one hypothesis on a mostly dark image and read the walks' outcome from the landmark
 * that moves.
 */
#include <zyk/ftk_engine/cascador.hpp>
#include <zyk/ftk_engine/classifier.hpp>

#include "synthetic_models.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>

using namespace lbf;
using namespace lbf::testing;

namespace {

class PredictionTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the tests share these files and must not change
    // them. The process id in the name keeps test processes running side by side apart; the
    // removal clears leftovers from an earlier run with the same id.
    static void SetUpTestSuite()
    {
        folder() = (std::filesystem::temp_directory_path() / ("zyk_ftk_prediction_tests_" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(folder());
        files() = write_small_classifier(folder());
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder()); }

    static std::string& folder()
    {
        static std::string path;
        return path;
    }
    static SyntheticClassifierFiles& files()
    {
        static SyntheticClassifierFiles value;
        return value;
    }

    // A frame with a smooth pattern, so the trees see varied pixels.
    static std::vector<std::uint8_t> pattern_frame()
    {
        std::vector<std::uint8_t> frame(frame_rows * frame_columns);
        for (std::size_t r = 0; r < frame_rows; ++r) {
            for (std::size_t c = 0; c < frame_columns; ++c) {
                frame[r * frame_columns + c] = static_cast<std::uint8_t>((r * 7 + c * 3 + (r * c) / 17) & 0xFF);
            }
        }
        return frame;
    }

    static std::vector<ShapeModel> faces(const LbfCascador& cascade, std::size_t count)
    {
        std::vector<ShapeModel> shapes(count);
        for (std::size_t i = 0; i < count; ++i) {
            cascade.InitShape(150 + 10 * static_cast<float>(i), 250, 180, 180, shapes[i], nullptr, 0);
        }
        return shapes;
    }
};

} // namespace

// The ranges are half open and run downwards: slot 0 holds the top of the list, and each slot
// takes ceil(hypotheses / workers) until the rest runs out. For 9 over 6 that is 2 per slot,
// leaving [0,1) for slot 4 and nothing for slot 5.
TEST(HypothesisSplit, EveryHypothesisLiesInExactlyOneSlot)
{
    struct Case {
        std::size_t hypotheses;
        std::size_t workers;
        std::vector<ChunkRange> expected; // by slot
    };
    const std::vector<Case> cases{
        {9, 2, {{4, 9}, {0, 4}}},
        {18, 2, {{9, 18}, {0, 9}}},
        {9, 1, {{0, 9}}},
        {0, 2, {{0, 0}, {0, 0}}},
        {9, 6, {{7, 9}, {5, 7}, {3, 5}, {1, 3}, {0, 1}, {0, 0}}},
        {8, 4, {{6, 8}, {4, 6}, {2, 4}, {0, 2}}},
    };
    for (const auto& c : cases) {
        const auto slots = split_hypotheses(c.hypotheses, c.workers);
        ASSERT_EQ(slots.size(), c.expected.size()) << c.hypotheses << " over " << c.workers;
        for (std::size_t s = 0; s < slots.size(); ++s) {
            EXPECT_EQ(slots[s].begin, c.expected[s].begin) << c.hypotheses << " over " << c.workers << ", slot " << s;
            EXPECT_EQ(slots[s].end, c.expected[s].end) << c.hypotheses << " over " << c.workers << ", slot " << s;
        }
    }
}

// Two faces give 18 hypotheses, which the worker counts cut into different chunks. The
// single-worker run is the reference and the others must equal it exactly, so any dependence on
// the split shows up here.
TEST_F(PredictionTest, NineJitteredHypothesesPerFaceAlikeForEveryWorkerCount)
{
    const auto frame_bytes = pattern_frame();
    std::vector<std::vector<std::vector<ShapeModel>>> runs;
    std::vector<ShapeModel> first_input;
    for (const int workers : {1, 2, 3, 5}) {
        LbfCascador cascade(workers);
        cascade.LoadClassifier(files().classifier, files().model_folder);
        const auto shapes = faces(cascade, 2);
        const auto before = shapes;
        // Wrapped anew for each run, because PredictWithStability re-points frame.data at the work
        // image of that run's cascade.
        ImgDirect frame{frame_bytes.data()};
        runs.push_back(cascade.PredictWithStability(frame, shapes, 2));
        EXPECT_EQ(frame.data, cascade.work_image());
        EXPECT_EQ(shapes[0].params, before[0].params);
        EXPECT_EQ(shapes[1].landmarks, before[1].landmarks);
        first_input = shapes;

        // The frame lies upside down in the work image.
        EXPECT_EQ(cascade.work_image()[479 * work_image_side + 5], frame_bytes[5]);
        EXPECT_EQ(cascade.work_image()[0 * work_image_side + 639], frame_bytes[479 * frame_columns + 639]);
    }
    const auto& reference = runs.front();
    ASSERT_EQ(reference.size(), 2U);
    for (const auto& face : reference) {
        ASSERT_EQ(face.size(), 9U);
    }
    // The forest stage moved the shapes away from where the model put them.
    EXPECT_NE(reference[0][0].landmarks, first_input[0].landmarks);
    for (std::size_t run = 1; run < runs.size(); ++run) {
        for (std::size_t f = 0; f < 2; ++f) {
            for (std::size_t h = 0; h < 9; ++h) {
                EXPECT_EQ(runs[run][f][h].params, reference[f][h].params) << "run " << run << " face " << f << " hyp " << h;
                EXPECT_EQ(runs[run][f][h].landmarks, reference[f][h].landmarks);
            }
        }
    }
}

TEST_F(PredictionTest, StartsAreShiftedByTheJitterTableAndResetStagesZero)
{
    // A classifier of one reset stage leaves each hypothesis at its start.
    auto content = small_classifier();
    content.stages.resize(1);
    content.stages[0].reset_indices = {16};
    const auto path = folder() + "/reset_only.model";
    write_file(path, write_classifier(content));

    LbfCascador cascade(2);
    cascade.LoadClassifier(path, files().model_folder);
    LbfCascador start(1);
    start.LoadClassifier(files().classifier, files().model_folder);
    auto shapes = faces(start, 1);
    shapes[0].params[16] = 0.75F;
    const float scale = shapes[0].params[6];

    std::vector<std::uint8_t> bytes = pattern_frame();
    ImgDirect frame{bytes.data()};
    const auto result = cascade.PredictWithStability(frame, shapes, 1);
    ASSERT_EQ(result.size(), 1U);
    ASSERT_EQ(result[0].size(), 9U);
    for (std::size_t h = 0; h < 9; ++h) {
        const auto& params = result[0][h].params;
        // A table step becomes a shift of 4 x 0.0015 divided by the scale. The comparison is
        // exact, so the order of these float operations matters.
        const float step_x = 4.0F * static_cast<float>(jitter_offsets[h][0]) * 0.0015F;
        const float step_y = 4.0F * static_cast<float>(jitter_offsets[h][1]) * 0.0015F;
        EXPECT_EQ(params[4], shapes[0].params[4] + step_x / scale) << h;
        EXPECT_EQ(params[5], shapes[0].params[5] + step_y / scale) << h;
        EXPECT_EQ(params[16], 0.0F) << h;
    }
    // The loop takes its expectation from the jitter table itself, so these two checks pin the
    // table: row 0 leaves the first coordinate alone, row 1 shifts it by 4 x 2 x 0.0015 = 0.012
    // over the scale.
    EXPECT_EQ(result[0][0].params[4], shapes[0].params[4]);
    EXPECT_NEAR(result[0][1].params[4] - shapes[0].params[4], 0.012F / scale, 1e-6F);

    // No faces: nothing, but the frame is still taken.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{77});
    // The earlier call left frame.data pointing at the work image, so without this line the
    // refilled bytes would not be passed in.
    frame.data = bytes.data();
    EXPECT_TRUE(cascade.PredictWithStability(frame, shapes, 0).empty());
    // The pattern had put 62 here (frame row 379, column 100), so 77 shows that the new frame was
    // copied.
    EXPECT_EQ(cascade.work_image()[100 * work_image_side + 100], 77);
}

namespace {

// One forest of `trees` trees at landmark 0 whose nodes all compare the
// points at `offset` and (0, 0) against `threshold`; leaf 0 and leaf 15 rows
// carry distinct weights.
ForestStage comparison_stage(std::size_t trees, std::array<std::int8_t, 2> offset, std::uint8_t threshold,
                             std::int8_t left_weight, std::int8_t right_weight)
{
    ForestStage stage;
    LandmarkForest forest;
    forest.landmark_index = 0;
    forest.trees.resize(trees, Tree{5, {}});
    forest.max_radius = std::hypot(static_cast<float>(offset[0]), static_cast<float>(offset[1]));
    PackedNode node;
    node.x1 = offset[0];
    node.y1 = offset[1];
    node.threshold = threshold;
    forest.packed.assign(trees * packed_nodes_per_tree, node);
    stage.forests.push_back(forest);
    stage.leaf_count = trees * 16;
    stage.scales = {0.5F, 1.0F};
    stage.row_stride = 16;
    stage.weights.assign(stage.leaf_count * stage.row_stride, 0);
    for (std::size_t t = 0; t < trees; ++t) {
        // Weights form one row of 16 per leaf, and tree t owns rows 16t to 16t + 15. Leaf 0 feeds
        // output 0 and leaf 15 output 1, so the output that changes tells which way the walks
        // went.
        stage.weights[(16 * t + 0) * 16 + 0] = left_weight;
        stage.weights[(16 * t + 15) * 16 + 1] = right_weight;
    }
    // With target 1 the outputs go to landmarks[2] and landmarks[3], the coordinates of point 1,
    // so the sampled point 0 stays put.
    stage.target = 1;
    stage.modes = {1, 0};
    stage.source_indices = {0, 1};
    stage.target_indices = {2, 3};
    stage.valid = true;
    return stage;
}

Hypothesis hypothesis_at(const std::uint8_t* image, float x, float y, float scale)
{
    Hypothesis h{ShapeModel(49, 4), image};
    h.shape.params[6] = scale;
    h.shape.params[14] = 1.0F;
    // Point 0 is where the forest samples, with x picking the image row; point 1 starts at (100,
    // 100) and receives the regression.
    h.shape.landmarks[0] = x;
    h.shape.landmarks[1] = y;
    h.shape.landmarks[2] = 100.0F;
    h.shape.landmarks[3] = 100.0F;
    return h;
}

} // namespace

// A walk goes right when the pixel difference reaches the threshold, so equal pixels go right at 0
// and left at 1. Two trees ending right add 2 x 5 x 1.0 = 10 and set output 0 to 0; ending left
// they set 2 x 3 x 0.5 = 3 and add nothing.
TEST(ForestStageApply, TreeWalksSamplingAndRegression)
{
    auto image = std::make_unique<std::uint8_t[]>(work_image_side * work_image_side);
    // Row 0 is bright: a sample clamped past the top reads it.
    std::fill_n(image.get(), work_image_side, std::uint8_t{200});
    // Inside, the pixel 20 rows above (1000, 1000) is bright as well.
    image[980 * work_image_side + 1000] = 200;

    struct Case {
        const char* name;
        float x, y;
        std::array<std::int8_t, 2> offset;
        std::uint8_t threshold;
        bool right; // every walk ends in leaf 15
    };
    // The dark neighbour samples (980, 1001), one column beside the bright pixel. Past the far
    // corner both samples clamp to the same pixel, so their difference is 0.
    const std::vector<Case> cases{
        {"equal pixels, threshold 0", 1000, 1000, {0, 0}, 0, true},
        {"equal pixels, threshold 1", 1000, 1000, {0, 0}, 1, false},
        {"clamped: row 10 - 20 reads row 0", 10, 300, {-20, 0}, 100, true},
        {"interior: row 1000 - 20", 1000, 1000, {-20, 0}, 100, true},
        {"interior: a dark neighbour", 1000, 1001, {-20, 0}, 100, false},
        {"clamped past the far corner", 2100, 2100, {0, 30}, 1, false},
    };
    for (const auto& c : cases) {
        const auto stage = comparison_stage(2, c.offset, c.threshold, 3, 5);
        std::vector<Hypothesis> hypotheses{hypothesis_at(image.get(), c.x, c.y, 1.0F)};
        stage.Apply(hypotheses);
        const auto& points = hypotheses[0].shape.landmarks;
        // Mode 1 assigns output 0 (2 trees x left weight x 0.5), mode 0 adds
        // output 1 (2 trees x right weight).
        EXPECT_EQ(points[2], c.right ? 0.0F : 3.0F) << c.name;
        EXPECT_EQ(points[3], c.right ? 110.0F : 100.0F) << c.name;
    }
}

// Threshold 0 on equal pixels sends the 300 walks to leaf 15. The sum has to wrap, 38100 - 65536 =
// -27436, and not saturate at 32767.
TEST(ForestStageApply, SixteenBitSumsWrapAndInvalidBlocksDoNothing)
{
    auto image = std::make_unique<std::uint8_t[]>(work_image_side * work_image_side);
    // 300 trees of weight 127 sum to 38100, which wraps to -27436.
    auto stage = comparison_stage(300, {0, 0}, 0, 0, 127);
    std::vector<Hypothesis> hypotheses{hypothesis_at(image.get(), 500, 500, 1.0F)};
    stage.Apply(hypotheses);
    EXPECT_EQ(hypotheses[0].shape.landmarks[3], 100.0F - 27436.0F);

    stage.valid = false;
    hypotheses[0].shape.landmarks[3] = 1.0F;
    stage.Apply(hypotheses);
    EXPECT_EQ(hypotheses[0].shape.landmarks[3], 1.0F);
}

TEST(ForestStageApply, ARotationLongerThanOneFallsBackToClampedSamples)
{
    // A stage that wrote the rotation entries can make (cos, sin) long; the
    // samples then stay inside the image.
    auto image = std::make_unique<std::uint8_t[]>(work_image_side * work_image_side);
    std::fill_n(image.get(), work_image_side, std::uint8_t{200});
    // The radius of 100 alone would keep samples around row 200 inside the image, but the rotation
    // of 5 stretches the offset to row 200 - 500 = -300, which clamps to bright row 0. An
    // unstretched sample would read dark row 100, go left and add nothing.
    const auto stage = comparison_stage(1, {-100, 0}, 100, 3, 5);
    std::vector<Hypothesis> hypotheses{hypothesis_at(image.get(), 200, 300, 1.0F)};
    hypotheses[0].shape.params[14] = 5.0F;
    stage.Apply(hypotheses);
    EXPECT_EQ(hypotheses[0].shape.landmarks[3], 105.0F); // read row 0
}
