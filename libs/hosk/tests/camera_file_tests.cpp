// The camera stand-in (a video file for the device, -s or the viewer's
// camera file) is read as every video is: only a regular file, through our
// reads, MJPEG pictures of too many scans refused as damaged, and a stop
// ends a read or a wait under way, so that the camera closes within moments
// whatever the file holds.

#include "videos.hpp"

#include <zyk/hosk/camera/camera_ocv.hpp>
#include <zyk/hosk/camera/video_mocker.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/many_scans_jpeg.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/testing/wait.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zyk::camera_ocv;
using zyk::severity_level;
using zyk::testing::log_capture;
using zyk::testing::temp_folder;

using zyk::hosk_testing::camera_channel;

// Far beyond closing a camera on any machine, far below decoding one
// picture of 20000 scans (half a minute and more).
constexpr auto close_bound = 20s;

// Counts the pictures delivered.
struct counting_sink {
    std::atomic<int> frames{0};
    camera_ocv::frame_callback callback()
    {
        return [this](zyk::full_image_t) { ++frames; };
    }
};

// How long destroying the camera took.
std::chrono::steady_clock::duration closed_after(std::shared_ptr<zyk::camera_base>& camera)
{
    const auto started = std::chrono::steady_clock::now();
    camera.reset();
    return std::chrono::steady_clock::now() - started;
}

// Both file sources refuse, without waiting, a file that is no regular file
// (a FIFO without a writer would hold the demuxer for ever), and one that
// is no video, saying why.
TEST(camera_file, what_is_no_regular_file_or_no_video_is_refused_saying_why)
{
    temp_folder folder;
    const std::string fifo = folder.str() + "/pipe.avi";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = folder.write("notes.avi", "not a video at all, only words");
    const std::string missing = folder.str() + "/missing.avi";
    struct row {
        std::string file;
        std::string cause;
    };
    const std::vector<row> rows = {
        {fifo, "cannot read " + fifo + ": it is a FIFO, not a regular file"},
        {folder.str(), "cannot read " + folder.str() + ": it is a folder, not a regular file"},
        {missing, "cannot read " + missing + ": No such file or directory"},
        {text, "cannot read " + text + ": "},
    };
    counting_sink sink;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        EXPECT_THAT([&] { (void)camera_ocv::create_from_file(sink.callback(), r.file); },
            testing::ThrowsMessage<std::runtime_error>(
                testing::AllOf(testing::StartsWith("Unable to open camera for capture: At "), testing::HasSubstr(r.cause))));
        EXPECT_THAT([&] { zyk::camera_video_mocker({}, r.file); },
            testing::ThrowsMessage<std::runtime_error>(testing::AllOf(
                testing::StartsWith("Unable to open " + r.file + " video file for capture: At "), testing::HasSubstr(r.cause))));
    }
    EXPECT_EQ(sink.frames, 0);
}

// A camera file of two MJPEG pictures of 20000 scans each (2048 x 2048,
// some 700 KB: each would hold the decoder for half a minute and more): the
// first picture is refused as damaged before it is decoded, logged once,
// nothing is delivered, and the camera closes within moments.
TEST(camera_file, pictures_of_20000_scans_are_refused_as_damaged_and_the_camera_closes_at_once)
{
    temp_folder folder;
    for (int i = 0; i < 2; ++i) {
        std::ofstream(folder.path() / ("scans_" + std::to_string(i) + ".jpg"), std::ios::binary)
            << zyk::testing::many_scans_jpeg(2048, 2048, 20000, static_cast<std::uint8_t>(80 + 60 * i));
    }
    const std::string file = folder.str() + "/scans.avi";
    const std::string command = "ffmpeg -nostdin -y -v error -framerate 2 -i '" + folder.str()
        + "/scans_%d.jpg' -c:v copy '" + file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    log_capture logs;
    counting_sink sink;
    std::shared_ptr<zyk::camera_base> camera = camera_ocv::create_from_file(sink.callback(), file);
    const std::string damaged = "the camera file " + file
        + ": a picture of the video: it is damaged: its JPEG data holds more than 300 scans; the video stops";
    EXPECT_TRUE(zyk::testing::wait_until([&] { return !logs.at_least(severity_level::error, camera_channel).empty(); }));
    const auto took = closed_after(camera);
    std::cout << "the camera of 20000-scan pictures closed after " << std::chrono::duration<double>(took).count()
              << " s\n";
    EXPECT_LT(took, close_bound);
    const auto errors = logs.at_least(severity_level::error, camera_channel);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].message, damaged);
    EXPECT_EQ(sink.frames, 0);

    // The -s source opens the same file (its header alone) and refuses to
    // run, as for any video.
    EXPECT_THAT([&] { zyk::camera_video_mocker({}, file); },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("not implemented")));
}

// A file of one picture every hundred seconds: after the first picture the
// capture waits for the next; stopping the camera ends the wait.
TEST(camera_file, a_stop_ends_the_wait_for_the_next_picture)
{
    temp_folder folder;
    const auto file = zyk::hosk_testing::write_video(folder.str() + "/slow.avi", 64, 48, 0.01, 3);
    counting_sink sink;
    std::shared_ptr<zyk::camera_base> camera = camera_ocv::create_from_file(sink.callback(), file);
    ASSERT_TRUE(zyk::testing::wait_until([&] { return sink.frames >= 1; }));
    EXPECT_LT(closed_after(camera), close_bound);
    EXPECT_EQ(sink.frames, 1);
}

} // namespace
