#pragma once

// The recognizer calls every processed-frame callback it was given; the
// player wants one at a time (frame-data listeners, frame-data capture or
// analytics capture, whichever was installed last). The slot gives the
// recognizer one forwarder that calls the callback installed last.

#include <functional>
#include <memory>
#include <mutex>

namespace zyk {

class frame_data;
class recognizer;

class recognizer_callback_slot {
public:
    using frame_callback = std::function<void(frame_data&)>;

    // Gives the recognizer the forwarder.
    explicit recognizer_callback_slot(recognizer& recognizer);

    recognizer_callback_slot(const recognizer_callback_slot&) = delete;
    recognizer_callback_slot& operator=(const recognizer_callback_slot&) = delete;

    // Makes `callback` the one the recognizer calls after each processed
    // frame (in place of the one installed before) for as long as its owner
    // keeps it; a null callback empties the slot.
    void install(const std::shared_ptr<frame_callback>& callback);

private:
    struct state {
        std::mutex mutex;
        std::weak_ptr<frame_callback> current;
    };

    std::shared_ptr<state> m_state = std::make_shared<state>();
    std::shared_ptr<frame_callback> m_forwarder;
};

} // namespace zyk
