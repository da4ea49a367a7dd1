#pragma once

// The face-tracking features: luma and chroma preparation, the detector,
// prior and landmark networks and the tracking stage that drives them.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <memory>

namespace zyk::features {

class ftk_preprocessing_y : public base<ftk_preprocessing_y> {
public:
    ftk_preprocessing_y()
        : base("FTK_PREPROCESS_Y")
    {
        set_runs_on_processing_thread(true);
    }
    void process_impl(zyk::frame_data&) override {}
};

class ftk_preprocessing_uv : public base<ftk_preprocessing_uv> {
public:
    ftk_preprocessing_uv()
        : base("FTK_PREPROCESS_UV")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class face_detector_nn : public base<face_detector_nn<Runner>> {
public:
    explicit face_detector_nn(options_storage& /*options*/)
        : base<face_detector_nn<Runner>>("face_detector_nnTFL")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class ftk_prior_nn : public base<ftk_prior_nn<Runner>> {
public:
    explicit ftk_prior_nn(options_storage& /*options*/)
        : base<ftk_prior_nn<Runner>>("ftk_prior_nnTFL")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// The landmark network path of face tracking: see landmark_stage.hpp.
template<typename Runner>
class landmark_detector_nn : public base<landmark_detector_nn<Runner>> {
public:
    explicit landmark_detector_nn(options_storage& options)
        : landmark_detector_nn(options, make_landmark_detector_state("MoMoFTK"))
    {
    }

    // With a state made elsewhere (its runners and head model).
    landmark_detector_nn(options_storage& options, std::unique_ptr<landmark_detector_state> state)
        : base<landmark_detector_nn<Runner>>("landmark_detector_nnTFL")
        , m_options(&options)
        , m_state(std::move(state))
    {
        this->set_runs_on_processing_thread(true);
        ftk_landmark_stage_apply(*m_state, *m_options, true);
    }

    void process_impl(zyk::frame_data& frame) override { process_landmark_frame(*m_state, *m_options, frame); }
    void reset() override { m_state->faces.clear(); }

    [[nodiscard]] const landmark_detector_state& state() const noexcept { return *m_state; }

private:
    options_storage* m_options;
    std::unique_ptr<landmark_detector_state> m_state;
};

// Face tracking as one feature; keeps the options so that the stages see
// later changes of pipeline mode, face count and video processing.
class ftk_meta : public base<ftk_meta> {
public:
    explicit ftk_meta(options_storage& options)
        : base("ftk_meta")
        , m_options(&options)
    {
    }
    void process_impl(zyk::frame_data&) override {}

private:
    [[maybe_unused]] options_storage* m_options;
};

} // namespace zyk::features
