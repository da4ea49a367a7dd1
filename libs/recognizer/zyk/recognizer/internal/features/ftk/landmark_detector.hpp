#pragma once

// The landmark network path of face tracking as a feature; the work is in
// landmark_stage.hpp.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <memory>

namespace zyk::features {

template<typename Runner>
class landmark_detector_nn : public base<landmark_detector_nn<Runner>> {
public:
    static const feature_rule rule;

    explicit landmark_detector_nn(options_storage& options)
        : landmark_detector_nn(options, make_landmark_detector_state<Runner>("MoMoFTK"))
    {
    }

    // With a state made elsewhere (its runners and head model).
    landmark_detector_nn(options_storage& options, std::unique_ptr<landmark_detector_state> state)
        : base<landmark_detector_nn<Runner>>(rule)
        , m_options(&options)
        , m_state(std::move(state))
    {
        ftk_landmark_stage_apply(*m_state, *m_options, true);
    }

    void process_impl(zyk::frame_data& frame) override { process_landmark_frame(*m_state, *m_options, frame); }
    void reset() override { m_state->faces.clear(); }

    [[nodiscard]] const landmark_detector_state& state() const noexcept { return *m_state; }

private:
    options_storage* m_options;
    std::unique_ptr<landmark_detector_state> m_state;
};

template<>
const feature_rule landmark_detector_nn<nn::tflite_runner>::rule;

} // namespace zyk::features
