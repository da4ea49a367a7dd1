#pragma once

// Face tracking as one feature: the features of faces depend on it and read
// the face result it leaves in the frame. Each frame it chooses a chain of
// stages and runs them in turn:
// - faces the host tracked itself: the arkit regressor alone;
// - pipeline mode 2 or video processing: the landmark network follows the
//   tracked faces, then detector and prior look for new ones when detection
//   is due (fewer faces than the most asked for, and no face, or 100 ms since
//   the last look) or a face was lost, and the landmark network starts them;
// - otherwise: detector and prior network when detection is due, then the
//   luminance plane and the tracking engine.
// It owns its stages, makes them on first use and frees the landmark or
// engine stage when the other chain takes over.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_stage.hpp>
#include <zyk/recognizer/internal/features/ftk/tracking_stages.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/clock.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zyk::features {

// Makes the stages face tracking runs on, each when it is first needed.
struct ftk_stage_factory {
    std::function<std::unique_ptr<i_feature_base>(options_storage&)> detector;
    std::function<std::unique_ptr<ftk_prior_stage>(options_storage&)> prior;
    std::function<std::unique_ptr<ftk_landmark_stage>(options_storage&)> landmarks;
    std::function<std::unique_ptr<i_feature_base>()> preprocessing;
    std::function<std::unique_ptr<ftk_tracking_stage>(options_storage&)> engine;
    std::function<std::unique_ptr<i_feature_base>()> arkit;
};

// The result of a frame in which no face could be tracked: one face, not
// present, in the engine frame.
[[nodiscard]] unique_event_ptr<ftk_recognition_result> faceless_result(const zyk::frame_data& frame);
// Warns once that a stage of face tracking is off, and why.
void log_stage_off(const char* what, const std::exception& why);
// The built-in stages: detector, prior and landmark networks, luminance
// plane, tracking engine and the fit of the host's faces.
[[nodiscard]] ftk_stage_factory default_ftk_stages();

// A rectangle {x, y, w, h} of a face box: its first and third corners,
// truncated toward zero.
[[nodiscard]] rect face_box_rect(const face_box& box);
// The box of a rectangle, present.
[[nodiscard]] face_box make_present_box(const rect& r);

class ftk_meta : public base<ftk_meta> {
public:
    static const feature_rule rule;

    // On the built-in stages.
    explicit ftk_meta(options_storage& options)
        : ftk_meta(options, default_ftk_stages())
    {
    }

    // On the stages `stages` makes. Detection times are read from the
    // monotonic clock (zyk/utils/clock.hpp), in video processing from the
    // frames' video times.
    ftk_meta(options_storage& options, ftk_stage_factory stages)
        : base(rule)
        , m_options(&options)
        , m_stages(std::move(stages))
    {
    }

    ftk_meta(const ftk_meta&) = delete;
    ftk_meta& operator=(const ftk_meta&) = delete;

    ~ftk_meta() override
    {
        m_arkit.reset();
        m_landmarks.reset();
        m_prior.reset();
        m_detector.reset();
        m_engine.reset();
        m_preprocessing.reset();
    }

    void process_impl(zyk::frame_data& frame) override
    {
        run_chain(frame);
        // Every frame leaves with a face result, without a face when the
        // chain's stage is off (its head model, network or engine data
        // missing or damaged): the features of faces read it.
        if (frame.find_event<ftk_recognition_result>() == nullptr) {
            frame.add_event(faceless_result(frame));
        }
    }

private:
    // The stages of the frame's chain.
    void run_chain(zyk::frame_data& frame)
    {
        build_chain(frame);
        if (m_external_faces) {
            if (m_arkit) {
                m_arkit->process_impl(frame);
            }
            return;
        }
        const std::uint32_t max_faces = m_options->max_faces.load();
        const auto present = [](const std::vector<face_box>& boxes) {
            return static_cast<std::uint32_t>(
                std::count_if(boxes.begin(), boxes.end(), [](const face_box& b) { return b.valid != 0; }));
        };
        if (m_landmark_mode) {
            // Detections are told from the tracked faces where they are in
            // this frame (ftk_prior_nn::process_detections): one on a face
            // found here is that face, one within reach of a face lost here
            // (or found where the detector sees none) that face, moved, and
            // the others new people. A lost face is looked for at once.
            const followed_faces followed = m_landmarks->follow(frame);
            const std::uint32_t found = present(followed.found);
            if (found < max_faces) {
                detect_if_due(frame, found == 0 || present(followed.lost) > 0, followed);
            }
            m_landmarks->start(frame);
            collect_landmark_faces(frame);
            return;
        }
        const face_pipeline_mode mode = m_options->pipeline_mode.load();
        const std::uint32_t tracked = present(m_boxes);
        bool option = true;
        if (!(mode == face_pipeline_mode::engine || (mode == face_pipeline_mode::engine_with_detector && tracked > 0))) {
            option = false;
            if (tracked < max_faces) {
                detect_if_due(frame, tracked == 0, followed_faces{m_boxes, {}});
            }
        }
        if (m_engine) {
            run_tracking(frame, option);
            m_boxes = m_engine->face_boxes();
        }
    }

    // Runs detector and prior when `now` asks for it or more than 100 ms
    // after the last detection (or before it: the clock went back): on the
    // video's own clock in video processing, so that a run of a video finds
    // the same faces every time, on the monotonic clock otherwise. A
    // processed frame without its video time is looked at only when asked.
    // Live, a box the detector did not see in its last run is unconfirmed
    // and starts no face. A face that moves is not where it was 100 ms ago,
    // so while a run leaves a box unconfirmed the next frame is looked at
    // too, where it meets itself one frame on: no more runs than while no
    // face is tracked, when every frame is looked at.
    void detect_if_due(zyk::frame_data& frame, bool now, const followed_faces& tracked)
    {
        const std::optional<std::int64_t> at = detection_clock(frame);
        const bool due = at && (*at < m_last_detection || *at - m_last_detection > 100);
        const bool look_again = std::exchange(m_look_again, false);
        if (!now && !due && !look_again) {
            return;
        }
        if (at) {
            m_last_detection = *at;
        }
        m_detector->process_impl(frame);
        const auto* boxes = frame.find_event<face_rect_result>();
        m_look_again = boxes != nullptr && !boxes->unconfirmed.empty();
        const transformation engine_frame = engine_frame_transform(frame);
        m_prior->process_detections(frame, &tracked, &engine_frame, m_landmark_mode);
    }

    // The time in milliseconds that detection is timed by: the frame's
    // video time in video processing (none when it has none), the monotonic
    // clock's otherwise.
    [[nodiscard]] std::optional<std::int64_t> detection_clock(const zyk::frame_data& frame) const
    {
        if (!m_options->video_processing.load()) {
            return monotonic_count<std::chrono::milliseconds>();
        }
        if (const auto* time = frame.find_event<video_time_event>()) {
            return static_cast<std::int64_t>(time->value / 1'000'000U);
        }
        return std::nullopt;
    }

public:
    // Drops tracking but keeps the stages.
    void reset() override
    {
        m_boxes.clear();
        m_last_detection = 0;
        m_look_again = false;
        for (i_feature_base* stage : std::initializer_list<i_feature_base*>{
                 m_engine.get(), m_arkit.get(), m_detector.get(), m_prior.get(), m_landmarks.get()}) {
            if (stage != nullptr) {
                stage->clean();
            }
        }
    }

    [[nodiscard]] const std::vector<face_box>& face_boxes() const noexcept { return m_boxes; }
    [[nodiscard]] bool landmark_mode() const noexcept { return m_landmark_mode; }
    [[nodiscard]] ftk_tracking_stage* engine_stage() const noexcept { return m_engine.get(); }
    [[nodiscard]] i_feature_base* landmark_stage() const noexcept { return m_landmarks.get(); }
    [[nodiscard]] i_feature_base* arkit_stage() const noexcept { return m_arkit.get(); }

private:
    // A stage that cannot be made (its data missing or damaged) stays off
    // for good, with one warning naming why.
    template<typename Stage, typename Make>
    void make_stage(std::unique_ptr<Stage>& stage, bool& off, const char* what, Make make)
    {
        if (stage || off) {
            return;
        }
        try {
            stage = make();
        } catch (const std::exception& e) {
            off = true;
            log_stage_off(what, e);
        }
    }

    void build_chain(const zyk::frame_data& frame)
    {
        m_external_faces = frame.find_event<external_faces_data>() != nullptr;
        if (m_external_faces) {
            m_landmark_mode = false;
            make_stage(m_arkit, m_arkit_off, "The fit of the host's faces", [this] { return m_stages.arkit(); });
            return;
        }
        if (!m_detector) {
            m_detector = m_stages.detector(*m_options);
        }
        if (!m_prior) {
            m_prior = m_stages.prior(*m_options);
        }
        if (m_options->pipeline_mode.load() == face_pipeline_mode::landmarks || m_options->video_processing.load()) {
            m_landmark_mode = true;
            m_engine.reset();
            if (!m_landmarks) {
                m_landmarks = m_stages.landmarks(*m_options);
            }
            this->set_runs_on_processing_thread(m_detector->runs_on_processing_thread()
                || m_prior->runs_on_processing_thread() || m_landmarks->runs_on_processing_thread());
            return;
        }
        m_landmark_mode = false;
        if (!m_preprocessing) {
            m_preprocessing = m_stages.preprocessing();
        }
        make_stage(m_engine, m_engine_off, "Face tracking by the engine",
            [this] { return m_stages.engine(*m_options); });
        m_landmarks.reset();
        this->set_runs_on_processing_thread(m_detector->runs_on_processing_thread()
            || m_prior->runs_on_processing_thread() || m_preprocessing->runs_on_processing_thread()
            || (m_engine && m_engine->runs_on_processing_thread()));
    }

    // The landmark stage's faces become the tracked boxes, in the engine
    // frame; without its result the boxes stay.
    void collect_landmark_faces(const zyk::frame_data& frame)
    {
        const auto* result = frame.find_event<ftk_recognition_result>();
        if (result == nullptr) {
            return;
        }
        m_boxes.clear();
        const transformation to_engine = result_to(*result, frame.get_event<full_image_t>(), coordinate_frame::engine);
        for (const face_data& face : result->faces) {
            if (face.face_rect.valid > 0) {
                m_boxes.push_back(make_present_box(to_engine.transform_rect(face_box_rect(face.face_rect))));
            }
        }
    }

    void run_tracking(zyk::frame_data& frame, bool option)
    {
        if (frame.find_event<ftk_y_plane>() == nullptr) {
            m_preprocessing->process_impl(frame);
        }
        m_engine->set_option_flag(option);
        m_engine->process_impl(frame);
    }

    bool m_external_faces = false;
    bool m_engine_off = false;
    bool m_arkit_off = false;
    bool m_landmark_mode = false;
    options_storage* m_options;
    ftk_stage_factory m_stages;
    std::vector<face_box> m_boxes;
    std::int64_t m_last_detection = 0;
    bool m_look_again = false;
    std::unique_ptr<i_feature_base> m_preprocessing;
    std::unique_ptr<ftk_tracking_stage> m_engine;
    std::unique_ptr<i_feature_base> m_detector;
    std::unique_ptr<ftk_prior_stage> m_prior;
    std::unique_ptr<ftk_landmark_stage> m_landmarks;
    std::unique_ptr<i_feature_base> m_arkit;
};

} // namespace zyk::features
