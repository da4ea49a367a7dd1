#pragma once

// The landmark network path of face tracking as a feature; the work is in
// landmark_stage.hpp.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>
#include <zyk/recognizer/internal/features/ftk/tracking_stages.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <memory>

namespace zyk::features {

class landmark_detector_nn : public base<landmark_detector_nn, ftk_landmark_stage> {
public:
    static const feature_rule rule;

    // With the networks and head model of "MoMoFTK".
    explicit landmark_detector_nn(options_storage& options);

    // With a state made elsewhere (its runners and head model).
    landmark_detector_nn(options_storage& options, std::unique_ptr<landmark_detector_state> state);

    void process_impl(zyk::frame_data& frame) override;
    [[nodiscard]] followed_faces follow(zyk::frame_data& frame) override;
    void start(zyk::frame_data& frame) override;
    void reset() override;

    [[nodiscard]] const landmark_detector_state& state() const noexcept { return *m_state; }

private:
    options_storage* m_options;
    std::unique_ptr<landmark_detector_state> m_state;
};

} // namespace zyk::features
