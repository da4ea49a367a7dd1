/*
 * Ties the landmark stage's functions to the feature interface: the object owns the tracking state
 * and hands it on with the options. A caller that runs the two halves itself calls follow before
 * start on the same frame, because following sets up the camera that starting projects with.
 */
#include <zyk/recognizer/internal/features/ftk/landmark_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>

namespace zyk::features {

landmark_detector_nn::landmark_detector_nn(options_storage& options)
    : landmark_detector_nn(options, make_landmark_detector_state("MoMoFTK"))
{
}

landmark_detector_nn::landmark_detector_nn(options_storage& options, std::unique_ptr<landmark_detector_state> state)
    : base(rule)
    , m_options(&options)
    , m_state(std::move(state))
{
    // Forced, so the network and buffers are set up whatever network kind the state arrives with.
    ftk_landmark_stage_apply(*m_state, *m_options, true);
}

void landmark_detector_nn::process_impl(zyk::frame_data& frame)
{
    process_landmark_frame(*m_state, *m_options, frame);
}

followed_faces landmark_detector_nn::follow(zyk::frame_data& frame)
{
    return follow_landmark_faces(*m_state, *m_options, frame);
}

void landmark_detector_nn::start(zyk::frame_data& frame)
{
    start_landmark_faces(*m_state, *m_options, frame);
}

void landmark_detector_nn::reset()
{
    // The networks, their buffers and the head model stay, so the next frame can start faces at
    // once.
    m_state->faces.clear();
    m_state->followed_at.reset();
}

// The landmark runners are used from one thread.
constinit const feature_rule landmark_detector_nn::rule = feature_rule::of<landmark_detector_nn>({
    .name = "landmark_detector_nnTFL",
    .deps = {&ftk_prior_nn::rule},
    .run_mode = run_mode::heavy,
    .on_processing_thread = true,
});

} // namespace zyk::features
