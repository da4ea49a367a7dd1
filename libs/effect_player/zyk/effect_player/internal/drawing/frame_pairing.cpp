/*
 * Chooses for each draw which picture goes with which results. frame_pairing::next joins the
 * stored mode and synchronisation with facts read from the current frame, lets pair_frame decide,
 * and keeps the returned state and sync frame number for the following draw.
 */
#include <zyk/effect_player/internal/drawing/frame_pairing.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>

namespace zyk {

namespace {

// How a draw of the mode treats the frame.
enum class pairing_class : std::uint8_t { sync, repeat, newest };

pairing_class class_of(render_consistency mode, bool face_tracked) noexcept
{
    switch (mode) {
    case render_consistency::synchronous:
        return pairing_class::sync;
    case render_consistency::synchronous_while_tracking:
        return face_tracked ? pairing_class::sync : pairing_class::newest;
    case render_consistency::synchronous_then_repeat:
        return pairing_class::repeat;
    case render_consistency::newest:
        break;
    }
    return pairing_class::newest;
}

} // namespace

render_consistency render_consistency_of(std::int32_t mode) noexcept
{
    switch (mode) {
    case 0:
        return render_consistency::synchronous;
    case 1:
        return render_consistency::synchronous_while_tracking;
    case 3:
        return render_consistency::synchronous_then_repeat;
    default:
        return render_consistency::newest;
    }
}

pairing_decision pair_frame(const pairing_input& input) noexcept
{
    pairing_decision decision{pairing_step::skip, false, input.state, input.sync_frame_number};
    const pairing_class kind = class_of(input.mode, input.face_tracked);
    if (kind == pairing_class::newest) {
        // Going idle makes the next synchronous or repeat draw wait afresh; in
        // synchronous_while_tracking, losing the face leads here.
        decision.state = sync_state::idle;
    }

    if (kind != pairing_class::newest && decision.state != sync_state::synchronised) {
        // Waiting for a processed frame at least as new as the one shown.
        if (decision.state == sync_state::idle) {
            decision.state = sync_state::waiting;
            // The number is fixed on entering the wait and kept by later waiting draws. With 7
            // shown, an arriving frame 6 is skipped and frame 7 ends the wait.
            decision.sync_frame_number = input.shown_frame_number;
        }
        if (!input.arrived || input.frame_number < decision.sync_frame_number) {
            return decision;
        }
        decision.state = sync_state::synchronised;
        decision.step = pairing_step::own_picture;
        decision.processed = true;
    } else if (kind == pairing_class::sync) {
        // Without an arrival the step stays skip, and the state stays synchronised.
        if (input.arrived) {
            decision.step = pairing_step::own_picture;
            decision.processed = true;
        }
    } else if (kind == pairing_class::repeat && (input.arrived || input.has_picture)) {
        decision.step = pairing_step::own_picture;
        decision.processed = input.arrived;
    } else {
        // Reached by newest draws, and by a synchronised repeat draw when nothing arrived and the
        // frame has no picture to show again.
        decision.step = pairing_step::newest_picture;
        decision.processed = input.arrived;
    }
    return decision;
}

pairing_decision frame_pairing::next(std::uint64_t shown_frame_number, bool arrived, const frame_data& current)
{
    const auto* result = current.find_event<ftk_recognition_result>();
    // The values follow the field order of pairing_input. The checks for a null result and an
    // empty face list must come before front().
    const pairing_decision decision = pair_frame({m_mode, m_state, m_sync_frame_number, shown_frame_number, arrived,
        current.frame_number, result != nullptr && !result->faces.empty() && result->faces.front().has_face(),
        current.find_event<full_image_t>() != nullptr});
    m_state = decision.state;
    m_sync_frame_number = decision.sync_frame_number;
    return decision;
}

} // namespace zyk
