/*
 * Tests the OpenCV camera source against a scripted device and against small video files. A
 * fake_device goes into make_camera_ocv, which settles a resolution during construction and then
 * captures on its own thread; each picture reaches the callback of frame_sink, which records it
 * under a mutex so that the test thread can wait for a number of frames. A log_capture is created
 * before the camera whose messages it checks, because the resolution is logged during
 * construction. Sinks and other outputs are declared before the camera, so that they outlive the
 * capture that writes to them.
 */
#include "videos.hpp"

#include <zyk/hosk/camera/camera_ocv.hpp>
#include <zyk/hosk/camera/internal/capture.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zyk::camera_ocv;
using zyk::full_image_t;
using zyk::severity_level;
using zyk::testing::log_capture;
namespace internal = zyk::camera_internal;

using zyk::hosk_testing::camera_channel;

// What a frame callback saw of one picture.
struct seen_frame {
    zyk::image_format format;
    zyk::interfaces::pixel_format pixel_format;
    // Kept for comparing addresses only: the next frame overwrites the buffer, which is why
    // first_pixel holds copied bytes.
    const std::uint8_t* data;
    const std::uint8_t* capture_buffer; // the camera's buffer at that moment
    std::array<std::uint8_t, 3> first_pixel;
};

// Keeps what the callback sees; tests wait for a number of frames.
class frame_sink {
public:
    camera_ocv::frame_callback callback()
    {
        // The callback holds a plain pointer to the sink and runs on the capture thread, so the
        // sink must outlive the camera.
        return [this](full_image_t image) {
            const auto& picture = image.get_bpc8();
            const auto* bytes = picture.data.get();
            std::lock_guard lock(m_mutex);
            m_frames.push_back({picture.format, picture.pixel_format, bytes, internal::frame_buffer().data,
                {bytes[0], bytes[1], bytes[2]}});
            m_changed.notify_all();
        };
    }

    // The first `count` frames; fails the test when they do not come.
    std::vector<seen_frame> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The predicate also covers frames that came before the wait began. The limit of 20 s
        // keeps a silent camera from hanging the test run.
        const bool arrived = m_changed.wait_for(lock, 20s, [&] { return m_frames.size() >= count; });
        EXPECT_TRUE(arrived) << "only " << m_frames.size() << " of " << count << " frames arrived";
        // Copies every frame recorded so far, under the lock. That can be more than `count` with a
        // device that keeps delivering, and fewer after a timeout; the failed expectation above
        // does not end the test, so callers check the size before they index.
        return m_frames;
    }

    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<seen_frame> m_frames;
};

// A device that takes only some sizes, reports a default size otherwise,
// can fail a number of reads first and paints each frame with its number.
class fake_device : public cv::VideoCapture {
public:
    struct setup {
        // Pairs of width and height. For a requested pair that is not in the set, the device
        // reports the default size.
        std::set<std::pair<int, int>> accepted;
        // Doubles, as cv::VideoCapture::get returns them, which lets a test report fractions,
        // negative sizes and sizes beyond 32 bits.
        double default_width = 640;
        double default_height = 480;
        bool opened = true;
        int failed_reads = 0;
    };

    // Both pointers are optional outputs that belong to the test and must outlive the device. The
    // capture thread fills `failures`, so a test reads it only after the camera has been
    // destroyed.
    explicit fake_device(setup s, std::vector<std::chrono::steady_clock::time_point>* failures = nullptr,
        double* fps = nullptr)
        : m_setup(std::move(s))
        , m_failures(failures)
        , m_fps(fps)
    {
    }

    bool isOpened() const override { return m_setup.opened; }
    void release() override { m_setup.opened = false; }

    // Width and height come in separate calls, so a size cannot be judged here. The values are
    // only stored, and get() decides whether the pair is taken.
    bool set(int property, double value) override
    {
        switch (property) {
        case cv::CAP_PROP_FRAME_WIDTH: m_width = value; break;
        case cv::CAP_PROP_FRAME_HEIGHT: m_height = value; break;
        case cv::CAP_PROP_FPS:
            if (m_fps) {
                *m_fps = value;
            }
            break;
        default: return false;
        }
        return true;
    }

    double get(int property) const override
    {
        // The pair is judged as a whole. If only 1024x768 is accepted and 1280x720 has been set,
        // both sides read back as the defaults, 640 and 480, which tells the camera that its
        // request was not taken.
        const bool taken = m_setup.accepted.contains({static_cast<int>(m_width), static_cast<int>(m_height)});
        switch (property) {
        case cv::CAP_PROP_FRAME_WIDTH: return taken ? m_width : m_setup.default_width;
        case cv::CAP_PROP_FRAME_HEIGHT: return taken ? m_height : m_setup.default_height;
        default: return 0;
        }
    }

    bool read(cv::OutputArray image) override
    {
        // A failing read returns at once, without the pause of a good one, so the gaps between the
        // recorded times come from the caller's back-off.
        if (m_setup.failed_reads > 0) {
            --m_setup.failed_reads;
            if (m_failures) {
                m_failures->push_back(std::chrono::steady_clock::now());
            }
            return false;
        }
        // Goes through get(), so that the picture has the same size that was reported to the
        // camera.
        const int width = static_cast<int>(get(cv::CAP_PROP_FRAME_WIDTH));
        const int height = static_cast<int>(get(cv::CAP_PROP_FRAME_HEIGHT));
        image.create(height, width, CV_8UC3);
        // Blue carries the frame number modulo 256: the first frame has 1, the 256th has 0.
        image.getMat().setTo(cv::Scalar(++m_count % 256, 0, 0));
        std::this_thread::sleep_for(1ms); // a device paces its frames
        return true;
    }

private:
    setup m_setup;
    std::vector<std::chrono::steady_clock::time_point>* m_failures;
    double* m_fps;
    double m_width = 0;
    double m_height = 0;
    int m_count = 0;
};

// The device is already being read when this returns. The sink is held by reference and must
// outlive the camera.
std::shared_ptr<zyk::camera_base> camera_over(fake_device::setup s, frame_sink& sink)
{
    return internal::make_camera_ocv(sink.callback(), std::make_unique<fake_device>(std::move(s)));
}

// The end of the warning for a device that takes none of the sizes. The order is the order of
// preference, and the message is compared exactly, line ends included.
const std::string resolution_list =
    "HD/WXGA: 1280x720\r\nXGA: 1024x768\r\nSVGA: 800x600\r\nVGA: 640x480\r\nHVGA: 480x320\r\n";

TEST(camera_ocv, negotiates_the_first_listed_size_the_device_takes)
{
    struct example {
        std::set<std::pair<int, int>> accepted;
        double default_width, default_height;
        std::string selected; // the info line, or empty when none is taken
        std::int32_t width, height;
    };
    // In the first and third rows the device takes two sizes and the one listed earlier wins:
    // 800x600 before 480x320. The last two rows match nothing, so the reported default is kept,
    // with fractions cut off: 1919.7 x 1080.2 becomes 1919 x 1080.
    const std::vector<example> examples = {
        {{{1280, 720}, {640, 480}}, 640, 480, "Selected HD/WXGA camera resolution: 1280x720", 1280, 720},
        {{{1024, 768}}, 640, 480, "Selected XGA camera resolution: 1024x768", 1024, 768},
        {{{800, 600}, {480, 320}}, 640, 480, "Selected SVGA camera resolution: 800x600", 800, 600},
        {{{480, 320}}, 320, 240, "Selected HVGA camera resolution: 480x320", 480, 320},
        // A device that reports one of the sizes as its default takes it.
        {{}, 640, 480, "Selected VGA camera resolution: 640x480", 640, 480},
        {{}, 1920, 1080, "", 1920, 1080},
        {{}, 1919.7, 1080.2, "", 1919, 1080},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.selected.empty() ? "none taken" : e.selected);
        log_capture logs;
        frame_sink sink;
        auto camera = camera_over({e.accepted, e.default_width, e.default_height}, sink);
        auto& ocv = dynamic_cast<camera_ocv&>(*camera);
        EXPECT_EQ(ocv.width(), e.width);
        EXPECT_EQ(ocv.height(), e.height);
        // The size counts pixels, not bytes: 1280 x 720 gives 921600.
        EXPECT_EQ(ocv.frame_size(), std::uint64_t(e.width) * std::uint64_t(e.height));

        const auto frames = sink.wait_for(1);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].format.width, std::uint32_t(e.width));
        EXPECT_EQ(frames[0].format.height, std::uint32_t(e.height));
        // Ends the capture before the logs are read, so that a late message cannot be missed.
        camera.reset();

        const auto warnings = logs.at_least(severity_level::warning, camera_channel);
        if (e.selected.empty()) {
            EXPECT_THAT(logs.messages(severity_level::info, "Selected "), testing::IsEmpty());
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].message,
                "Camera doesn't support any value of the list of available resolutions: " + resolution_list);
        } else {
            EXPECT_THAT(logs.messages(severity_level::info, "Selected "), testing::ElementsAre(e.selected));
            EXPECT_THAT(warnings, testing::IsEmpty());
        }
    }
}

TEST(camera_ocv, asks_for_thirty_frames_a_second)
{
    frame_sink sink;
    double fps = 0;
    // The rate is read right after this call without any waiting, so the camera must set it during
    // construction, not later on the capture thread.
    auto camera = internal::make_camera_ocv(sink.callback(),
        std::make_unique<fake_device>(fake_device::setup{{{1280, 720}}}, nullptr, &fps));
    EXPECT_EQ(fps, 30);
}

TEST(camera_ocv, refuses_a_device_it_cannot_open_or_use)
{
    frame_sink sink;
    fake_device::setup closed;
    closed.opened = false;
    EXPECT_THAT([&] { (void)camera_over(closed, sink); },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Unable to open camera for capture")));
    // No device has this index here.
    EXPECT_THAT([&] { (void)camera_ocv::create(sink.callback(), 99); },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Unable to open camera for capture")));

    // A side of 0 matches no listed size, so the warning is logged first, and only then is the
    // device refused. One side of 0 is enough.
    for (const auto& [width, height] : std::vector<std::pair<double, double>>{{0, 480}, {640, 0}, {0, 0}}) {
        log_capture logs;
        EXPECT_THAT([&] { (void)camera_over({{}, width, height}, sink); },
            testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Unable to use camera")));
        EXPECT_EQ(logs.at_least(severity_level::warning, camera_channel).size(), 1u);
    }
    // Sizes pass a checked conversion, which throws instead of wrapping: -1 lies below an unsigned
    // range, and 4294967296 is one more than the largest unsigned 32-bit value.
    EXPECT_THAT([&] { (void)camera_over({{}, -1, 480}, sink); },
        testing::Throws<boost::numeric::negative_overflow>());
    EXPECT_THAT([&] { (void)camera_over({{}, 640, 4294967296.0}, sink); },
        testing::Throws<boost::numeric::positive_overflow>());
    // None of the refused devices may have delivered a frame before its exception.
    EXPECT_EQ(sink.count(), 0u);
}

TEST(camera_ocv, delivers_a_video_file_as_mirrored_bgr_frames_without_copying)
{
    zyk::testing::temp_folder folder;
    const auto path = zyk::hosk_testing::write_video(folder.str() + "/vga.avi", 640, 480, 30, 5,
        cv::Scalar(220, 30, 60));
    log_capture logs;
    frame_sink sink;
    auto camera = camera_ocv::create_from_file(sink.callback(), path);
    const auto frames = sink.wait_for(5);
    ASSERT_EQ(frames.size(), 5u);

    // A file keeps its own size, which is one of the listed ones.
    EXPECT_THAT(logs.messages(severity_level::info, "Selected "),
        testing::ElementsAre("Selected VGA camera resolution: 640x480"));
    const zyk::image_format expected(640, 480, zyk::camera_orientation::deg_0, true, 0);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.format, expected);
        EXPECT_EQ(frame.pixel_format, zyk::interfaces::pixel_format::bgr);
        // The picture is the capture buffer itself, reused from frame to
        // frame.
        EXPECT_EQ(frame.data, frame.capture_buffer);
        EXPECT_EQ(frame.data, frames[0].data);
        // Motion-JPEG is lossy, so the colour written comes back only approximately; hence the
        // tolerance of 8 per channel.
        EXPECT_NEAR(frame.first_pixel[0], 220, 8);
        EXPECT_NEAR(frame.first_pixel[1], 30, 8);
        EXPECT_NEAR(frame.first_pixel[2], 60, 8);
    }
    // Closing the camera first makes the count final.
    camera.reset();
    EXPECT_EQ(sink.count(), 5u) << "the end of the file delivers nothing more";
}

TEST(camera_ocv, a_file_of_an_unlisted_size_logs_the_list_and_keeps_its_size)
{
    zyk::testing::temp_folder folder;
    // 320x240 is smaller than every listed size, so nothing can match. This costs a warning, but
    // the frames are still delivered.
    const auto path = zyk::hosk_testing::write_video(folder.str() + "/small.avi", 320, 240, 30, 2);
    log_capture logs;
    frame_sink sink;
    auto camera = camera_ocv::create_from_file(sink.callback(), path);
    const auto frames = sink.wait_for(2);
    camera.reset();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].format.width, 320u);
    EXPECT_EQ(frames[0].format.height, 240u);
    const auto warnings = logs.at_least(severity_level::warning, camera_channel);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
        "Camera doesn't support any value of the list of available resolutions: " + resolution_list);
}

TEST(camera_ocv, failed_reads_back_off_and_capture_resumes)
{
    std::vector<std::chrono::steady_clock::time_point> failures;
    frame_sink sink;
    fake_device::setup s{{{640, 480}}};
    s.failed_reads = 6;
    auto camera = internal::make_camera_ocv(sink.callback(), std::make_unique<fake_device>(s, &failures));
    ASSERT_GE(sink.wait_for(3).size(), 3u);
    // The capture thread writes to `failures`, so it has to end before the vector is read here.
    camera.reset();

    ASSERT_EQ(failures.size(), 6u);
    // The pause after failure i must last at least retry_delay(i). Six failures leave five gaps,
    // of at least 1, 2, 4, 8 and 16 ms. Only the lower bound is checked, because a busy machine
    // can stretch a pause.
    for (std::size_t i = 1; i < failures.size(); ++i) {
        EXPECT_GE(failures[i] - failures[i - 1], internal::retry_delay(static_cast<std::uint32_t>(i)))
            << "after failure " << i;
    }
}

TEST(camera_ocv, retry_delay_doubles_up_to_a_tenth_of_a_second)
{
    // The delay is 1 ms doubled for each further failure: the seventh gives 64 ms, and the eighth
    // would give 128 ms but is held at 100. The row of four billion failures asks for the same cap
    // where a plain shift by the count would go far beyond the width of an integer.
    const std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> table = {
        {1, 1ms}, {2, 2ms}, {3, 4ms}, {7, 64ms}, {8, 100ms}, {9, 100ms}, {4'000'000'000u, 100ms}};
    for (const auto& [failures, delay] : table) {
        EXPECT_EQ(internal::retry_delay(failures), delay) << failures << " failures";
    }
}

TEST(camera_ocv, a_failing_callback_ends_capture_without_ending_the_process)
{
    log_capture logs;
    // The empty callback is the failure under test: calling it throws on the capture thread, where
    // an exception that escaped would end the process.
    auto camera = internal::make_camera_ocv({}, std::make_unique<fake_device>(fake_device::setup{{{640, 480}}}));
    std::vector<log_capture::record> errors;
    // Polls every 5 ms, for about ten seconds at most, and leaves as soon as the error is logged.
    for (int i = 0; i < 2000 && errors.empty(); ++i) {
        std::this_thread::sleep_for(5ms);
        errors = logs.at_least(severity_level::error, camera_channel);
    }
    camera.reset();
    // A single error shows that capture ended with the first failure; a loop that went on would
    // log one for each frame.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0].message, testing::StartsWith("Frame callback failed, capture ends: "));
}

TEST(camera_ocv, metadata_and_start_only_log_and_stop_reports_the_earlier_request)
{
    log_capture logs;
    frame_sink sink;
    auto camera = camera_over({{{640, 480}}}, sink);
    camera->metadata_request();
    camera->metadata_request_alt();
    camera->start();
    EXPECT_THAT(logs.messages(severity_level::warning),
        testing::ElementsAre("Not enough metadata for camera_ocv", "Not enough metadata for camera_ocv",
            "camera_ocv starts in constructor"));
    EXPECT_TRUE(camera->resolution_names().empty());
    EXPECT_EQ(camera->selected_resolution(), 0);

    EXPECT_FALSE(camera->stop_requested());
    // The result tells whether a stop had been requested before this call, so the first call gives
    // false and the second true.
    EXPECT_FALSE(camera->stop());
    EXPECT_TRUE(camera->stop());
    EXPECT_TRUE(camera->stop_requested());
    // Once stopped, no more frames arrive.
    const auto stopped_at = sink.count();
    std::this_thread::sleep_for(20ms);
    // One frame may have been under way when the stop was requested, so the count may grow by one.
    // A device still being read, at about 1 ms a frame, would normally add more in these 20 ms.
    EXPECT_LE(sink.count(), stopped_at + 1);
}

} // namespace
