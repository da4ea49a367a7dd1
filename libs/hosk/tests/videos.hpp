#pragma once

// Small video files written with OpenCV's writer (Motion-JPEG in AVI, which
// needs no external encoder).

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zyk::hosk_testing {

// Set before OpenCV's capture registry is first used: the GStreamer and
// gPhoto2 back ends are left out (probing them for a missing device takes
// seconds and leaves leaks of their own libraries behind for the leak
// checker), and OpenCV's own log stays quiet. The environment can still
// override each.
inline const bool capture_back_ends_configured = [] {
    ::setenv("OPENCV_VIDEOIO_PRIORITY_GSTREAMER", "0", 0);
    ::setenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0", 0);
    ::setenv("OPENCV_LOG_LEVEL", "ERROR", 0);
    return true;
}();

// The log channel of the camera frame sources.
inline constexpr auto camera_channel = "ocv_based_camera";

// `frames` pictures of one colour (blue, green, red) at the given rate.
inline std::string write_video(const std::string& path, int width, int height, double frame_rate, int frames,
    cv::Scalar bgr = cv::Scalar(200, 40, 90))
{
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), frame_rate, cv::Size(width, height));
    if (!writer.isOpened()) {
        throw std::runtime_error("cannot write " + path);
    }
    cv::Mat picture(height, width, CV_8UC3, bgr);
    for (int i = 0; i < frames; ++i) {
        writer.write(picture);
    }
    writer.release();
    return path;
}

} // namespace zyk::hosk_testing
