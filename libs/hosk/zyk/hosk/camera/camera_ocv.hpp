#pragma once

// The live camera: captures from a device on a thread of its own and hands
// every frame to the frame callback without copying its pixels.

#include <zyk/hosk/camera/camera_base.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk {

class camera_ocv final : public camera_base {
public:
    // The capture device and the capture thread's state.
    struct impl;

    // Opens the device with the given index, negotiates the resolution and
    // starts capturing. Raises std::runtime_error "Unable to open camera for
    // capture" when there is no such device and "Unable to use camera" when
    // it reports no usable size.
    [[nodiscard]] static std::shared_ptr<camera_base> create(frame_callback callback, int camera_id);

    // The same camera with a video file standing in for the device: the file
    // goes through the same negotiation and delivers its frames at its own
    // frame rate, then no more. For hosts and tests without a camera. It is
    // read as every video is (media::picture_reader: only a regular file,
    // through our reads, its container bounded, an MJPEG picture of too
    // many scans refused as damaged and the video ended there), and a stop
    // ends a read or a wait under way. Raises std::runtime_error "Unable to
    // open camera for capture: <why>" when it cannot be read.
    [[nodiscard]] static std::shared_ptr<camera_base> create_from_file(frame_callback callback,
        const std::string& path);

    // Takes over an opened (or failed) capture; used by the factories.
    camera_ocv(frame_callback callback, std::unique_ptr<impl> capture);
    ~camera_ocv() override;

    // Capture starts at construction: these only log.
    void metadata_request() override;
    void metadata_request_alt() override;
    void start() override;

    bool stop() override;

    // The negotiated frame size.
    [[nodiscard]] std::int32_t width() const noexcept;
    [[nodiscard]] std::int32_t height() const noexcept;
    [[nodiscard]] std::uint64_t frame_size() const noexcept;

private:
    void capture_loop();

    std::unique_ptr<impl> m_impl;
};

} // namespace zyk
