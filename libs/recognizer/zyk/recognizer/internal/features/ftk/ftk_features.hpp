#pragma once

// The face-tracking features: luma and chroma preparation, the detector,
// prior and landmark networks and the tracking stage that drives them.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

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

template<typename Runner>
class landmark_detector_nn : public base<landmark_detector_nn<Runner>> {
public:
    explicit landmark_detector_nn(options_storage& /*options*/)
        : base<landmark_detector_nn<Runner>>("landmark_detector_nnTFL")
    {
        this->set_runs_on_processing_thread(true);
    }
    void process_impl(zyk::frame_data&) override {}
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
    options_storage* m_options;
};

} // namespace zyk::features
