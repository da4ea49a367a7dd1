#include <zyk/effect_player/internal/capture/capture_switches.hpp>

#include <zyk/effect_player/internal/capture/analytics_capture_controller.hpp>
#include <zyk/effect_player/internal/capture/capture_file.hpp>
#include <zyk/effect_player/internal/capture/mask_copy_features.hpp>
#include <zyk/effect_player/internal/capture/recognizer_callback_slot.hpp>
#include <zyk/effect_player/internal/frame_data_serializer.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/types/frame_data.hpp>

#include <set>
#include <utility>

namespace zyk {

namespace {

// Gives the recognizer `change` applied to its active features, when that
// changes them (giving back the same set would only restart the features).
void change_features(recognizer& recognizer, const std::function<void(std::set<std::uint64_t>&)>& change)
{
    auto features = recognizer.get_features();
    const auto before = features;
    change(features);
    if (features != before) {
        recognizer.set_features_ids(std::move(features));
    }
}

} // namespace

capture_switches::capture_switches(recognizer& recognizer, recognizer_callback_slot& slot, failure_callback on_failure)
    : logged_object("EffectPlayer")
    , m_recognizer(recognizer)
    , m_on_failure(std::move(on_failure))
    , m_slot(slot)
{
    m_mask_copy_features = make_mask_copy_features();
}

capture_switches::~capture_switches() = default;

template<typename Recorder>
void capture_switches::write_or_stop(std::mutex& mutex, std::unique_ptr<Recorder>& recorder,
    void (Recorder::*write)(const frame_data&), const frame_data& frame, const char* capture, const char* title)
{
    std::string failure;
    {
        const std::lock_guard lock(mutex);
        if (!recorder) {
            return;
        }
        // Other failures (a frame that cannot be recorded) leave the file
        // open for the next frame and go to the recognizer as they are.
        try {
            ((*recorder).*write)(frame);
            return;
        } catch (const serialization::write_error& e) {
            failure = std::string(title) + " stopped: " + e.what();
        }
        if (const std::string fate = std::exchange(recorder, nullptr)->abandon(); !fate.empty()) {
            failure += "; " + fate;
        }
    }
    if (m_on_failure) {
        m_on_failure(capture, failure);
    } else {
        ZYK_LOG_ERROR(get_logger()) << failure;
    }
}

void capture_switches::start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name)
{
    change_features(m_recognizer, [this](std::set<std::uint64_t>& features) {
        add_mask_copy_features(m_mask_copy_features, features);
    });

    const std::lock_guard lock(m_capture_mutex);
    if (m_frame_data_recording) {
        ZYK_LOG_WARNING(get_logger()) << "Framedata capture launch attempt when it's already active.";
        return;
    }
    m_frame_data_recording = create_frame_data_serializer(folder, file_name, 0, {}, std::nullopt);
    m_capture_callback = std::make_shared<frame_callback>([this](frame_data& frame) {
        // A frame already under way when the capture stopped is dropped.
        write_or_stop(m_capture_mutex, m_frame_data_recording, &capture_file::write_frame, frame, "framedata_capture",
            "Frame data recording");
    });
    m_slot.install(m_capture_callback);
}

void capture_switches::stop_framedata_capture()
{
    {
        const std::lock_guard lock(m_capture_mutex);
        m_capture_callback.reset();
        m_frame_data_recording.reset();
    }
    // Outside the capture lock: changing the features waits for the
    // recognizer's worker, which may be waiting for that lock to write a
    // frame.
    change_features(m_recognizer, [this](std::set<std::uint64_t>& features) {
        remove_mask_copy_features(m_mask_copy_features, features);
    });
}

void capture_switches::start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
    const interfaces::analytics_config& config, const std::shared_ptr<interfaces::analytics_listener>& listener)
{
    const std::lock_guard lock(m_analytics_mutex);
    m_analytics_controller = std::make_unique<analytics_capture_controller>(device_info, config, listener);
    m_analytics_callback = std::make_shared<frame_callback>([this](frame_data& frame) {
        write_or_stop(m_analytics_mutex, m_analytics_controller, &analytics_capture_controller::on_frame, frame,
            "analytics_capture", "Analytics recording");
    });
    m_slot.install(m_analytics_callback);
}

void capture_switches::stop_analytics_capture()
{
    const std::lock_guard lock(m_analytics_mutex);
    m_analytics_callback.reset();
    m_analytics_controller.reset();
}

} // namespace zyk
