#pragma once

// What the frame sources share below their public faces: the frame buffer,
// the capture seam and the pacing rules.

#include <zyk/hosk/camera/camera_base.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <opencv2/videoio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zyk {
struct rect;
}

namespace zyk::media {
class picture_reader;
}

namespace zyk::camera_internal {

// The one buffer every camera of the process captures into; its pixels are
// reused from frame to frame.
[[nodiscard]] cv::Mat& frame_buffer();

// A camera over any capture: a device, a file, or a test's stand-in that
// overrides VideoCapture's virtual operations. `interrupt`, when given, is
// called as the camera is stopped (from any thread): it ends a read of the
// capture under way, and every later one.
[[nodiscard]] std::shared_ptr<camera_base> make_camera_ocv(camera_base::frame_callback callback,
    std::unique_ptr<cv::VideoCapture> capture, std::function<void()> interrupt = {});

// A camera picture is drawn by whichever back end the viewer runs, and the
// camera opens before the drawing's context exists: its pictures are held
// to the largest side every back end draws (WebGPU's).
inline constexpr std::uint32_t camera_picture_largest_side =
    memory_bounds::webgpu.largest_side < memory_bounds::opengl.largest_side ? memory_bounds::webgpu.largest_side
                                                                             : memory_bounds::opengl.largest_side;

// Why a camera file's picture of that size is refused, naming the file
// ("the camera file <path>: a picture of it is <w>x<h> pixels, larger
// than ..."); empty when it is taken.
[[nodiscard]] std::string camera_picture_refusal(const std::string& path, std::uint32_t width, std::uint32_t height);

// Opens a video file for its pictures as every video is read
// (media::picture_reader: a regular file, through our reads, its container
// bounded, MJPEG pictures of too many scans refused, every picture held to
// camera_picture_largest_side before it is decoded); raises
// std::runtime_error "<prefix>: <why>" when it cannot (its header's size
// refused too).
[[nodiscard]] std::unique_ptr<media::picture_reader> open_video_file(const std::string& path,
    const std::string& prefix);

// A video file read at its own frame rate, the way a device delivers, as
// packed BGR pictures. Its size and frame rate are the file's: setting
// them is refused.
class paced_file_capture : public cv::VideoCapture {
public:
    // Takes the opened file; `path` names it in the log.
    paced_file_capture(std::unique_ptr<media::picture_reader> reader, std::string path);
    ~paced_file_capture() override;

    bool isOpened() const override { return m_reader != nullptr; }
    void release() override;
    bool set(int property, double value) override;
    double get(int property) const override;
    // The next picture, once it is due; false at the end of the file, once
    // a picture was refused as damaged or by its size (logged once), and
    // once stopped.
    bool read(cv::OutputArray image) override;

    // Ends a read or a wait under way, and every later one; any thread.
    void stop();

private:
    std::unique_ptr<media::picture_reader> m_reader;
    std::string m_path;
    std::chrono::microseconds m_interval;
    // A real wait's deadline, on the steady clock (zyk/utils/clock.hpp);
    // the wait ends early once stopped.
    std::optional<std::chrono::steady_clock::time_point> m_due;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_refusal_logged = false;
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
