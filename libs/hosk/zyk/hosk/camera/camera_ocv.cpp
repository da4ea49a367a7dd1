#include <zyk/hosk/camera/camera_ocv.hpp>
#include <zyk/hosk/camera/internal/capture.hpp>

#include <zyk/utils/logging.hpp>
#include <zyk/utils/module_loggers.hpp>
#include <zyk/video_player/picture_reader.hpp>

#include <boost/numeric/conversion/cast.hpp>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace zyk {

struct camera_ocv::impl {
    std::unique_ptr<cv::VideoCapture> capture;
    // Ends a read of the capture under way (a file's), as the camera stops.
    std::function<void()> interrupt;
    std::thread thread;
    // Held while a frame is read and delivered.
    std::mutex mutex;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t frame_size = 0;

    // Wakes the capture thread from its wait after a failed read.
    std::mutex wake_mutex;
    std::condition_variable wake;
};

namespace {

struct resolution {
    std::string_view name;
    std::int32_t width;
    std::int32_t height;
};

// Tried in this order; the first one the device takes is kept.
constexpr std::array<resolution, 5> resolutions{{
    {"HD/WXGA", 1280, 720},
    {"XGA", 1024, 768},
    {"SVGA", 800, 600},
    {"VGA", 640, 480},
    {"HVGA", 480, 320},
}};

severity_logger& logger()
{
    return module_loggers::ocv_based_camera();
}

} // namespace

namespace camera_internal {

std::shared_ptr<camera_base> make_camera_ocv(camera_base::frame_callback callback,
    std::unique_ptr<cv::VideoCapture> capture, std::function<void()> interrupt)
{
    auto state = std::make_unique<camera_ocv::impl>();
    state->capture = std::move(capture);
    state->interrupt = std::move(interrupt);
    return std::make_shared<camera_ocv>(std::move(callback), std::move(state));
}

} // namespace camera_internal

std::shared_ptr<camera_base> camera_ocv::create(frame_callback callback, int camera_id)
{
    return camera_internal::make_camera_ocv(std::move(callback),
        std::make_unique<cv::VideoCapture>(camera_id, cv::CAP_ANY));
}

std::shared_ptr<camera_base> camera_ocv::create_from_file(frame_callback callback, const std::string& path)
{
    auto capture = std::make_unique<camera_internal::paced_file_capture>(
        camera_internal::open_video_file(path, "Unable to open camera for capture"), path);
    auto* const file = capture.get();
    return camera_internal::make_camera_ocv(std::move(callback), std::move(capture), [file] { file->stop(); });
}

camera_ocv::camera_ocv(frame_callback callback, std::unique_ptr<impl> capture)
    : camera_base(std::move(callback))
    , m_impl(std::move(capture))
{
    if (!m_impl || !m_impl->capture || !m_impl->capture->isOpened()) {
        throw std::runtime_error("Unable to open camera for capture");
    }
    auto& cap = *m_impl->capture;
    cap.set(cv::CAP_PROP_FPS, 30);

    bool selected = false;
    for (const auto& r : resolutions) {
        cap.set(cv::CAP_PROP_FRAME_WIDTH, r.width);
        cap.set(cv::CAP_PROP_FRAME_HEIGHT, r.height);
        if (cap.get(cv::CAP_PROP_FRAME_WIDTH) == r.width && cap.get(cv::CAP_PROP_FRAME_HEIGHT) == r.height) {
            m_impl->width = r.width;
            m_impl->height = r.height;
            ZYK_LOG_INFO(logger()) << "Selected " << r.name << " camera resolution: " << r.width << "x" << r.height;
            selected = true;
            break;
        }
    }
    if (!selected) {
        std::ostringstream list;
        for (const auto& r : resolutions) {
            list << r.name << ": " << r.width << "x" << r.height << "\r\n";
        }
        ZYK_LOG_WARNING(logger()) << "Camera doesn't support any value of the list of available resolutions: "
                                  << list.str();
        const double width = cap.get(cv::CAP_PROP_FRAME_WIDTH);
        const double height = cap.get(cv::CAP_PROP_FRAME_HEIGHT);
        if (width == 0 || height == 0) {
            throw std::runtime_error("Unable to use camera");
        }
        m_impl->width = static_cast<std::int32_t>(boost::numeric_cast<std::uint32_t>(width));
        m_impl->height = static_cast<std::int32_t>(boost::numeric_cast<std::uint32_t>(height));
    }
    m_impl->frame_size = static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_impl->width))
        * static_cast<std::uint32_t>(m_impl->height);

    m_impl->thread = std::thread([this] { capture_loop(); });
}

camera_ocv::~camera_ocv()
{
    stop();
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
    if (m_impl->capture->isOpened()) {
        m_impl->capture->release();
    }
}

void camera_ocv::metadata_request()
{
    ZYK_LOG_WARNING(logger()) << "Not enough metadata for camera_ocv";
}

void camera_ocv::metadata_request_alt()
{
    ZYK_LOG_WARNING(logger()) << "Not enough metadata for camera_ocv";
}

void camera_ocv::start()
{
    ZYK_LOG_WARNING(logger()) << "camera_ocv starts in constructor";
}

bool camera_ocv::stop()
{
    const bool before = camera_base::stop();
    if (m_impl->interrupt) {
        m_impl->interrupt();
    }
    {
        // Taking the lock orders the flag before the capture thread's next
        // look at it, so the notification cannot be missed.
        std::lock_guard lock(m_impl->wake_mutex);
    }
    m_impl->wake.notify_all();
    return before;
}

std::int32_t camera_ocv::width() const noexcept
{
    return m_impl->width;
}

std::int32_t camera_ocv::height() const noexcept
{
    return m_impl->height;
}

std::uint64_t camera_ocv::frame_size() const noexcept
{
    return m_impl->frame_size;
}

void camera_ocv::capture_loop()
{
    auto& buffer = camera_internal::frame_buffer();
    std::uint32_t failures = 0;
    do {
        bool delivered = false;
        {
            std::lock_guard lock(m_impl->mutex);
            auto& cap = *m_impl->capture;
            // Only a packed three-byte picture can be described without a
            // copy; anything else counts as a failed read.
            if (cap.isOpened() && cap.read(buffer) && !buffer.empty() && buffer.type() == CV_8UC3
                && buffer.isContinuous()) {
                // The picture's own size: a device that changes its size
                // must not make the image claim more bytes than the buffer
                // holds.
                image_format format(static_cast<std::uint32_t>(buffer.cols), static_cast<std::uint32_t>(buffer.rows),
                    camera_orientation::deg_0, true, 0);
                full_image_t image(
                    bpc8_image_t(format, interfaces::pixel_format::bgr, color_plane_weak(buffer.data)));
                try {
                    m_callback(std::move(image));
                } catch (const std::exception& e) {
                    // An exception must not leave the thread (that would end
                    // the process): capture ends here.
                    ZYK_LOG_ERROR(logger()) << "Frame callback failed, capture ends: " << e.what();
                    return;
                }
                delivered = true;
            }
        }
        if (delivered) {
            failures = 0;
            continue;
        }
        // A closed device or a failed read: wait a little longer each time
        // instead of spinning on the device.
        std::unique_lock lock(m_impl->wake_mutex);
        m_impl->wake.wait_for(lock, camera_internal::retry_delay(++failures), [this] { return stop_requested(); });
    } while (!stop_requested());
}

} // namespace zyk
