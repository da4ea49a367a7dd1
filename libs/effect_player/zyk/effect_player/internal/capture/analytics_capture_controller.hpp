#pragma once

// Decides which processed frames go into analytics recordings: after
// `first_frame` face frames, the next `frame_count` face frames go into one
// zlib-compressed file holding the full image and the face-tracking result;
// a frame without a face starts the sequence again. A face frame whose
// smaller side is above 1000 pixels is always recorded alone in a file of
// its own. Each completed file is announced to the listener once closed.
// Not thread-safe: the owner serialises calls.

#include <zyk/effect_player/interfaces/analytics.hpp>
#include <zyk/effect_player/internal/capture/capture_file.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace zyk {

class frame_data;

class analytics_capture_controller {
public:
    using device_info_map = std::unordered_map<std::string, std::string>;

    analytics_capture_controller(device_info_map device_info, interfaces::analytics_config config,
        std::shared_ptr<interfaces::analytics_listener> listener);
    // Closes an open file without telling the listener.
    ~analytics_capture_controller();

    analytics_capture_controller(const analytics_capture_controller&) = delete;
    analytics_capture_controller& operator=(const analytics_capture_controller&) = delete;

    void on_frame(const frame_data& frame);

    // Closes any open file without notification and opens a new one.
    void open_serializer();
    // Closes the open file, if any, and then tells the listener its path.
    void close_serializer();
    // Closes the open file after a failed write (see
    // frame_data_serializer::abandon), without telling the listener (the
    // sequence is not complete); what became of it ("" without a file).
    [[nodiscard]] std::string abandon() noexcept;

private:
    std::unique_ptr<capture_file> file;
    device_info_map device_info;
    std::int32_t frame_count;
    std::int32_t first_frame;
    std::string folder;
    std::shared_ptr<interfaces::analytics_listener> listener;
    // Face frames since the sequence (re)started; 64 bits, so that it cannot
    // overflow before any 32-bit first frame and frame count are reached.
    std::int64_t counter = 0;
};

} // namespace zyk
