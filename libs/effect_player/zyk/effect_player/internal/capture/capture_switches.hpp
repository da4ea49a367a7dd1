#pragma once

// The player's frame-data and analytics capture: each installs its own
// processed-frame callback in the recognizer's slot while it runs. Frame-data
// capture also asks the recognizer for the features that copy segmentation
// masks to memory, so the recording holds them.

#include <zyk/effect_player/interfaces/analytics.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zyk {

class analytics_capture_controller;
struct capture_file;
class frame_data;
class recognizer;
class recognizer_callback_slot;

class capture_switches : public logged_object {
public:
    using frame_callback = std::function<void(frame_data&)>;

    // The recognizer and its slot must outlive the switches.
    capture_switches(recognizer& recognizer, recognizer_callback_slot& slot);
    ~capture_switches() override;

    capture_switches(const capture_switches&) = delete;
    capture_switches& operator=(const capture_switches&) = delete;

    // A second start only widens the features again and logs a warning.
    void start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name);
    void stop_framedata_capture();
    // A start replaces a running analytics capture.
    void start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
        const interfaces::analytics_config& config, const std::shared_ptr<interfaces::analytics_listener>& listener);
    void stop_analytics_capture();

private:
    recognizer& m_recognizer;
    recognizer_callback_slot& m_slot;
    // Segmentation feature -> the feature that copies its mask to memory.
    std::unordered_map<std::uint64_t, std::uint64_t> m_mask_copy_features;
    std::mutex m_capture_mutex;
    std::unique_ptr<capture_file> m_frame_data_recording;
    std::shared_ptr<frame_callback> m_capture_callback;
    std::mutex m_analytics_mutex;
    std::unique_ptr<analytics_capture_controller> m_analytics_controller;
    std::shared_ptr<frame_callback> m_analytics_callback;
};

} // namespace zyk
