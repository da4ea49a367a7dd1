/*
 * Checks how a classifier file is loaded, refused and shared between cascades. Apart from the path
 * and table checks, a test builds a ClassifierContent in memory, turns it into bytes with
 * write_classifier and loads the resulting file, then looks at the stages, the error text or the
 * printed output. The fixture's folder, one per process, also holds the synthetic head model that
 * the loads read, so it must be set up before any of them runs. The last three tests go through
 * LbfCascador, which shares one classifier between cascades that load the same path.
 */
#include <zyk/ftk_engine/cascador.hpp>
#include <zyk/ftk_engine/classifier.hpp>
#include <zyk/ftk_engine/model_files.hpp>

#include "synthetic_models.hpp"

#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

using namespace lbf;
using namespace lbf::testing;
using ::testing::HasSubstr;

namespace {

const std::string classifier_source = "libs/ftk_engine/zyk/ftk_engine/classifier";

class ClassifierTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The process id in the folder name keeps test
    // processes that run side by side apart, and the removal clears what an earlier process with
    // the same id left. The head model is written with 30 parameters, the count that later tests
    // expect.
    static void SetUpTestSuite()
    {
        folder() = (std::filesystem::temp_directory_path() / ("zyk_ftk_classifier_tests_" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(folder());
        write_synthetic_head_model(folder() + "/model", 30);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder()); }

    // The path lives in a function-local static, so the static helpers share one string. It is
    // empty until SetUpTestSuite assigns it through the returned reference.
    static std::string& folder()
    {
        static std::string path;
        return path;
    }
    static std::string model_folder() { return folder() + "/model"; }

    // Writes the content under `name` and returns the file's path.
    static std::string write(const std::string& name, const Bytes& bytes)
    {
        const auto path = folder() + "/" + name;
        write_file(path, bytes);
        return path;
    }

    // Each call overwrites c.model and loads it with LbfClassifier itself, past the sharing of
    // LbfCascador, so a test can load changed content again under the same name.
    static LbfClassifier load(const ClassifierContent& content)
    {
        LbfClassifier classifier;
        classifier.load(write("c.model", write_classifier(content)), model_folder());
        return classifier;
    }

    static std::string error_of(const Bytes& bytes)
    {
        const auto path = write("bad.model", bytes);
        return zyk::testing::message_of<std::runtime_error>([&] {
            LbfClassifier classifier;
            classifier.load(path, model_folder());
        });
    }

    // Loads and returns what the load printed.
    static std::string printed_by(const ClassifierContent& content)
    {
        ::testing::internal::CaptureStdout();
        // GoogleTest allows one stdout capture at a time. A load that throws must therefore end
        // the capture before the exception goes on, or output stays redirected and the next
        // capture aborts.
        try {
            (void)load(content);
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }
};

// A forest stage of one landmark forest with one tree whose nodes all sit
// close by except one at (x, y).
StageContent one_tree_stage(float x, float y, std::function<void(TreeContent&)> change = {})
{
    StageContent stage;
    stage.kind = 1;
    TreeContent tree;
    // Fifteen nodes fill a tree of depth 5, 2^4 - 1, which ends in 16 leaves. Thresholds run from
    // 0 to 140, inside the accepted 0..255.
    for (int i = 0; i < 15; ++i) {
        Node node;
        node.kind = 1;
        node.x1 = 3;
        node.y1 = -4;
        node.x2 = -5;
        node.y2 = 2;
        node.threshold = 10 * i;
        tree.nodes.push_back(node);
    }
    tree.nodes[6].x2 = x;
    tree.nodes[6].y2 = y;
    if (change) {
        change(tree);
    }
    stage.forest.forests = {{tree}};
    stage.forest.scales = {0.5F, 0.25F};
    stage.forest.modes = {1, 0};
    stage.forest.sources = {0, 1};
    stage.forest.targets = {7, 8};
    return stage;
}

ClassifierContent with_stages(std::vector<StageContent> stages)
{
    ClassifierContent content;
    content.stages = std::move(stages);
    return content;
}

} // namespace

TEST_F(ClassifierTest, RefusesOtherFormatsAndVersions)
{
    struct Case {
        const char* magic;
        std::int32_t version;
        const char* message;
    };
    const std::vector<Case> cases{
        {"METX", 40, "Wrong classifier format"},
        {"XETA", 40, "Wrong classifier format"},
        {"MET", 40, "Wrong classifier format"},
        {"META", 39, "Unsupported classifier version"},
        {"META", 41, "Unsupported classifier version"},
    };
    for (const auto& c : cases) {
        auto content = small_classifier();
        content.magic = c.magic;
        content.version = c.version;
        EXPECT_EQ(zyk::testing::without_line(error_of(write_classifier(content))),
                  zyk::testing::located(classifier_source, c.message))
            << c.magic << " " << c.version;
    }
    EXPECT_EQ(zyk::testing::without_line(error_of(Bytes{'M', 'E'})),
              zyk::testing::located(classifier_source, "Wrong classifier format"));
    // Two of the version's four bytes are there. They begin like 40, yet a version cut short is
    // refused as unsupported.
    EXPECT_EQ(zyk::testing::without_line(error_of(Bytes{'M', 'E', 'T', 'A', 40, 0})),
              zyk::testing::located(classifier_source, "Unsupported classifier version"));

    const auto missing = folder() + "/none.model";
    EXPECT_EQ(zyk::testing::without_line(zyk::testing::message_of<std::runtime_error>([&] {
                  LbfClassifier classifier;
                  classifier.load(missing, model_folder());
              })),
              zyk::testing::located("libs/ftk_engine/zyk/ftk_engine/model_files", "File " + missing + " should exists"));
}

TEST_F(ClassifierTest, ReadsTheSmallClassifier)
{
    const auto content = small_classifier();
    const auto classifier = load(content);
    EXPECT_EQ(classifier.landmark_n, 86);
    EXPECT_EQ(classifier.latents_n, 49);
    EXPECT_EQ(classifier.image_width, 480);
    EXPECT_EQ(classifier.image_height, 640);
    EXPECT_EQ(classifier.fov_degrees, 55);

    ASSERT_EQ(classifier.models.size(), 1U);
    const auto& entry = *classifier.models[0];
    EXPECT_EQ(entry.model->ParameterCount(), 30U);
    EXPECT_TRUE(entry.model->has_landmark_submodel());
    EXPECT_EQ(entry.model->fov_degrees(), 55.0F);
    EXPECT_EQ(entry.vertex_indices.size(), 86U);
    EXPECT_FALSE(entry.sparse_evaluation);
    EXPECT_EQ(entry.record.file_names, synthetic_head_model_names());

    ASSERT_EQ(classifier.stages.size(), 3U);
    EXPECT_EQ(classifier.stages[0].kind, 0);
    EXPECT_EQ(classifier.stages[0].reset_indices, (std::vector<std::int32_t>{7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(classifier.stages[2].kind, 2);
    EXPECT_EQ(classifier.stages[2].model, &entry);
    EXPECT_EQ(classifier.stages[2].input_target.size(), 30U);
    EXPECT_EQ(classifier.stages[2].landmark_target.size(), 172U);

    const auto& forest = *classifier.stages[1].forest;
    EXPECT_TRUE(forest.valid);
    ASSERT_EQ(forest.forests.size(), 4U);
    // Four landmark forests of two trees with 16 leaves each make 128 rows.
    EXPECT_EQ(forest.leaf_count, 4U * 2 * 16);
    EXPECT_EQ(forest.output_count(), 6U);
    EXPECT_EQ(forest.row_stride, 16U);
    ASSERT_EQ(forest.weights.size(), forest.leaf_count * 16);
    const auto& written = content.stages[1].forest;
    // The file stores six weights per row; in memory a row is widened to 16 and filled with zeros.
    // Output 0 of row 1 is thus written.weights[6] before the load and forest.weights[16] after
    // it.
    for (std::size_t r = 0; r < forest.leaf_count; ++r) {
        for (std::size_t k = 0; k < 16; ++k) {
            ASSERT_EQ(forest.weights[r * 16 + k], k < 6 ? written.weights[r * 6 + k] : 0) << r << " " << k;
        }
    }
    for (std::size_t f = 0; f < forest.forests.size(); ++f) {
        const auto& landmark = forest.forests[f];
        EXPECT_EQ(landmark.landmark_index, static_cast<std::int32_t>(f));
        EXPECT_FLOAT_EQ(landmark.max_radius, 60.0F);
        ASSERT_EQ(landmark.packed.size(), 30U);
        for (std::size_t t = 0; t < 2; ++t) {
            // Loaded trees count their nodes from 1, while the written nodes and the packed ones
            // count from 0, with the trees of a landmark packed one after the other. For t = 1 and
            // i = 1, written node 0 is compared with packed[15] and trees[1].nodes[1].
            for (std::size_t i = 1; i <= 15; ++i) {
                const auto& node = written.forests[f][t].nodes[i - 1];
                const auto& packed = landmark.packed[t * 15 + i - 1];
                EXPECT_EQ(packed.x1, static_cast<std::int8_t>(std::round(node.x1)));
                EXPECT_EQ(packed.y2, static_cast<std::int8_t>(std::round(node.y2)));
                EXPECT_EQ(packed.threshold, node.threshold);
                EXPECT_EQ(landmark.trees[t].nodes[i].x1, std::round(node.x1)) << "rounded in place";
            }
        }
    }
}

TEST_F(ClassifierTest, StagesOfUnknownKindsReadNothing)
{
    StageContent unknown;
    unknown.kind = 3;
    StageContent reset;
    reset.kind = 0;
    reset.reset_indices = {16, 48};
    // The unknown stages stand on both sides of the reset. Were bytes taken for the first one, the
    // reset's count and indices would be read from the wrong place.
    const auto classifier = load(with_stages({unknown, reset, unknown}));
    ASSERT_EQ(classifier.stages.size(), 3U);
    EXPECT_EQ(classifier.stages[0].kind, 3);
    EXPECT_EQ(classifier.stages[1].reset_indices, (std::vector<std::int32_t>{16, 48}));
    EXPECT_EQ(classifier.stages[2].kind, 3);
}

TEST(ClassifierPaths, ModelFolderJoinsWithOneSlash)
{
    EXPECT_EQ(ftk_join_model_path("data/MoMo", "head.verts"), "data/MoMo/head.verts");
    EXPECT_EQ(ftk_join_model_path("data/MoMo/", "head.verts"), "data/MoMo/head.verts");
    // An empty folder adds no slash, which would turn a relative name into an absolute path.
    EXPECT_EQ(ftk_join_model_path("", "head.verts"), "head.verts");
}

// A forest that fails its checks is no load error: the load prints one line, leaves the forest's
// valid flag false and keeps the stage.
TEST_F(ClassifierTest, ForestChecksPrintButLoadingGoesOn)
{
    struct Case {
        const char* what;
        StageContent stage;
        bool valid;
    };
    // A tree of depth d holds 2^(d-1) - 1 inner nodes, 7 for depth 4 and 31 for depth 6. Resizing
    // the list with copies of the first node keeps the file readable, so the depth alone makes the
    // forest invalid.
    const auto deeper = [](std::int32_t depth) {
        return [depth](TreeContent& tree) {
            tree.depth = depth;
            tree.nodes.resize((std::size_t{1} << (depth - 1)) - 1, tree.nodes.front());
        };
    };
    // Reach is judged after rounding: 39.6 counts as 40 and fails, while (126.4, -14.6) counts as
    // (126, -15) and passes. The cases below those start from (60, 0), which the threshold 255
    // case shows to be valid, so their change alone decides the result.
    const std::vector<Case> cases{
        {"reach (40, 0)", one_tree_stage(40, 0), false},
        {"reach (0, -127)", one_tree_stage(0, -127), false},
        {"reach (39.6, 0) rounds to 40", one_tree_stage(39.6F, 0), false},
        {"reach (40, 1)", one_tree_stage(40, 1), true},
        {"reach (126, 15)", one_tree_stage(126, 15), true},
        {"reach (126.4, -14.6)", one_tree_stage(126.4F, -14.6F), true},
        {"reach past a byte", one_tree_stage(300, 0), false},
        {"reach not a number", one_tree_stage(std::nanf(""), 0), false},
        {"depth 4", one_tree_stage(60, 0, deeper(4)), false},
        {"depth 6", one_tree_stage(60, 0, deeper(6)), false},
        {"threshold 256", one_tree_stage(60, 0, [](TreeContent& t) { t.nodes[3].threshold = 256; }), false},
        {"threshold -1", one_tree_stage(60, 0, [](TreeContent& t) { t.nodes[3].threshold = -1; }), false},
        {"threshold 255", one_tree_stage(60, 0, [](TreeContent& t) { t.nodes[3].threshold = 255; }), true},
        {"node of kind 5", one_tree_stage(60, 0, [](TreeContent& t) { t.nodes[14].kind = 5; }), false},
        {"threshold kind 1", one_tree_stage(60, 0, [](TreeContent& t) { t.nodes[0].threshold_kind = 1; }), false},
    };
    for (const auto& c : cases) {
        const auto printed = printed_by(with_stages({c.stage}));
        EXPECT_EQ(printed, c.valid ? "" : "  Forest INVALID\n") << c.what;
        const auto classifier = load(with_stages({c.stage}));
        ASSERT_EQ(classifier.stages.size(), 1U) << c.what;
        EXPECT_EQ(classifier.stages[0].forest->valid, c.valid) << c.what;
    }

    StageContent empty;
    empty.kind = 1;
    EXPECT_EQ(printed_by(with_stages({empty})), "  Forest INVALID\n");
}

TEST_F(ClassifierTest, RowsBeyondTheLeavesAreKept)
{
    auto stage = one_tree_stage(60, 0);
    // The one tree has 16 leaves, so four rows belong to none. They stay in weights, which holds
    // 20 x 16 values, while leaf_count stays 16.
    stage.forest.rows = 20;
    const auto classifier = load(with_stages({stage}));
    const auto& forest = *classifier.stages[0].forest;
    EXPECT_EQ(forest.leaf_count, 16U);
    EXPECT_EQ(forest.weights.size(), 20U * 16);

    // Rows of no outputs take no bytes: any number of them is read at once.
    stage.forest.scales.clear();
    stage.forest.modes.clear();
    // The largest 32-bit count times zero outputs is zero bytes, so a size check has nothing to
    // refuse and no weights are stored.
    stage.forest.rows = 0x7fffffff;
    const auto empty = load(with_stages({stage}));
    EXPECT_TRUE(empty.stages[0].forest->weights.empty());
}

TEST_F(ClassifierTest, RefusesFilesThatPointOutsideThemselvesOrTheShape)
{
    struct Case {
        const char* what;
        std::function<void(ClassifierContent&)> change;
        const char* message;
    };
    const auto forest = [](ClassifierContent& c) -> ForestContent& { return c.stages[1].forest; };
    const auto model = [](ClassifierContent& c) -> StageContent& { return c.stages[2]; };
    // Each case starts from a fresh small classifier and breaks one rule. The limits follow from
    // its counts: 49 latents give 0..48, 86 landmarks give 172 values and so 0..171, the head
    // model's 30 parameters 0..29, the forest's six outputs 0..5. A tree of depth 20 needs 2^19 -
    // 1 = 524287 nodes. With target set to 1 a regression target names a landmark value in place
    // of a parameter. The case of three landmarks also drops the records and the model stage, so
    // that the forest is what gets refused.
    const std::vector<Case> cases{
        {"latent count", [](ClassifierContent& c) { c.latents_n = 15; }, "latent count 15 lies outside 16.."},
        {"landmark count", [](ClassifierContent& c) { c.landmark_n = -1; }, "landmark count -1 lies outside"},
        {"image plane", [](ClassifierContent& c) { c.image_height = 0; }, "image plane 480 x 0 has no area"},
        {"landmark vertex", [](ClassifierContent& c) { c.records[0].vertex_indices[5] = 3308; },
         "landmark vertex 3308 lies outside 0..3307"},
        {"missing head model", [](ClassifierContent& c) { c.records[0].file_names[1] = "nothing"; },
         "/model/nothing should exists"},
        {"reset index", [](ClassifierContent& c) { c.stages[0].reset_indices.push_back(49); },
         "reset parameter 49 lies outside 0..48"},
        {"more forests than landmarks", [](ClassifierContent& c) { c.landmark_n = 3; c.records.clear(); c.stages.resize(2); },
         "forest block has 4 landmark forests for 3 landmarks"},
        {"tree depth 0", [&](ClassifierContent& c) { forest(c).forests[0][0].depth = 0; forest(c).forests[0][0].nodes.clear(); },
         "tree depth 0 lies outside 1..24"},
        {"tree deeper than the file", [&](ClassifierContent& c) { forest(c).forests[3][1].depth = 20; },
         "tree of depth 20 needs 524287 nodes"},
        {"regression source", [&](ClassifierContent& c) { forest(c).sources[2] = 6; }, "regression source 6 lies outside 0..5"},
        {"regression target parameter", [&](ClassifierContent& c) { forest(c).targets[0] = 49; },
         "regression target parameter 49 lies outside 0..48"},
        {"regression target landmark", [&](ClassifierContent& c) { forest(c).target = 1; forest(c).targets[0] = 172; },
         "regression target landmark value 172 lies outside 0..171"},
        {"fewer sources than modes", [&](ClassifierContent& c) { forest(c).sources.pop_back(); },
         "forest regression sources: 5 sources for 6 targets"},
        {"model index", [&](ClassifierContent& c) { model(c).model_index = 1; }, "model stage names model 1 of 1"},
        {"negative model index", [&](ClassifierContent& c) { model(c).model_index = -1; }, "model stage names model -1 of 1"},
        {"input source", [&](ClassifierContent& c) { model(c).lists[0][0] = 49; }, "input source parameter 49 lies outside 0..48"},
        {"input target", [&](ClassifierContent& c) { model(c).lists[1][0] = 30; }, "input target model parameter 30 lies outside 0..29"},
        {"landmark source", [&](ClassifierContent& c) { model(c).lists[2][0] = 186; }, "landmark source output 186 lies outside 0..185"},
        {"landmark target", [&](ClassifierContent& c) { model(c).lists[3][0] = -2; }, "landmark target value -2 lies outside 0..171"},
        {"parameter target", [&](ClassifierContent& c) { model(c).lists[4] = {0}; model(c).lists[5] = {49}; },
         "parameter target 49 lies outside 0..48"},
        {"fewer landmark sources", [&](ClassifierContent& c) { model(c).lists[2].pop_back(); },
         "model landmarks: 171 sources for 172 targets"},
    };
    for (const auto& c : cases) {
        auto content = small_classifier();
        c.change(content);
        const auto text = error_of(write_classifier(content));
        EXPECT_THAT(text, HasSubstr(c.message)) << c.what;
    }
}

TEST_F(ClassifierTest, RefusesEveryCutShortFile)
{
    const auto bytes = write_classifier(small_classifier());
    // Bytes 0 to 7 are the magic and the version, whose errors have other texts, so the cuts start
    // at 8. The step grows with the size (8, 10, 12, 14, 17, 20), which tries the front closely
    // and the rest in few loads. A cut can fall inside a value or leave a count larger than what
    // follows, hence the two accepted messages.
    for (std::size_t size = 8; size < bytes.size(); size += 1 + size / 7) {
        const auto text = error_of(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_THAT(text, ::testing::AnyOf(HasSubstr("ends early"), HasSubstr("not fit the"))) << size;
    }
    // Counts larger than what follows are refused before anything is made.
    auto huge = bytes;
    const std::int32_t count = 0x7fffffff;
    std::memcpy(huge.data() + 8, &count, 4);
    EXPECT_THAT(error_of(huge), HasSubstr("stage count 2147483647 does not fit the"));
    const std::int32_t negative = -3;
    std::memcpy(huge.data() + 8, &negative, 4);
    EXPECT_THAT(error_of(huge), HasSubstr("negative stage count -3"));
}

TEST(ClassifierTables, PixelDifferenceTable)
{
    const auto& table = pixel_difference_table();
    struct Case {
        int a;
        int b;
        int value;
    };
    // Entries for a and b follow 255 * (a - b) / (a + b): 200 and 100 give 25500 / 300 = 85, and
    // swapping them turns the sign. Two zeros give 0 with no sum to divide by. A 1 beside a 0
    // gives 128 where the formula would give 255, so the plain formula cannot stand in for the
    // table.
    for (const auto& c : std::vector<Case>{{10, 10, 0}, {200, 100, 85}, {100, 200, -85}, {0, 0, 0}, {255, 0, 255},
                                           {0, 255, -255}, {1, 0, 128}, {0, 1, -128}}) {
        EXPECT_EQ(table[static_cast<std::size_t>(c.a)][static_cast<std::size_t>(c.b)], c.value) << c.a << " " << c.b;
    }
}

TEST_F(ClassifierTest, ContextsShareAClassifierWhileOneHoldsIt)
{
    auto content = small_classifier();
    const auto path = write("shared.model", write_classifier(content));
    std::weak_ptr<const LbfClassifier> first;
    {
        LbfCascador a;
        LbfCascador b;
        a.LoadClassifier(path, model_folder());
        b.LoadClassifier(path, model_folder());
        EXPECT_EQ(a.classifier(), b.classifier());
        first = a.classifier();
        // A changed file is not read again while the classifier lives.
        content.fov_degrees = 40;
        write("shared.model", write_classifier(content));
        LbfCascador c;
        c.LoadClassifier(path, model_folder());
        EXPECT_EQ(c.classifier()->fov_degrees, 55);
    }
    // The block's end destroyed all three cascades. That the classifier is gone shows that the
    // cache itself does not own it.
    EXPECT_TRUE(first.expired());
    LbfCascador d;
    d.LoadClassifier(path, model_folder());
    EXPECT_EQ(d.classifier()->fov_degrees, 40) << "the file is loaded again";
}

TEST_F(ClassifierTest, AFailedLoadLeavesNothingInTheCache)
{
    auto content = small_classifier();
    content.version = 41;
    // Both loads use this path, so anything the failed one left in the cache would be found by the
    // second, which must read the rewritten file.
    const auto path = write("later.model", write_classifier(content));
    LbfCascador a;
    EXPECT_THROW(a.LoadClassifier(path, model_folder()), std::runtime_error);
    EXPECT_EQ(a.classifier(), nullptr);
    content.version = 40;
    write("later.model", write_classifier(content));
    a.LoadClassifier(path, model_folder());
    EXPECT_EQ(a.classifier()->stages.size(), 3U);
}

TEST_F(ClassifierTest, DistinctModelStagesAreTheFirstOfEachModel)
{
    auto content = small_classifier();
    content.records.push_back(synthetic_model_record());
    content.records[1].sparse_evaluation = 1;
    content.records[1].build_landmark_submodel = 0;
    // model 0, model 1, model 0 again
    content.stages.push_back(synthetic_model_stage(1));
    content.stages.push_back(synthetic_model_stage(0));
    const auto path = write("distinct.model", write_classifier(content));
    LbfCascador cascade;
    cascade.LoadClassifier(path, model_folder());
    const auto& stages = cascade.classifier()->stages;
    // The stages are now reset, forest, model 0, model 1, model 0. Stage 4 repeats model 0 and is
    // left out, so stages 2 and 3 remain, in cascade order.
    ASSERT_EQ(cascade.distinct_model_stages().size(), 2U);
    // Addresses are compared: the list points into the classifier's own stages, so its entries are
    // good only while that classifier lives.
    EXPECT_EQ(cascade.distinct_model_stages()[0], &stages[2]);
    EXPECT_EQ(cascade.distinct_model_stages()[1], &stages[3]);
    EXPECT_EQ(cascade.first_model_stage(), &stages[2]);
    EXPECT_NE(cascade.work_image(), nullptr);
    EXPECT_EQ(cascade.work_image()[2048 * 2048 - 1], 0);
    EXPECT_EQ(cascade.pool().worker_count(), 1U);
}
