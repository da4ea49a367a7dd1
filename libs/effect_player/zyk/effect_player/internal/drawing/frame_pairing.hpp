#pragma once

// Which picture a draw pairs with which recognition results. The host sets a
// render consistency mode; each draw then either draws the processed frame
// with its own picture, draws the current frame again, puts the newest
// camera picture in place of the frame's own, or draws nothing.

#include <cstdint>

namespace zyk {

class frame_data;

// The modes a host sets; every value other than 0, 1 and 3 is `newest`.
enum class render_consistency : std::int32_t {
    // A frame is drawn only when a new processed frame arrived.
    synchronous = 0,
    // Synchronous while the newest result tracks a face, newest otherwise.
    synchronous_while_tracking = 1,
    // Every draw: the newest camera picture with the newest results.
    newest = 2,
    // Synchronous until synchronised, then the last frame again when no new
    // one arrived.
    synchronous_then_repeat = 3,
};

[[nodiscard]] render_consistency render_consistency_of(std::int32_t mode) noexcept;

// Waiting for a processed frame at least as new as the one shown when a
// synchronous draw followed newest ones.
enum class sync_state : std::uint8_t {
    idle = 0,
    waiting = 1,
    synchronised = 2,
};

// What one draw does.
enum class pairing_step : std::uint8_t {
    // Nothing is drawn.
    skip,
    // The current frame data is drawn with its own picture.
    own_picture,
    // The newest camera picture replaces the frame's picture, then it is drawn.
    newest_picture,
};

// What a draw knows: the mode and synchronisation, the frame number shown
// before the recognizer was asked, and the current frame data after it.
struct pairing_input {
    render_consistency mode = render_consistency::synchronous;
    sync_state state = sync_state::synchronised;
    std::uint64_t sync_frame_number = 0;
    std::uint64_t shown_frame_number = 0;
    // A new processed frame arrived.
    bool arrived = false;
    std::uint64_t frame_number = 0;
    // The first face of the frame's face-tracking result is present.
    bool face_tracked = false;
    // The frame holds a camera picture.
    bool has_picture = false;
};

struct pairing_decision {
    pairing_step step = pairing_step::skip;
    // The frame is a new processed one: its listeners are told.
    bool processed = false;
    sync_state state = sync_state::synchronised;
    std::uint64_t sync_frame_number = 0;

    friend bool operator==(const pairing_decision&, const pairing_decision&) = default;
};

// The decision of one draw; pure.
[[nodiscard]] pairing_decision pair_frame(const pairing_input& input) noexcept;

// The pairing state of one player: the mode the host set and the
// synchronisation it reached. Used by the render thread alone.
class frame_pairing {
public:
    void set_mode(std::int32_t mode) noexcept { m_mode = render_consistency_of(mode); }

    // The decision for the current frame data after the recognizer was
    // asked for a new one; the synchronisation moves on.
    [[nodiscard]] pairing_decision next(std::uint64_t shown_frame_number, bool arrived, const frame_data& current);

private:
    render_consistency m_mode = render_consistency::synchronous;
    sync_state m_state = sync_state::synchronised;
    std::uint64_t m_sync_frame_number = 0;
};

} // namespace zyk
