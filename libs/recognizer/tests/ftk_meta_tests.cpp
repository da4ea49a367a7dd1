#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

// What the fake stages did, in order.
struct stage_log {
    std::vector<std::string> runs;
    std::vector<bool> engine_options;
    int engines_made = 0;
    int engines_destroyed = 0;
    int landmarks_made = 0;
    int landmarks_destroyed = 0;
    int cleaned = 0;
    // The faces the landmark stage publishes; none: no result at all.
    std::optional<std::vector<face_box>> landmark_faces;
    // Whether the landmark stage loses the faces it tracks in the next frame.
    bool lose = false;
    // What the prior was told of the tracked faces, a frame a call.
    std::vector<followed_faces> told;
    std::vector<face_box> engine_boxes;
};

stage_log* g_log = nullptr;

template<typename Self, typename Interface = i_feature_base>
class fake_stage : public base<Self, Interface> {
public:
    explicit fake_stage(const char* name)
        : base<Self, Interface>(name)
        , m_name(name)
    {
    }
    void process_impl(zyk::frame_data&) override { g_log->runs.emplace_back(m_name); }
    void reset() override { ++g_log->cleaned; }

private:
    const char* m_name;
};

struct fake_detector : fake_stage<fake_detector> {
    fake_detector()
        : fake_stage("detector")
    {
    }
};

struct fake_prior : fake_stage<fake_prior, ftk_prior_stage> {
    fake_prior()
        : fake_stage("prior")
    {
    }
    void process_detections(zyk::frame_data&, const followed_faces* tracked, const transformation* engine_frame,
        bool) override
    {
        EXPECT_NE(tracked, nullptr);
        EXPECT_NE(engine_frame, nullptr);
        g_log->runs.emplace_back("prior");
        if (tracked != nullptr) {
            g_log->told.push_back(*tracked);
        }
    }
};

// Follows the faces it published last (or loses them, when told to) and
// publishes the log's faces.
struct fake_landmarks : fake_stage<fake_landmarks, ftk_landmark_stage> {
    fake_landmarks()
        : fake_stage("landmarks")
    {
        ++g_log->landmarks_made;
    }
    ~fake_landmarks() override { ++g_log->landmarks_destroyed; }
    void reset() override
    {
        ++g_log->cleaned;
        m_tracked.clear();
    }
    followed_faces follow(zyk::frame_data&) override
    {
        g_log->runs.emplace_back("follow");
        followed_faces followed;
        for (const face_box& box : m_tracked) {
            followed.found.push_back(g_log->lose ? face_box{} : box);
            followed.lost.push_back(g_log->lose ? box : face_box{});
        }
        if (g_log->lose) {
            m_tracked.clear();
        }
        return followed;
    }
    void start(zyk::frame_data& frame) override
    {
        g_log->runs.emplace_back("landmarks");
        if (!g_log->landmark_faces) {
            return;
        }
        auto result = allocate_unique<ftk_recognition_result>();
        place_result(*result, frame.get_event<full_image_t>(), coordinate_frame::landmark);
        result->faces.clear();
        m_tracked.clear();
        for (const face_box& box : *g_log->landmark_faces) {
            face_data face;
            face.face_rect = box;
            result->faces.push_back(face);
            if (box.valid != 0) {
                m_tracked.push_back(box);
            }
        }
        frame.add_event(std::move(result));
    }

private:
    std::vector<face_box> m_tracked;
};

struct fake_preprocessing : fake_stage<fake_preprocessing> {
    fake_preprocessing()
        : fake_stage("y")
    {
    }
    void process_impl(zyk::frame_data& frame) override
    {
        g_log->runs.emplace_back("y");
        frame.add_event(allocate_unique<ftk_y_plane>());
    }
};

struct fake_engine_stage : fake_stage<fake_engine_stage, ftk_tracking_stage> {
    fake_engine_stage()
        : fake_stage("engine")
        , serial(++g_log->engines_made)
    {
    }
    ~fake_engine_stage() override { ++g_log->engines_destroyed; }
    void set_option_flag(bool value) noexcept override { g_log->engine_options.push_back(value); }
    [[nodiscard]] std::vector<face_box> face_boxes() const override { return g_log->engine_boxes; }
    int serial;
};

struct fake_arkit : fake_stage<fake_arkit> {
    fake_arkit()
        : fake_stage("arkit")
    {
    }
};

// The fake stages, each counted as it is made.
ftk_stage_factory fake_stages()
{
    return {
        .detector = [](options_storage&) { return std::make_unique<fake_detector>(); },
        .prior = [](options_storage&) { return std::make_unique<fake_prior>(); },
        .landmarks = [](options_storage&) { return std::make_unique<fake_landmarks>(); },
        .preprocessing = [] { return std::make_unique<fake_preprocessing>(); },
        .engine = [](options_storage&) { return std::make_unique<fake_engine_stage>(); },
        .arkit = [] { return std::make_unique<fake_arkit>(); },
    };
}

const face_box present{1, 0, 0, 100, 0, 100, 100, 0, 100};

class ftk_meta_test : public ::testing::Test {
protected:
    // The stages of `meta` go before `log` does.
    ftk_meta_test() { g_log = &log; }

    // The stages run for one frame of a width x height picture at `at`
    // milliseconds.
    std::vector<std::string> run(std::int64_t at, bool external = false, std::uint32_t width = 480,
        std::uint32_t height = 640, std::optional<std::uint64_t> video_time_ns = std::nullopt)
    {
        clock.set(std::chrono::milliseconds(at));
        log.runs.clear();
        frame_data frame;
        frame.add_full_img(full_image_t(bpc8_image_t(image_format(width, height),
            color_plane_vector(std::vector<std::uint8_t>(std::size_t{width} * height * 3, 0)),
            interfaces::pixel_format::rgb)));
        if (external) {
            frame.add_event(allocate_unique<external_faces_data>());
        }
        if (video_time_ns) {
            frame.add_event(allocate_unique<video_time_event>(*video_time_ns));
        }
        meta.process_impl(frame);
        return log.runs;
    }

    // The same for a video's frame at `video_ms` milliseconds of the video,
    // at `at` on the machine's clock.
    std::vector<std::string> run_video(std::int64_t at, std::uint64_t video_ms)
    {
        return run(at, false, 480, 640, video_ms * 1'000'000U);
    }

    using runs = std::vector<std::string>;
    stage_log log;
    options_storage options;
    testing::manual_clock clock;
    ftk_meta meta{options, fake_stages()};
};

TEST_F(ftk_meta_test, external_faces_run_only_the_arkit_regressor)
{
    EXPECT_EQ(ftk_meta::rule.name, std::string("ftk_meta"));
    options.video_processing = true;
    log.landmark_faces = std::vector<face_box>{present};
    EXPECT_EQ(run(1000), (runs{"follow", "detector", "prior", "landmarks"}));
    ASSERT_EQ(meta.face_boxes().size(), 1U);

    EXPECT_EQ(run(2000, true), (runs{"arkit"}));
    EXPECT_FALSE(meta.landmark_mode());
    EXPECT_EQ(meta.face_boxes().size(), 1U) << "the tracked boxes stay";
    EXPECT_NE(meta.landmark_stage(), nullptr) << "no stage is freed";
    EXPECT_EQ(run(3000, true), (runs{"arkit"}));
}

TEST_F(ftk_meta_test, the_detector_runs_while_fewer_faces_than_the_maximum_are_tracked)
{
    // Default options: pipeline mode 2, one face at most. The tracked faces
    // are followed into the frame before the detector looks at it.
    log.landmark_faces = std::vector<face_box>{present};
    EXPECT_EQ(run(1000), (runs{"follow", "detector", "prior", "landmarks"}));
    EXPECT_TRUE(meta.landmark_mode());
    ASSERT_EQ(meta.face_boxes().size(), 1U);
    EXPECT_EQ(meta.face_boxes()[0].valid, 1);
    EXPECT_EQ(run(5000), (runs{"follow", "landmarks"})) << "the one face is tracked";

    // Two faces at most, one tracked: detection after more than 100 ms.
    options.max_faces = 2;
    EXPECT_EQ(run(5000), (runs{"follow", "detector", "prior", "landmarks"}));
    EXPECT_EQ(run(5100), (runs{"follow", "landmarks"})) << "exactly 100 ms is not enough";
    EXPECT_EQ(run(5101), (runs{"follow", "detector", "prior", "landmarks"}));

    // With video processing on the frames' video times, whatever the
    // machine's clock says: a video that starts anew (its time before the
    // last detection's) is looked at at once, then after more than 100 ms of
    // it; a frame's further passes (the same time) are not.
    options.video_processing = true;
    EXPECT_EQ(run_video(9000, 0), (runs{"follow", "detector", "prior", "landmarks"}));
    EXPECT_EQ(run_video(9000, 0), (runs{"follow", "landmarks"}));
    EXPECT_EQ(run_video(60000, 100), (runs{"follow", "landmarks"})) << "exactly 100 ms is not enough";
    EXPECT_EQ(run_video(60000, 100), (runs{"follow", "landmarks"}));
    EXPECT_EQ(run_video(60001, 133), (runs{"follow", "detector", "prior", "landmarks"}));
    EXPECT_EQ(run_video(60002, 133), (runs{"follow", "landmarks"}));
    EXPECT_EQ(run_video(60003, 166), (runs{"follow", "landmarks"}));
    EXPECT_EQ(run_video(60004, 0), (runs{"follow", "detector", "prior", "landmarks"})) << "the video anew";
    // A frame without its video time: only when no face is tracked.
    EXPECT_EQ(run(90000), (runs{"follow", "landmarks"}));
    log.landmark_faces = std::vector<face_box>{};
    EXPECT_EQ(run(90001), (runs{"follow", "landmarks"}));
    EXPECT_TRUE(meta.face_boxes().empty());
    EXPECT_EQ(run(90002), (runs{"follow", "detector", "prior", "landmarks"}));

    // A landmark stage that leaves no result keeps the boxes as they were.
    options.video_processing = false;
    log.landmark_faces = std::vector<face_box>{present, face_box{}};
    run(10000);
    ASSERT_EQ(meta.face_boxes().size(), 1U);
    log.landmark_faces.reset();
    run(20000);
    EXPECT_EQ(meta.face_boxes().size(), 1U);
}

// A face that the landmark network loses in a frame is looked for in that
// frame, however recently the detector ran, and the prior is told where it
// was found last; a face found in the frame is told as found.
TEST_F(ftk_meta_test, a_face_lost_in_a_frame_is_looked_for_in_the_same_frame)
{
    options.max_faces = 2;
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video processing" : "live");
        options.video_processing = video;
        log.landmark_faces = std::vector<face_box>{present};
        log.lose = false;
        log.told.clear();
        meta.reset();
        run(30000);
        EXPECT_EQ(run(30050), (runs{"follow", "landmarks"}));
        log.lose = true;
        EXPECT_EQ(run(30060), (runs{"follow", "detector", "prior", "landmarks"}));
        ASSERT_EQ(log.told.size(), 2U);
        EXPECT_EQ(log.told[0].found.size(), 0U) << "nothing tracked at first";
        ASSERT_EQ(log.told[1].lost.size(), 1U);
        EXPECT_EQ(log.told[1].lost[0].valid, 1);
        EXPECT_EQ(face_box_rect(log.told[1].lost[0]), face_box_rect(present));
        EXPECT_EQ(log.told[1].found[0].valid, 0);
    }
    // Live, a face found in the frame is told as found to the prior.
    options.video_processing = false;
    log.lose = false;
    run(40000);
    ASSERT_EQ(log.told.back().found.size(), 1U);
    EXPECT_EQ(log.told.back().found[0].valid, 1);
    EXPECT_EQ(log.told.back().lost[0].valid, 0);
}

TEST_F(ftk_meta_test, the_landmark_stage_faces_are_tracked_as_boxes_of_the_engine_frame)
{
    // A face of a landscape picture's pixels (100, 50) to (200, 170): the
    // picture lies sideways in the engine frame, its top at the frame's right.
    log.landmark_faces = std::vector<face_box>{face_box{1, 100, 50, 200, 50, 200, 170, 100, 170}};
    run(1000, false, 640, 480);
    ASSERT_EQ(meta.face_boxes().size(), 1U);
    EXPECT_EQ(face_box_rect(meta.face_boxes()[0]), (rect{310, 100, 120, 100}));
}

TEST_F(ftk_meta_test, the_engine_chain_follows_the_pipeline_mode_and_switching_chains_frees_the_other_stage)
{
    options.pipeline_mode = face_pipeline_mode::engine;
    EXPECT_EQ(run(1000), (runs{"y", "engine"}));
    EXPECT_EQ(run(2000), (runs{"y", "engine"}));
    EXPECT_EQ(log.engine_options, (std::vector<bool>{true, true})) << "mode 0 never asks the detector";
    ASSERT_NE(meta.engine_stage(), nullptr);
    EXPECT_EQ(static_cast<fake_engine_stage*>(meta.engine_stage())->serial, 1);

    // Mode 1: the detector only while no face is tracked.
    options.pipeline_mode = face_pipeline_mode::engine_with_detector;
    log.engine_options.clear();
    log.engine_boxes = {present};
    EXPECT_EQ(run(3000), (runs{"detector", "prior", "y", "engine"}));
    EXPECT_EQ(run(4000), (runs{"y", "engine"}));
    EXPECT_EQ(log.engine_options, (std::vector<bool>{false, true}));
    EXPECT_EQ(meta.face_boxes().size(), 1U);

    options.pipeline_mode = face_pipeline_mode::landmarks;
    run(5000);
    EXPECT_EQ(meta.engine_stage(), nullptr);
    EXPECT_EQ(log.engines_destroyed, 1);
    EXPECT_EQ(log.landmarks_made, 1);

    options.pipeline_mode = face_pipeline_mode::engine;
    run(6000);
    ASSERT_NE(meta.engine_stage(), nullptr);
    EXPECT_EQ(static_cast<fake_engine_stage*>(meta.engine_stage())->serial, 2) << "a fresh engine stage";
    EXPECT_EQ(meta.landmark_stage(), nullptr);
    EXPECT_EQ(log.landmarks_destroyed, 1);
}

TEST_F(ftk_meta_test, after_reset_detection_is_due_at_once)
{
    options.max_faces = 2;
    log.landmark_faces = std::vector<face_box>{present};
    run(1000);
    EXPECT_EQ(run(1050), (runs{"follow", "landmarks"}));
    meta.reset();
    EXPECT_TRUE(meta.face_boxes().empty());
    EXPECT_EQ(log.cleaned, 3) << "detector, prior and landmark stage";
    EXPECT_EQ(run(1060), (runs{"follow", "detector", "prior", "landmarks"}));
}

} // namespace
} // namespace zyk::features
