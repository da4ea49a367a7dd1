#include <zyk/effect_player/internal/capture/analytics_capture_controller.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace zyk {

namespace {

// Frames whose smaller side is above this are recorded one per file.
constexpr std::uint32_t single_frame_side = 1000;

bool has_face(const ftk_recognition_result& result)
{
    return !result.faces.empty() && result.faces.front().has_face();
}

} // namespace

analytics_capture_controller::analytics_capture_controller(device_info_map device_info,
    interfaces::analytics_config config, std::shared_ptr<interfaces::analytics_listener> listener)
    : device_info(std::move(device_info))
    , frame_count(config.frame_count)
    , first_frame(config.first_frame)
    , folder(std::move(config.folder))
    , listener(std::move(listener))
{
}

analytics_capture_controller::~analytics_capture_controller() = default;

void analytics_capture_controller::on_frame(const frame_data& frame)
{
    const auto* result = frame.find_event<ftk_recognition_result>();
    if (result == nullptr) {
        return;
    }
    if (!has_face(*result)) {
        file.reset();
        counter = 0;
        return;
    }

    const auto format = frame.get_event<full_image_t>().get_format();
    if (std::min(format.width, format.height) > single_frame_side) {
        open_serializer();
        file->write_frame(frame);
        close_serializer();
        return;
    }

    if (frame_count <= 0) {
        return;
    }
    // In 64 bits: any first frame, however far below zero, is far from the
    // counter without overflow.
    const std::int64_t d = counter - first_frame;
    if (d >= frame_count) {
        return;
    }
    if (d >= 0) {
        if (!file) {
            open_serializer();
        }
        file->write_frame(frame);
    }
    ++counter;
    if (d + 1 == frame_count) {
        close_serializer();
        frame_count = 0;
    }
}

void analytics_capture_controller::open_serializer()
{
    file.reset();
    file = create_frame_data_serializer(
        folder, std::nullopt, 1, device_info, std::vector<std::string>{"full_img", "ftk_recognition_result"});
}

void analytics_capture_controller::close_serializer()
{
    if (!file) {
        return;
    }
    auto closing = std::move(file);
    auto path = closing->path;
    // The listener may read the file at once: finish it first. A file that
    // could not be finished is not announced (the error goes to the caller).
    closing->close();
    closing.reset();
    if (listener) {
        listener->on_capture_file_ready(std::move(path));
    }
}

std::string analytics_capture_controller::abandon() noexcept
{
    std::string fate;
    if (file) {
        fate = file->abandon();
        file.reset();
    }
    return fate;
}

} // namespace zyk
