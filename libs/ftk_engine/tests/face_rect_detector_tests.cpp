#include <zyk/ftk_engine/face_rect_detector.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int frame_width = 480;
constexpr int frame_height = 640;

// A working plane: engine point (x, y) is byte y + 640 (479 - x).
struct Plane {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(frame_width * frame_height, 120);

    void set(int x, int y, std::uint8_t value) { bytes[static_cast<std::size_t>(y + frame_height * (frame_width - 1 - x))] = value; }

    // Draws the pattern the built-in cascade knows as a square face.
    void face(int x0, int y0, int side)
    {
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c) {
                const float u = static_cast<float>(c) / static_cast<float>(side - 1);
                const float v = static_cast<float>(r) / static_cast<float>(side - 1);
                set(x0 + c, y0 + r, face_detector_pattern(u, v));
            }
        }
    }
};

FTKInitialFaceRectDetector detector()
{
    FTKInitialFaceRectDetector d;
    d.init(frame_width, frame_height);
    return d;
}

} // namespace

TEST(FaceRectDetectorModel, WindowSizesAndNormalisedDifferences)
{
    const auto& model = builtin_face_detector_model();
    const std::array<int, 37> sizes{20,  22,  24,  27,  29,  32,  35,  39,  43,  47,  52,  57,  63,
                                    69,  76,  84,  92,  101, 111, 122, 135, 148, 163, 179, 197, 217,
                                    238, 262, 288, 317, 349, 384, 422, 465, 511, 562, 618};
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        EXPECT_EQ(model.window_sizes[k], sizes[k]) << k;
    }
    EXPECT_EQ(model.npd[0][0], 128);
    EXPECT_EQ(model.npd[77][77], 128);
    EXPECT_EQ(model.npd[255][0], 255);
    EXPECT_EQ(model.npd[0][255], 0);
    EXPECT_EQ(model.npd[30][10], 192); // (0.5 + 1) x 128
    EXPECT_FLOAT_EQ(model.thresholds[0], -0.9845F);
    EXPECT_FLOAT_EQ(model.thresholds[40], 3.5131F);
    // Every split's children lie inside the tables.
    for (const auto& split : model.splits) {
        for (const auto child : {split.child_in, split.child_out}) {
            EXPECT_LT(child, static_cast<int>(detector_split_nodes));
            EXPECT_LT(-child - 1, static_cast<int>(detector_leaves));
        }
    }
}

TEST(FaceRectDetector, FindsADrawnFaceAndNothingInAPlainFrame)
{
    auto d = detector();
    Plane plain;
    EXPECT_TRUE(d.detect(55, 620, plain.bytes.data(), 2, {}, 0).empty());
    EXPECT_FALSE(d.scan_interrupted());

    Plane frame;
    frame.face(150, 200, 160);
    const auto found = d.detect(55, 620, frame.bytes.data(), 2, {}, 0);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_NEAR(found[0].x, 150, 12);
    EXPECT_NEAR(found[0].y, 200, 12);
    EXPECT_NEAR(found[0].size, 160, 16);
    EXPECT_GT(found[0].score, 0.0F);

    // Windows whose corner lies in a tracked box are skipped: the same face
    // is not found again.
    EXPECT_TRUE(d.detect(55, 620, frame.bytes.data(), 2, {{120, 170, 60, 0.0F}}, 0).empty());

    // Two faces, at most n results.
    frame.face(300, 420, 120);
    EXPECT_EQ(d.detect(55, 620, frame.bytes.data(), 2, {}, 0).size(), 2U);
    EXPECT_EQ(d.detect(55, 620, frame.bytes.data(), 1, {}, 0).size(), 1U);
}

TEST(FaceRectDetector, WindowSizeLimitsOfTheRegion)
{
    struct Case {
        const char* name;
        bool full_frame;
        int face_x, face_y, face_side;
        int min_size, max_size;
        int smallest, largest; // raw window sizes expected at the ends
    };
    const std::vector<Case> cases{
        {"inner region: effective max 360", false, 70, 100, 349, 55, 620, 0, 349},
        {"full frame: effective max 480", true, 5, 80, 465, 55, 620, 0, 465},
        {"min 55 starts at 57", false, 150, 200, 57, 55, 620, 57, 0},
    };
    for (const auto& c : cases) {
        auto d = detector();
        d.full_frame = c.full_frame;
        Plane frame;
        frame.face(c.face_x, c.face_y, c.face_side);
        std::vector<ftk_detection> raw;
        const int x0 = c.full_frame ? 0 : 60;
        const int y0 = c.full_frame ? 0 : 30;
        d.scan_windows(frame.bytes.data(), c.min_size, c.max_size, x0, y0, frame_width - 2 * x0, frame_height - 2 * y0,
                       raw, 0);
        ASSERT_FALSE(raw.empty()) << c.name;
        const auto [lo, hi] = std::minmax_element(raw.begin(), raw.end(), [](const auto& a, const auto& b) {
            return a.size < b.size;
        });
        if (c.smallest > 0) {
            EXPECT_EQ(lo->size, c.smallest) << c.name;
        }
        if (c.largest > 0) {
            EXPECT_EQ(hi->size, c.largest) << c.name;
        }
    }
}

TEST(FaceRectDetector, ABudgetInterruptsAndResumesTheScan)
{
    auto d = detector();
    d.full_frame = true;
    Plane frame;
    frame.face(150, 200, 160);
    // A full scan takes far longer than a millisecond.
    (void)d.detect(20, 620, frame.bytes.data(), 2, {}, 1);
    ASSERT_TRUE(d.scan_interrupted());
    const auto stopped_at = d.resume_size;

    // Resuming carries on at the size it stopped at or below.
    (void)d.detect(20, 620, frame.bytes.data(), 2, {}, 1);
    if (d.scan_interrupted()) {
        EXPECT_LE(d.resume_size, stopped_at);
    }

    // Other sizes abandon it; so does a budget of 0, which scans to the end.
    (void)d.detect(20, 620, frame.bytes.data(), 2, {}, 1);
    ASSERT_TRUE(d.scan_interrupted());
    std::vector<ftk_detection> none;
    d.scan_windows(frame.bytes.data(), 400, 400, 0, 0, 480, 640, none, 0);
    EXPECT_FALSE(d.scan_interrupted());
    int calls = 0;
    while (true) {
        (void)d.detect(20, 620, frame.bytes.data(), 2, {}, 2);
        ++calls;
        if (!d.scan_interrupted() || calls > 100000) {
            break;
        }
    }
    EXPECT_FALSE(d.scan_interrupted());
    EXPECT_GT(calls, 1);

    // The cascade order stays a permutation of the trees.
    std::vector<int> trees;
    for (const auto& stat : d.tree_stats) {
        trees.push_back(stat.tree);
    }
    std::sort(trees.begin(), trees.end());
    for (int i = 0; i < static_cast<int>(detector_trees); ++i) {
        EXPECT_EQ(trees[static_cast<std::size_t>(i)], i);
    }
}

TEST(FaceRectDetector, GroupingAtTheOverlapLimit)
{
    // Squares of side 23 shifted by 17 overlap with intersection / union of
    // exactly 0.15; shifted by 18 they do not.
    std::vector<int> labels;
    EXPECT_EQ(group_detections({{0, 0, 23, 1}, {17, 0, 23, 1}}, 0.15, labels), 1U);
    EXPECT_EQ(group_detections({{0, 0, 23, 1}, {18, 0, 23, 1}}, 0.15, labels), 2U);
    // Labels follow the first members; a chain joins through its middle.
    EXPECT_EQ(group_detections({{300, 300, 20, 1}, {0, 0, 20, 1}, {5, 0, 20, 1}, {10, 0, 20, 1}, {300, 305, 20, 1}},
                               0.15, labels),
              2U);
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 1, 1, 0}));
}
