#pragma once

// The player's frame-data and analytics capture: each installs its own
// processed-frame callback in the recognizer's slot while it runs. Frame-data
// capture also asks the recognizer for the features that copy segmentation
// masks to memory, so the recording holds them. A capture whose file cannot
// be written (a full disk) stops at the first failure: its file is closed
// after its last whole frame (or removed when it holds none), the failure is
// reported once with what became of the file, and the frames go on.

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
    // Told, on the recognizer's worker and outside the capture locks, which
    // capture stopped by itself ("framedata_capture" or "analytics_capture")
    // and why.
    using failure_callback = std::function<void(const std::string& capture, const std::string& message)>;

    // The recognizer and its slot must outlive the switches.
    capture_switches(recognizer& recognizer, recognizer_callback_slot& slot, failure_callback on_failure);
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
    // Hands the frame to the capture's recorder (a capture file or the
    // analytics controller) with the capture's lock held; a write failure
    // closes the recorder's file after its last whole frame (or removes it)
    // and drops the recorder, and is reported after the lock is released.
    template<typename Recorder>
    void write_or_stop(std::mutex& mutex, std::unique_ptr<Recorder>& recorder,
        void (Recorder::*write)(const frame_data&), const frame_data& frame, const char* capture, const char* title);

    recognizer& m_recognizer;
    failure_callback m_on_failure;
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
