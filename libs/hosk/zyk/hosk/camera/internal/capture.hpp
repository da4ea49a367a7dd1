#pragma once

// What the frame sources share below their public faces: the frame buffer,
// the capture seam and the pacing rules.

#include <zyk/hosk/camera/camera_base.hpp>

#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace zyk {
struct rect;
}

namespace zyk::camera_internal {

// The one buffer every camera of the process captures into; its pixels are
// reused from frame to frame.
[[nodiscard]] cv::Mat& frame_buffer();

// A camera over any capture: a device, a file, or a test's stand-in that
// overrides VideoCapture's virtual operations.
[[nodiscard]] std::shared_ptr<camera_base> make_camera_ocv(camera_base::frame_callback callback,
    std::unique_ptr<cv::VideoCapture> capture);

// A video file read at its own frame rate, the way a device delivers.
class paced_file_capture : public cv::VideoCapture {
public:
    explicit paced_file_capture(const std::string& path);
    bool read(cv::OutputArray image) override;

private:
    std::chrono::microseconds m_interval;
    // A real wait's deadline, on the steady clock (zyk/utils/clock.hpp).
    std::optional<std::chrono::steady_clock::time_point> m_due;
};

// Microseconds between frames at the given frame rate: 1,000,000 divided by
// the whole frames per second, the exact interval below one frame a second,
// and 30 frames a second when the rate is unknown (0, negative or not a
// number).
[[nodiscard]] std::uint32_t frame_interval_us(double frame_rate);

// How long the capture thread waits after the given number of failed reads
// in a row (1 or more): doubling from 1 ms up to 100 ms.
[[nodiscard]] std::chrono::milliseconds retry_delay(std::uint32_t failures);

// The crop rectangle clamped to a frame of the given size, each side made
// even; all zero when nothing of it is left.
[[nodiscard]] rect clamp_crop(const rect& crop, std::int32_t frame_width, std::int32_t frame_height);

// The ".bin" files of a folder, ascending. The path must be a folder.
[[nodiscard]] std::deque<std::string> list_frame_files(const std::string& dir_path);

} // namespace zyk::camera_internal
