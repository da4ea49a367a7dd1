/*
 * Runs the FTK stage and engine_frame_transform without a real engine. The fixture builds a stage
 * around a shared fake_engine, passes synthetic frames to process_impl, and compares the calls the
 * fake recorded with the ftk_recognition_result event the stage adds to the frame. Options and
 * clock belong to the fixture and change between frames, because the stage picks up new values
 * while it runs. The fake also counts calls made while its context is not current, and make_stage
 * clears the binding so that a missing make_current shows.
 */
#include <zyk/recognizer/internal/features/ftk/ftk_stage.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zyk::features {
namespace {

// Records what the stage asks of the engine; process_frame marks the boxes
// the test lists as found.
struct fake_engine : ftk_engine_calls {
    // The stage holds later results to these 68 landmarks and 36 latents; 480 by 640 is the
    // portrait frame that boxes and priors are expressed in.
    ftk_info info{68, 36, 480, 640, 55};
    // Sent back by get_results. Setting it apart from info produces a count mismatch.
    int returned_landmarks = 68;
    int returned_latents = 36;
    std::vector<std::size_t> found; // box indices process_frame marks valid

    // Only the address is used, as a non-null handle; nothing is read through it as an FTKContext.
    char context_object = 0;
    FTKContext* bound = nullptr;
    int unbound_calls = 0;
    bool destroyed = false;
    std::vector<int> rotations;
    std::vector<unsigned> rate_steps;
    std::vector<bool> mode_flags;
    std::vector<bool> option_flags;
    struct face_rects_call {
        int x, y, w, h;
        float score;
        int box_count;
        ftk_face_prior prior;
        int prior_kind;
    };
    std::vector<face_rects_call> face_rects;
    std::vector<int> box_counts; // of each processed frame
    int result_calls = 0;
    int aux_requests = 0;
    int triangle_requests = 0;
    int resets = 0;

    FTKContext* context() { return reinterpret_cast<FTKContext*>(&context_object); }
    // Counts instead of failing, so a test can check the total at its end, even after the stage is
    // destroyed.
    void check_bound()
    {
        if (bound != context()) {
            ++unbound_calls;
        }
    }

    // Leaves the new context bound, so calls made while the stage is still being created pass
    // check_bound.
    FTKContext* create_context(const char*, const char*, int thread_count, ftk_info* out) override
    {
        EXPECT_EQ(thread_count, 2);
        *out = info;
        bound = context();
        return context();
    }
    void make_current(FTKContext* c) override { bound = c; }
    void destroy_current() override
    {
        check_bound();
        destroyed = true;
    }
    void set_rotation(int degrees) override
    {
        check_bound();
        rotations.push_back(degrees);
    }
    void set_mode_flag(bool value) override
    {
        check_bound();
        mode_flags.push_back(value);
    }
    void set_option_flag(bool value) override
    {
        check_bound();
        option_flags.push_back(value);
    }
    unsigned set_rate_step(unsigned rate) override
    {
        check_bound();
        rate_steps.push_back(rate);
        return rate;
    }
    bool set_face_rects(int x, int y, int w, int h, float score, ftk_face_box*, int box_count,
        const ftk_face_prior* prior, int prior_kind) override
    {
        check_bound();
        // The prior is copied because the pointer need not outlive the call. It is dereferenced
        // unchecked, so it must not be null.
        face_rects.push_back({x, y, w, h, score, box_count, *prior, prior_kind});
        return true;
    }
    void process_frame(std::int64_t, const std::uint8_t*, ftk_face_box* boxes, int box_count, int* state, int*,
        float*, int*) override
    {
        check_bound();
        box_counts.push_back(box_count);
        // Clearing every box first keeps a face of the previous frame from staying valid when the
        // list of found boxes changes.
        for (int i = 0; i < box_count; ++i) {
            boxes[i] = ftk_face_box{};
        }
        for (const std::size_t i : found) {
            // Indices past the limit are skipped, so a small max_faces cannot cause a write
            // outside the array.
            if (static_cast<int>(i) < box_count) {
                // The valid flag, then four corners from the top left: (10, 20), (110, 20), (110,
                // 140), (10, 140). As a rectangle that is 100 by 120 at 10, 20.
                boxes[i] = ftk_face_box{1, 10, 20, 110, 20, 110, 140, 10, 140};
            }
        }
        *state = 7;
    }
    void get_results(int face, int* landmark_count, float* landmarks, ftk_face_pose* pose, int* latent_count,
        float* latents, int*, float**, int* vertex_count, float** vertices, int* uv_count, float** uvs,
        int* triangle_count, int** triangles) override
    {
        check_bound();
        ++result_calls;
        // The count comes in as the room in the caller's array and goes out as the number
        // returned; the smaller one bounds the writing. Values carry the face index, so face 1 has
        // 1135 at index 135.
        for (int i = 0; i < 2 * std::min(*landmark_count, returned_landmarks); ++i) {
            landmarks[i] = static_cast<float>(face * 1000 + i);
        }
        *landmark_count = returned_landmarks;
        for (int i = 0; i < std::min(*latent_count, returned_latents); ++i) {
            latents[i] = 0.5f;
        }
        *latent_count = returned_latents;
        pose->valid = 1;
        pose->pose[11] = -40.0f;
        *vertex_count = 6;
        *vertices = static_cast<float*>(std::realloc(*vertices, 6 * sizeof(float)));
        // The buffer went through realloc, so the caller may pass null or the block of an earlier
        // call. Face 1 gets 1 to 6.
        for (int i = 0; i < 6; ++i) {
            (*vertices)[i] = static_cast<float>(face + i);
        }
        // Null means the caller does not want this data. Otherwise it gets a new malloc block that
        // the fake keeps no pointer to, so the caller owns it.
        if (uvs != nullptr) {
            ++aux_requests;
            *uv_count = 4;
            *uvs = static_cast<float*>(std::malloc(4 * sizeof(float)));
            for (int i = 0; i < 4; ++i) {
                (*uvs)[i] = 0.25f * static_cast<float>(i);
            }
        }
        if (triangles != nullptr) {
            ++triangle_requests;
            *triangle_count = 3;
            *triangles = static_cast<int*>(std::malloc(3 * sizeof(int)));
            for (int i = 0; i < 3; ++i) {
                (*triangles)[i] = i;
            }
        }
    }
    void reset() override
    {
        check_bound();
        ++resets;
    }
};

class ftk_stage_test : public ::testing::Test {
protected:
    // Uses whatever engine the fixture holds now, so a test that swaps the engine must do so
    // before this call.
    std::unique_ptr<ftk_stage> make_stage()
    {
        auto stage = ftk_stage::create(options, engine);
        // Another stage's context may be current on this thread meanwhile.
        engine->bound = nullptr;
        return stage;
    }

    // Builds a frame from one black RGB picture of width * height * 3 bytes and one ftk_y_plane
    // event, of which only the basis transform is set.
    frame_data frame(const transformation& plane_basis = transformation(270U), std::int32_t face_orientation = 0,
        std::uint32_t width = 480, std::uint32_t height = 640)
    {
        frame_data f;
        image_format format(width, height);
        format.face_orientation = face_orientation;
        f.add_full_img(full_image_t(bpc8_image_t(format, color_plane_vector(std::vector<std::uint8_t>(width * height * 3, 0)),
            interfaces::pixel_format::rgb)));
        auto plane = allocate_unique<ftk_y_plane>();
        plane->basis_transform = plane_basis;
        f.add_event(std::move(plane));
        return f;
    }

    resource_manager rm;
    options_storage options;
    // Shared with the stage, so the records can still be read after the stage is gone.
    std::shared_ptr<fake_engine> engine = std::make_shared<fake_engine>();
    // Time moves only when a test sets it, so limits can be hit to the millisecond.
    testing::manual_clock clock{std::chrono::milliseconds(1000)};
};

TEST_F(ftk_stage_test, found_boxes_are_copied_into_one_face_each_and_mesh_data_is_fetched_once)
{
    auto stage = make_stage();
    EXPECT_EQ(stage->get_name(), "FTK");
    EXPECT_TRUE(stage->runs_on_processing_thread());
    EXPECT_EQ(engine->rate_steps, (std::vector<unsigned>{15}));

    // Set after creation: the limit is read for each frame and arrives as the box count of
    // process_frame.
    options.max_faces = 3;
    engine->found = {1};
    frame_data first = frame();
    stage->process_impl(first);
    EXPECT_EQ(engine->box_counts, (std::vector<int>{3}));
    const auto& result = first.get_event<ftk_recognition_result>();
    EXPECT_EQ(result.frame_rect, (rect{0, 0, 480, 640}));
    EXPECT_EQ(result.engine_state, 7);
    ASSERT_EQ(result.faces.size(), 3U);
    // A box without a face keeps its slot with default data, so an index in faces is also the
    // index of the engine's box.
    for (const std::size_t i : {0U, 2U}) {
        EXPECT_EQ(result.faces[i].face_rect.valid, 0) << i;
        EXPECT_TRUE(result.faces[i].landmarks.empty()) << i;
    }
    const face_data& face = result.faces[1];
    EXPECT_EQ(face.model_kind, face_model_kind::engine);
    EXPECT_EQ(face.get_face_rect(), (interfaces::pixel_rect{10, 20, 100, 120}));
    // 68 landmarks of two floats each; the last value is 1 * 1000 + 135.
    ASSERT_EQ(face.landmarks.size(), 136U);
    EXPECT_EQ(face.landmarks[135], 1135.0f);
    EXPECT_EQ(face.latents, std::vector<float>(36, 0.5f));
    EXPECT_EQ(face.vertices, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(face.emotions.empty());
    EXPECT_EQ(face.camera_pos.valid, 1);
    EXPECT_EQ(face.camera_pos.translation_z, -40.0f);
    EXPECT_EQ(result.aux_vector, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(result.triangles, (std::vector<std::int32_t>{0, 1, 2}));
    ASSERT_EQ(stage->face_boxes().size(), 3U);
    EXPECT_EQ(stage->face_boxes()[1].x2, 110.0f);

    // The second frame copies the stored mesh data without asking again.
    engine->found = {0, 2};
    frame_data second = frame();
    stage->process_impl(second);
    EXPECT_EQ(engine->aux_requests, 1);
    EXPECT_EQ(engine->triangle_requests, 1);
    const auto& again = second.get_event<ftk_recognition_result>();
    // The earlier result is a reference into the first frame, which therefore has to stay alive
    // until here.
    EXPECT_EQ(again.aux_vector, result.aux_vector);
    EXPECT_EQ(again.triangles, result.triangles);
    EXPECT_TRUE(again.faces[0].has_face());
    EXPECT_FALSE(again.faces[1].has_face());
    EXPECT_TRUE(again.faces[2].has_face());

    // Max faces 0: no box, no engine result, one default face.
    options.max_faces = 0;
    // The counter runs on over all frames, so only the difference from here tells whether this
    // frame asked for results.
    const int calls = engine->result_calls;
    frame_data none = frame();
    stage->process_impl(none);
    EXPECT_EQ(engine->box_counts.back(), 0);
    EXPECT_EQ(engine->result_calls, calls);
    const auto& empty = none.get_event<ftk_recognition_result>();
    ASSERT_EQ(empty.faces.size(), 1U);
    EXPECT_FALSE(empty.faces[0].has_face());

    // This is the stage's own reset, which reaches the engine. The later call with a dot is the
    // unique_ptr's: it destroys the stage and, through it, the engine context.
    stage->reset();
    EXPECT_EQ(engine->resets, 1);
    EXPECT_EQ(engine->unbound_calls, 0) << "every engine call follows make_current";
    stage.reset();
    EXPECT_TRUE(engine->destroyed);
    EXPECT_EQ(engine->unbound_calls, 0);
}

TEST_F(ftk_stage_test, the_rotation_passed_on_follows_the_plane_and_the_face_orientation)
{
    struct rotation_case {
        const char* what;
        transformation plane;
        std::int32_t face_orientation;
        int expected;
    };
    // The first three results are plane angle plus face orientation plus 180: 270 + 0 + 180 = 450,
    // 0 + 90 + 180 = 270, 0 + 0 + 180 = 180. The sum is not wrapped at 360. The last matrix
    // stretches x by 20, so a tall rectangle comes out wide and the result is a quarter turn less.
    const rotation_case cases[] = {
        {"plane turned by 270", transformation(270U), 0, 450},
        {"plane not turned", transformation(), 90, 270},
        // A perspective has no angle: its map of a tall rectangle decides.
        {"perspective, tall", transformation(transformation::matrix_t{1, 0, 0, 0, 1, 0, 0, 0.0001f, 1}), 0, 180},
        {"perspective, wide", transformation(transformation::matrix_t{20, 0, 0, 0, 1, 0, 0, 0.0001f, 1}), 0, 90},
    };
    auto stage = make_stage();
    for (const auto& c : cases) {
        frame_data f = frame(c.plane, c.face_orientation);
        stage->process_impl(f);
        EXPECT_EQ(engine->rotations.back(), c.expected) << c.what;
    }
}

// The rate is 30 with video processing and 15 without; it rises to 20 after more than 2 s without
// a face. That boost ends after more than 0.3 s, or at once when a face is found.
TEST_F(ftk_stage_test, rate_steps_follow_video_processing_and_the_time_without_a_face)
{
    auto stage = make_stage();
    // Returns the rate set last, which may stem from an earlier frame. Where no new call is
    // expected, the size of the list is compared as well.
    const auto step_after = [&](std::int64_t at) {
        clock.set(std::chrono::milliseconds(at));
        frame_data f = frame();
        stage->process_impl(f);
        return engine->rate_steps.back();
    };
    options.video_processing = true;
    EXPECT_EQ(step_after(1000), 30U);
    EXPECT_EQ(engine->mode_flags, (std::vector<bool>{true}));
    options.video_processing = false;
    EXPECT_EQ(step_after(1000), 15U);
    EXPECT_EQ(engine->mode_flags, (std::vector<bool>{true, false}));

    // The last frames found no face since 1000 ms.
    const std::size_t steps = engine->rate_steps.size();
    EXPECT_EQ(step_after(3000), 15U) << "exactly 2 s is not more than 2 s";
    // An unchanged rate is not sent to the engine again.
    EXPECT_EQ(engine->rate_steps.size(), steps);
    // 2100 ms without a face start the boost, and its 0.3 s count from here: 3400 is 300 ms later,
    // 3401 is 301 ms.
    EXPECT_EQ(step_after(3100), 20U);
    EXPECT_EQ(step_after(3400), 20U) << "exactly 0.3 s is not more than 0.3 s";
    EXPECT_EQ(step_after(3401), 15U);
    // The wait starts anew where the boost ended: 5402 - 3401 = 2001 ms.
    EXPECT_EQ(step_after(5402), 20U);
    engine->found = {0};
    EXPECT_EQ(step_after(5403), 15U) << "a face found while boosted";
    const std::size_t settled = engine->rate_steps.size();
    // Box 0 is still found, so the long gap since the last frame starts no boost.
    step_after(9000);
    EXPECT_EQ(engine->rate_steps.size(), settled);
}

TEST_F(ftk_stage_test, counts_other_than_the_engine_info_are_refused)
{
    struct count_case {
        int landmarks, latents;
        const char* message;
    };
    // Each case is off by one in a single count, so the message tells which check refused it.
    for (const auto& c : {count_case{68, 35, "m_latents_cnt == m_ftk_info.latents_n"},
             count_case{67, 36, "m_landmark_cnt == m_ftk_info.landmark_n"}}) {
        engine = std::make_shared<fake_engine>();
        // The counts come from get_results, so a face must be found for there to be anything to
        // compare.
        engine->found = {0};
        engine->returned_landmarks = c.landmarks;
        engine->returned_latents = c.latents;
        auto stage = make_stage();
        frame_data f = frame();
        EXPECT_LOCATED_THROW(stage->process_impl(f), std::logic_error,
            "libs/recognizer/zyk/recognizer/internal/features/ftk/ftk_stage", c.message);
        // The frame gets no event at all, so its readers cannot meet a half-filled result.
        EXPECT_EQ(f.find_event<ftk_recognition_result>(), nullptr);
    }
}

TEST_F(ftk_stage_test, new_faces_start_from_their_box_in_the_engine_frame_and_the_estimated_pose)
{
    struct prior_case {
        const char* what;
        std::uint32_t width, height;
        // Portrait shifts by half the picture: -140 + 240 = 100, -120 + 320 = 200. In landscape x
        // becomes 240 - y and y becomes x + 320, so y from -120 to 80 gives x from 160 to 360, and
        // x from -140 to 60 gives y from 180 to 380.
        rect expected;
        float roll;
    };
    // A portrait picture fills the engine frame as it is; a landscape one is
    // turned by a quarter, which the roll takes up.
    const prior_case cases[] = {
        {"portrait", 480, 640, {100, 200, 200, 200}, 0.3f},
        {"landscape", 640, 480, {160, 180, 200, 200}, static_cast<float>(0.3 - std::numbers::pi / 2.0)},
    };
    // The engine finds no box in either frame, so one stage can take the prior as a new face both
    // times.
    auto stage = make_stage();
    for (const auto& c : cases) {
        frame_data f = frame(transformation(270U), 0, c.width, c.height);
        auto priors = allocate_unique<ftk_prior_result>();
        prior_record p;
        // In the picture's own space, centred on the origin.
        p.crop = transformation(rect{-140, -120, 200, 200}, rect{0, 0, 128, 128});
        p.input_rect = rect{0, 0, 128, 128};
        p.yaw = 0.1f;
        p.pitch = 0.2f;
        p.roll = 0.3f;
        p.tx = 0.1f;
        p.ty = 0.05f;
        p.scale = 1.0f;
        priors->records = {p};
        f.add_event(std::move(priors));
        stage->process_impl(f);
        ASSERT_FALSE(engine->face_rects.empty()) << c.what;
        const auto& call = engine->face_rects.back();
        EXPECT_EQ((rect{call.x, call.y, call.w, call.h}), c.expected) << c.what;
        EXPECT_EQ(call.score, 1000.0f);
        EXPECT_EQ(call.prior_kind, 6);
        const float cx = static_cast<float>(c.expected.x) + 100.0f;
        const float cy = static_cast<float>(c.expected.y) + 100.0f;
        EXPECT_FLOAT_EQ(call.prior.yaw, 0.1f) << c.what;
        EXPECT_FLOAT_EQ(call.prior.pitch, 0.2f) << c.what;
        EXPECT_NEAR(call.prior.roll, c.roll, 1e-6f) << c.what;
        // The centre's distance from the middle of the frame, in half box sizes, plus an offset.
        // Portrait: (400 - 480) / 200 + 0.05 = -0.35.
        EXPECT_NEAR(call.prior.tx, (cx * 2.0f - 480.0f) / 200.0f + 0.05f, 1e-5f) << c.what;
        // The sign is turned for y. Portrait: -((600 - 640) / 200 + 0.1) = 0.1.
        EXPECT_NEAR(call.prior.ty, -((cy * 2.0f - 640.0f) / 200.0f + 0.1f), 1e-5f) << c.what;
        EXPECT_NEAR(call.prior.scale, 200.0f / 640.0f * 0.9f, 1e-6f) << c.what;
    }
}

TEST(engine_frame, maps_the_picture_into_the_portrait_engine_frame)
{
    struct frame_case {
        std::uint32_t width, height;
        // For 1280 x 960 the quarter turn comes with a scale of 0.5: x is 240 + 480 * 0.5 = 480
        // and y is 640 * 0.5 + 320 = 640.
        point2d from, to;
    };
    // The picture's own space is centred on the origin.
    const frame_case cases[] = {
        {480, 640, {-240, -320}, {0, 0}},
        {480, 640, {240, 320}, {480, 640}},
        {640, 480, {-320, -240}, {480, 0}},
        {640, 480, {320, 240}, {0, 640}},
        {1280, 960, {640, -480}, {480, 640}},
    };
    for (const auto& c : cases) {
        frame_data f;
        f.add_full_img(full_image_t(bpc8_image_t(image_format(c.width, c.height),
            color_plane_vector(std::vector<std::uint8_t>(c.width * c.height * 3, 0)), interfaces::pixel_format::rgb)));
        const point2d p = engine_frame_transform(f).transform_point(c.from);
        EXPECT_NEAR(p.x, c.to.x, 1e-3f) << c.width << " x " << c.height;
        EXPECT_NEAR(p.y, c.to.y, 1e-3f) << c.width << " x " << c.height;
    }
}

} // namespace
} // namespace zyk::features
