#pragma once

// The base of the file-driven frame sources: a frame interval and a frame
// thread. In this system they check their input and then refuse to start.

#include <zyk/hosk/camera/camera_base.hpp>

#include <cstdint>
#include <thread>

namespace zyk {

class camera_base_mocker : public camera_base {
public:
    ~camera_base_mocker() override;

    // Frame production is not part of this system: these raise
    // std::runtime_error "not implemented".
    void metadata_request() override;
    void metadata_request_alt() override;
    void start() override;

    // One frame of the source; nothing calls it.
    virtual void produce_frame() = 0;

    // Microseconds between two frames.
    [[nodiscard]] std::uint32_t frame_interval() const noexcept { return m_frame_interval; }

protected:
    camera_base_mocker(frame_callback callback, double frame_rate);

    // From the source's frame rate; an unknown rate (0) keeps 30 frames a
    // second.
    void set_frame_rate(double frame_rate);

    std::uint32_t m_frame_interval = 0;
    std::thread m_frame_thread;
};

} // namespace zyk
