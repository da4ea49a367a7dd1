/*
 * Drives the tracking engine through its C-style interface and looks into the context behind it to
 * see what each call changed. Creating a context also makes it current on the thread, and the
 * settings, offers, frames and result calls that follow act on that current context. The slot does
 * not own what it points to, so a test has to destroy its contexts itself, making an earlier one
 * current again first. Model files are written once for the suite and shared by its tests.
 */
#include <zyk/ftk_engine/ftk_api.hpp>
#include <zyk/ftk_engine/ftk_context.hpp>

#include "synthetic_models.hpp"

#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <filesystem>

using namespace lbf::testing;
using ::testing::HasSubstr;
using zyk::testing::message_of;

namespace {

// Has no file extension because the error text puts a colon directly after this path. Moving the
// API source changes the message and therefore this constant.
const std::string api_source = "libs/ftk_engine/zyk/ftk_engine/ftk_api";

// Writes the synthetic classifier once per suite, since the tests only read it, and clears the
// current slot after each test so that no test inherits a context.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder() = (std::filesystem::temp_directory_path() / ("zyk_ftk_context_tests_" + std::to_string(::getpid()))).string();
        // Clears what an earlier process with the same id may have left behind.
        std::filesystem::remove_all(folder());
        files() = write_small_classifier(folder());
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder()); }
    void TearDown() override
    {
        // Only empties the slot and destroys nothing, so a test must still call
        // ftk_destroy_current for its contexts.
        ftk_make_current(nullptr);
    }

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
    // Besides returning the context, this puts it in the current slot. A context that was there
    // before stays alive but is no longer reachable through the slot.
    static FTKContext* create(ftk_info* info = nullptr)
    {
        return ftk_create_default_context(files().classifier.c_str(), files().model_folder.c_str(), info);
    }
    // One luminance byte per pixel, all equal, so the detector has no contrast to find a face in.
    static std::vector<std::uint8_t> grey_frame() { return std::vector<std::uint8_t>(480 * 640, 128); }
};

} // namespace

TEST_F(EngineTest, AFreshContextSearchesAtRotation90)
{
    ftk_info info{};
    auto* context = create(&info);
    EXPECT_EQ(info.landmark_n, 86);
    EXPECT_EQ(info.latents_n, 49);
    EXPECT_EQ(info.width, 480);
    EXPECT_EQ(info.height, 640);
    EXPECT_EQ(info.fov_degrees, 55);
    EXPECT_EQ(context->rotation, 90);
    EXPECT_EQ(context->detector.orientation, 1);

    const auto frame = grey_frame();
    std::vector<ftk_face_box> boxes(2, ftk_face_box{});
    // The -1 values are not among the expected results, so the checks below also show that the
    // outputs were written.
    int state = -1, reserved = -1, no_face = -1;
    float unit = 0.0F;
    ftk_set_mode_flag(true); // scans to completion
    ftk_process_frame(0, frame.data(), boxes.data(), 2, &state, &reserved, &unit, &no_face);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(unit, 1.0F);
    EXPECT_EQ(no_face, 1);
    // The stores are sized by the box count passed with the frame, not by the number of faces
    // found.
    EXPECT_EQ(context->shapes.size(), 2U);
    ftk_destroy_current();
}

TEST_F(EngineTest, RotationAndRateStepSettings)
{
    auto* context = create();
    struct Rotation {
        int given;
        int stored;
    };
    // Angles are brought into 0 to 359 and the orientation is the whole number of quarter turns:
    // -1 becomes 359 and orientation 3, while 725 becomes 5 and orientation 0. The 725 case must
    // stay last, because the code after the loop relies on 5 being stored.
    for (const auto& c : std::vector<Rotation>{{-90, 270}, {450, 90}, {-1, 359}, {-360, 0}, {725, 5}}) {
        ftk_set_rotation(c.given);
        EXPECT_EQ(context->rotation, c.stored) << c.given;
        EXPECT_EQ(context->detector.orientation, c.stored / 90) << c.given;
        EXPECT_EQ(context->cascador.rotation(), c.stored) << c.given;
    }

    // Repeating the stored angle keeps an interrupted scan; a new one drops it.
    context->detector.resume_size = 100;
    ftk_set_rotation(5);
    EXPECT_TRUE(context->detector.scan_interrupted());
    ftk_set_rotation(10);
    EXPECT_FALSE(context->detector.scan_interrupted());
    // Pretends again that a scan was interrupted, since the new rotation has just cleared the
    // mark.
    context->detector.resume_size = 100;
    ftk_set_mode_flag(true);
    EXPECT_FALSE(context->detector.scan_interrupted());
    EXPECT_TRUE(context->detector.full_frame);

    struct Rate {
        unsigned given;
        unsigned step;
    };
    // Rates round up to a multiple of 5 and are held between 5 and 30: 6 gives 10, 0 gives 5 and
    // 1000 gives 30.
    for (const auto& c : std::vector<Rate>{{0, 5}, {5, 5}, {6, 10}, {12, 15}, {20, 20}, {25, 25}, {26, 30}, {1000, 30}}) {
        // Set up afresh in each round because even a repeated step has to clear both: rates 0 and
        // 5 give the same step 5, yet the second call drops the scan and the statistics too. This
        // differs from a repeated rotation, which keeps the scan.
        context->detector.resume_size = 100;
        context->detector.tree_stats.resize(41);
        EXPECT_EQ(ftk_set_rate_step(c.given), c.step) << c.given;
        EXPECT_FALSE(context->detector.scan_interrupted());
        EXPECT_TRUE(context->detector.tree_stats.empty());
    }
    ftk_destroy_current();
}

TEST_F(EngineTest, ContextSlotsAndArgumentChecks)
{
    // Nothing current: destroying does nothing, the rest is refused.
    ftk_destroy_current();
    const auto none = message_of<std::exception>([] { ftk_set_rotation(0); });
    EXPECT_THAT(none, HasSubstr("No tracking context is current on this thread"));
    // The message also has to name the source location where the check failed.
    EXPECT_THAT(none, HasSubstr("At " + api_source + ":"));

    // A second creation takes the slot; the first stays its creator's.
    auto* first = create();
    auto* second = create();
    EXPECT_NE(second, nullptr);

    // A failed creation leaves the current context as it was.
    EXPECT_THROW(ftk_create_default_context((folder() + "/missing.model").c_str(), files().model_folder.c_str(), nullptr),
                 std::runtime_error);
    // Reaching the second context proves that the failed creation neither emptied nor replaced the
    // slot.
    ftk_set_rotation(180);
    EXPECT_EQ(second->rotation, 180);

    const auto bad_threads = message_of<std::exception>([&] { ftk_create_context(files().classifier.c_str(), "", 0, nullptr); });
    EXPECT_THAT(bad_threads, HasSubstr("A context needs at least one thread, not 0"));
    EXPECT_THAT(message_of<std::exception>([] { ftk_create_context(nullptr, nullptr, 2, nullptr); }),
                HasSubstr("A context needs a classifier file and a data folder"));

    const auto frame = grey_frame();
    // The count is 0, so the missing box array is legitimate and the missing plane is the only
    // reason to refuse.
    EXPECT_THAT(message_of<std::exception>([&] { ftk_process_frame(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr); }),
                HasSubstr("A frame needs its luminance plane"));
    EXPECT_THAT(
        message_of<std::exception>([&] { ftk_process_frame(0, frame.data(), nullptr, 2, nullptr, nullptr, nullptr, nullptr); }),
        HasSubstr("A box count of 2 needs a box array"));
    EXPECT_THAT(message_of<std::exception>([&] { ftk_set_face_rects(0, 0, 10, 10, 1000.0F, nullptr, -1, nullptr, 0); }),
                HasSubstr("The box count -1 is negative"));
    // Left uninitialised on purpose of the refusal: the call has to throw before the buffer
    // matters. 172 is two coordinates for 86 landmarks.
    float landmarks[172];
    EXPECT_THAT(message_of<std::exception>([&] {
                    ftk_get_results(0, nullptr, landmarks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
                }),
                HasSubstr("Landmarks need a landmark count"));

    // Destroys the second context and leaves the slot empty; it does not fall back to the first,
    // as the refused reset shows.
    ftk_destroy_current();
    EXPECT_THAT(message_of<std::exception>([] { ftk_reset(); }), HasSubstr("No tracking context is current"));
    // The first context can only be released through the slot, so it has to be made current once
    // more.
    ftk_make_current(first);
    ftk_destroy_current();
}

// The slot only points: creating a second context leaves the first alive for
// its creator, who makes it current again, uses it and destroys it.
TEST_F(EngineTest, TheFirstContextOutlivesTheCreationOfASecond)
{
    auto* first = create();
    auto* second = create();
    ASSERT_NE(first, second);

    ftk_make_current(first);
    ftk_set_rotation(180);
    const auto frame = grey_frame();
    std::vector<ftk_face_box> boxes(2, ftk_face_box{});
    int state = 0;
    ftk_process_frame(0, frame.data(), boxes.data(), 2, &state, nullptr, nullptr, nullptr);
    EXPECT_EQ(first->rotation, 180);
    EXPECT_EQ(state, 2);
    // Still the default 90, so the rotation set above went to the first context alone.
    EXPECT_EQ(second->rotation, 90);
    // Destroys the first context and empties the slot, so the second must be made current
    // explicitly before it can be used.
    ftk_destroy_current();

    ftk_make_current(second);
    ftk_set_rotation(270);
    EXPECT_EQ(second->rotation, 270);
    ftk_destroy_current();
}

// Sides near INT_MAX are added up in 64 bits: the offer is judged, and a
// frame tracks it without overflowing anywhere.
TEST_F(EngineTest, OffersOfHugeSidesDoNotOverflow)
{
    auto* context = create();
    std::vector<ftk_face_box> boxes(2, ftk_face_box{});
    const int huge = std::numeric_limits<int>::max();
    // Position plus side comes to 4294967294 here, which a 32-bit int cannot hold.
    EXPECT_TRUE(ftk_set_face_rects(huge, huge, huge, huge, 1000.0F, boxes.data(), 2, nullptr, 0));
    EXPECT_EQ(context->face_count, 1U);
    const auto frame = grey_frame();
    ftk_process_frame(0, frame.data(), boxes.data(), 2, nullptr, nullptr, nullptr, nullptr);
    for (const auto& box : boxes) {
        // Covers the corners of both boxes, including the one that has no offered face.
        for (const float v : {box.x0, box.y0, box.x1, box.y1, box.x2, box.y2, box.x3, box.y3}) {
            EXPECT_TRUE(std::isfinite(v));
        }
    }
    ftk_destroy_current();
}

TEST_F(EngineTest, OffersAreRefusedByOverlapAndScore)
{
    auto* context = create();
    std::vector<ftk_face_box> boxes(3, ftk_face_box{});
    // No face tracked: 5.0 is enough.
    EXPECT_FALSE(ftk_set_face_rects(200, 300, 120, 120, 4.99F, boxes.data(), 3, nullptr, 0));
    // The threshold is inclusive: 4.99 was refused just above, and 5.0 is accepted while no face
    // is tracked.
    EXPECT_TRUE(ftk_set_face_rects(200, 300, 120, 120, 5.0F, boxes.data(), 3, nullptr, 0));
    EXPECT_EQ(context->face_count, 1U);

    // The tracked face's box as the tracking step would write it: 22 x 22 at
    // the origin. An offer of side 20 at (19, 1) becomes the square (18, 0)
    // of side 22: intersection / union exactly 0.1, refused; at (20, 1) it
    // overlaps less and needs a score of 10.
    boxes[0] = ftk_face_box{1, 0, 0, 22, 0, 22, 22, 0, 22};
    // The squares share 4 x 22 = 88 of a union of 484 + 484 - 88 = 880, which is exactly 0.1.
    // Overlap is decided regardless of score, so even 1000 does not help.
    EXPECT_FALSE(ftk_set_face_rects(19, 1, 20, 20, 1000.0F, boxes.data(), 3, nullptr, 0));
    // One pixel further the shared area is 3 x 22 = 66 of 902, about 0.07, so now the score
    // decides: 9.99 is refused and 10 accepted.
    EXPECT_FALSE(ftk_set_face_rects(20, 1, 20, 20, 9.99F, boxes.data(), 3, nullptr, 0));
    EXPECT_TRUE(ftk_set_face_rects(20, 1, 20, 20, 10.0F, boxes.data(), 3, nullptr, 0));
    EXPECT_EQ(context->face_count, 2U);
    // A zero size and a full box array refuse as well.
    EXPECT_FALSE(ftk_set_face_rects(300, 300, 0, 0, 1000.0F, boxes.data(), 3, nullptr, 0));
    // Two faces are tracked and the array is announced with two boxes, so there is no room
    // although the offer is far away and scores high.
    EXPECT_FALSE(ftk_set_face_rects(300, 300, 50, 50, 1000.0F, boxes.data(), 2, nullptr, 0));

    // Lowering the box count drops the faces beyond it; reset keeps the stores.
    const auto frame = grey_frame();
    ftk_process_frame(0, frame.data(), boxes.data(), 1, nullptr, nullptr, nullptr, nullptr);
    // An upper bound and not an equality, because the remaining face may itself be lost on a plain
    // grey frame.
    EXPECT_LE(context->face_count, 1U);
    EXPECT_EQ(context->shapes.size(), 1U);
    EXPECT_EQ(context->results.size(), 1U);
    // Drops the faces and returns to the searching state, but the shape store keeps the size given
    // by the last frame.
    ftk_reset();
    EXPECT_EQ(context->face_count, 0U);
    EXPECT_EQ(context->state, 2);
    EXPECT_EQ(context->no_face, 1);
    EXPECT_EQ(context->shapes.size(), 1U);
    ftk_destroy_current();
}

namespace {

// Owns the buffers that ftk_get_results allocates and releases them with free. Copying is deleted
// because two copies would free the same memory twice; unfilled pointers stay null, which free
// accepts.
struct Mesh {
    int vertex_count = 0;
    float* vertices = nullptr;
    int uv_count = 0;
    float* uvs = nullptr;
    int triangle_count = 0;
    int* triangles = nullptr;
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    ~Mesh()
    {
        std::free(vertices);
        std::free(uvs);
        std::free(triangles);
    }
    // The count is in floats, three per vertex, so it serves directly as the length of the range.
    [[nodiscard]] std::vector<float> vertex_values() const { return {vertices, vertices + vertex_count}; }
};

} // namespace

TEST_F(EngineTest, ResultsOfEachFaceKeepTheirOwnMesh)
{
    auto* context = create();
    ftk_set_option_flag(false); // faces come only from offers
    std::vector<ftk_face_box> boxes(2, ftk_face_box{});
    ftk_face_prior left{0.3F, 0.0F, 1.5707964F, 0.0F, 0.0F, 1.0F};
    ftk_face_prior right{-0.3F, 0.1F, 1.5707964F, 0.0F, 0.0F, 1.0F};
    ASSERT_TRUE(ftk_set_face_rects(60, 120, 150, 150, 1000.0F, boxes.data(), 2, &left, 2));
    ASSERT_TRUE(ftk_set_face_rects(260, 380, 150, 150, 1000.0F, boxes.data(), 2, &right, 2));
    // Give the results distinct shapes directly, as tracking would.
    context->results[0] = context->shapes[0];
    context->results[1] = context->shapes[1];
    // Changes one coefficient of the second face only, which gives it a different mesh and a value
    // to recognise in latents[20] later.
    context->results[1].params[20] = 0.8F;

    int landmark_count = 0;
    int latent_count = 0;
    std::vector<float> landmarks(172);
    std::vector<float> latents(49);
    ftk_face_pose pose{};
    Mesh a0;
    Mesh b;
    Mesh a1;
    // The scalar outputs are shared and overwritten by each call, while the mesh goes to the
    // object passed in, so earlier meshes can still be compared.
    const auto fetch = [&](int face, Mesh& mesh) {
        ftk_get_results(face, &landmark_count, landmarks.data(), &pose, &latent_count, latents.data(), nullptr,
                        nullptr, &mesh.vertex_count, &mesh.vertices, &mesh.uv_count, &mesh.uvs, &mesh.triangle_count,
                        &mesh.triangles);
    };
    // Face 0 is fetched before and after face 1. Had the second fetch left its shape behind in
    // shared state, a1 would differ from a0.
    fetch(0, a0);
    fetch(1, b);
    fetch(0, a1);
    EXPECT_EQ(a0.vertex_count, 3 * 3308);
    EXPECT_EQ(a0.triangle_count, 3 * 6436);
    EXPECT_EQ(a0.vertex_values(), a1.vertex_values());
    EXPECT_NE(a0.vertex_values(), b.vertex_values());

    // Without a vertex buffer: landmarks, pose and latents, no mesh.
    Mesh none;
    // Wipes what the earlier fetches left, so the checks below cannot pass on old values.
    std::fill(latents.begin(), latents.end(), -1.0F);
    pose = ftk_face_pose{};
    // The null vertex pointer switches off the whole mesh: the count is written as 0 and the uv
    // and triangle pointers stay null, even though places for them are given.
    ftk_get_results(1, &landmark_count, landmarks.data(), &pose, &latent_count, latents.data(), nullptr, nullptr,
                    &none.vertex_count, nullptr, &none.uv_count, &none.uvs, &none.triangle_count, &none.triangles);
    EXPECT_EQ(landmark_count, 86);
    EXPECT_EQ(latent_count, 49);
    EXPECT_EQ(latents[20], 0.8F);
    EXPECT_EQ(pose.valid, 1);
    EXPECT_EQ(pose.origin[0], context->results[1].key_points[0]);
    // Index 15 in the pose corresponds to index 17 in the stored key points, two places further
    // on.
    EXPECT_EQ(pose.key_points[15], context->results[1].key_points[17]);
    EXPECT_EQ(none.vertex_count, 0);
    EXPECT_EQ(none.uvs, nullptr);
    EXPECT_EQ(none.triangles, nullptr);

    // An index past the tracked faces writes nothing.
    landmark_count = -5;
    // Two faces are tracked, so index 2 is the first one past the end. It is not an error, and the
    // -5 has to survive.
    ftk_get_results(2, &landmark_count, landmarks.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(landmark_count, -5);
    ftk_destroy_current();
}

TEST_F(EngineTest, ASearchingFrameStartsTrackingTheFaceItFinds)
{
    auto* context = create();
    // A fresh context stands at 90, at which the upright pattern drawn below would not be read
    // upright.
    ftk_set_rotation(0); // the detector reads windows upright
    ftk_set_mode_flag(true); // without faces the scan runs to completion
    std::vector<std::uint8_t> frame(480 * 640, 120);
    const int x0 = 150, y0 = 220, side = 170;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // Dividing by side - 1 makes the pattern run from 0 to 1 with both edges included.
            const float u = static_cast<float>(c) / static_cast<float>(side - 1);
            const float v = static_cast<float>(r) / static_cast<float>(side - 1);
            // The plane stores x from right to left in runs of 640 bytes. The corner (150, 220)
            // lands at 220 + 640 x 329 = 210780.
            frame[static_cast<std::size_t>(y0 + r + 640 * (479 - (x0 + c)))] = face_detector_pattern(u, v);
        }
    }
    std::vector<ftk_face_box> boxes(2, ftk_face_box{});
    int state = 0, no_face = -1;
    ftk_process_frame(0, frame.data(), boxes.data(), 2, &state, nullptr, nullptr, &no_face);
    // The same call both finds the face and starts tracking it, so a single frame is enough to
    // reach state 3 and fill the first box.
    EXPECT_EQ(context->face_count, 1U);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(no_face, 0);
    EXPECT_EQ(boxes[0].valid, 1);
    EXPECT_EQ(boxes[1].valid, 0);
    EXPECT_EQ(boxes[0].x1 - boxes[0].x0, boxes[0].y3 - boxes[0].y0); // a square
    // Tracking started, so the scan is not left interrupted.
    EXPECT_FALSE(context->detector.scan_interrupted());
    ftk_destroy_current();
}
