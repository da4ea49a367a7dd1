#pragma once

// Face tracking as one feature: the features of faces depend on it and read
// the face result it leaves in the frame. Each frame it chooses a chain of
// stages and runs them in turn:
// - faces the host tracked itself: the arkit regressor alone;
// - pipeline mode 2 or video processing: detector, prior and landmark
//   networks;
// - otherwise: detector and prior network when detection is due, then the
//   luminance plane and the tracking engine.
// It owns its stages, makes them on first use and frees the landmark or
// engine stage when the other chain takes over.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/arkit_regressor.hpp>
#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_stage.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zyk::features {

// The stages face tracking runs on: each `make_...` builds one.
struct ftk_default_stages {
    using detector = face_detector_nn;
    using prior = ftk_prior_nn;
    using landmarks = landmark_detector_nn;
    using preprocessing = ftk_preprocessing_y;
    using engine = ftk_stage;
    using arkit = arkit_regressor;

    static std::unique_ptr<detector> make_detector(options_storage& o) { return std::make_unique<detector>(o); }
    static std::unique_ptr<prior> make_prior(options_storage& o) { return std::make_unique<prior>(o); }
    static std::unique_ptr<landmarks> make_landmarks(options_storage& o) { return std::make_unique<landmarks>(o); }
    static std::unique_ptr<preprocessing> make_preprocessing() { return std::make_unique<preprocessing>(); }
    static std::unique_ptr<engine> make_engine(options_storage& o) { return ftk_stage::create(o); }
    static std::unique_ptr<arkit> make_arkit() { return std::make_unique<arkit>(); }
};

// A rectangle {x, y, w, h} of a face box: its first and third corners,
// truncated toward zero.
[[nodiscard]] rect face_box_rect(const face_box& box);
// The box of a rectangle, present.
[[nodiscard]] face_box make_present_box(const rect& r);

template<typename Stages>
class basic_ftk_meta : public base<basic_ftk_meta<Stages>> {
public:
    static const feature_rule rule;

    // Detection times are read from `now` (monotonic milliseconds).
    explicit basic_ftk_meta(options_storage& options, millisecond_clock now = steady_milliseconds)
        : base<basic_ftk_meta<Stages>>(rule)
        , m_options(&options)
        , m_now(std::move(now))
    {
    }

    basic_ftk_meta(const basic_ftk_meta&) = delete;
    basic_ftk_meta& operator=(const basic_ftk_meta&) = delete;

    ~basic_ftk_meta() override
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
        build_chain(frame);
        if (m_external_faces) {
            m_arkit->process_impl(frame);
            return;
        }
        const auto tracked = static_cast<std::uint32_t>(
            std::count_if(m_boxes.begin(), m_boxes.end(), [](const face_box& b) { return b.valid != 0; }));
        const std::uint32_t mode = m_options->pipeline_mode.load();
        const bool video = m_options->video_processing.load();
        const std::uint32_t max_faces = m_options->max_faces.load();

        bool option = true;
        if (video || !(mode == 0 || (mode == 1 && tracked > 0))) {
            option = false;
            if (tracked < max_faces) {
                const std::int64_t now = m_now();
                const bool due = tracked == 0 || (!video && now - m_last_detection > 100);
                if (due) {
                    m_last_detection = now;
                    m_detector->process_impl(frame);
                    const transformation engine_frame = engine_frame_transform(frame);
                    m_prior->process_detections(frame, &m_boxes, &engine_frame, m_landmark_mode);
                }
            }
            if (m_landmark_mode) {
                m_landmarks->process_impl(frame);
                collect_landmark_faces(frame);
                return;
            }
        }
        run_tracking(frame, option);
        m_boxes = m_engine->face_boxes();
    }

    // Drops tracking but keeps the stages.
    void reset() override
    {
        m_boxes.clear();
        m_last_detection = 0;
        for (i_feature_base* stage : std::initializer_list<i_feature_base*>{
                 m_engine.get(), m_arkit.get(), m_detector.get(), m_prior.get(), m_landmarks.get()}) {
            if (stage != nullptr) {
                stage->clean();
            }
        }
    }

    [[nodiscard]] const std::vector<face_box>& face_boxes() const noexcept { return m_boxes; }
    [[nodiscard]] bool landmark_mode() const noexcept { return m_landmark_mode; }
    [[nodiscard]] typename Stages::engine* engine_stage() const noexcept { return m_engine.get(); }
    [[nodiscard]] typename Stages::landmarks* landmark_stage() const noexcept { return m_landmarks.get(); }
    [[nodiscard]] typename Stages::arkit* arkit_stage() const noexcept { return m_arkit.get(); }

private:
    void build_chain(const zyk::frame_data& frame)
    {
        m_external_faces = frame.find_event<external_faces_data>() != nullptr;
        if (m_external_faces) {
            m_landmark_mode = false;
            if (!m_arkit) {
                m_arkit = Stages::make_arkit();
            }
            return;
        }
        if (!m_detector) {
            m_detector = Stages::make_detector(*m_options);
        }
        if (!m_prior) {
            m_prior = Stages::make_prior(*m_options);
        }
        if (m_options->pipeline_mode.load() == 2 || m_options->video_processing.load()) {
            m_landmark_mode = true;
            m_engine.reset();
            if (!m_landmarks) {
                m_landmarks = Stages::make_landmarks(*m_options);
            }
            this->set_runs_on_processing_thread(m_detector->runs_on_processing_thread()
                || m_prior->runs_on_processing_thread() || m_landmarks->runs_on_processing_thread());
            return;
        }
        m_landmark_mode = false;
        if (!m_preprocessing) {
            m_preprocessing = Stages::make_preprocessing();
        }
        if (!m_engine) {
            m_engine = Stages::make_engine(*m_options);
        }
        m_landmarks.reset();
        this->set_runs_on_processing_thread(m_detector->runs_on_processing_thread()
            || m_prior->runs_on_processing_thread() || m_preprocessing->runs_on_processing_thread()
            || m_engine->runs_on_processing_thread());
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
        const transformation to_engine = result->basis_transform.inverse() * engine_frame_transform(frame);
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
    bool m_landmark_mode = false;
    options_storage* m_options;
    millisecond_clock m_now;
    std::vector<face_box> m_boxes;
    std::int64_t m_last_detection = 0;
    std::unique_ptr<typename Stages::preprocessing> m_preprocessing;
    std::unique_ptr<typename Stages::engine> m_engine;
    std::unique_ptr<typename Stages::detector> m_detector;
    std::unique_ptr<typename Stages::prior> m_prior;
    std::unique_ptr<typename Stages::landmarks> m_landmarks;
    std::unique_ptr<typename Stages::arkit> m_arkit;
};

using ftk_meta = basic_ftk_meta<ftk_default_stages>;

template<>
const feature_rule basic_ftk_meta<ftk_default_stages>::rule;

} // namespace zyk::features
