#pragma once

// The player itself: it implements the host's interface directly and owns
// the event manager, the recognizer, the media players, the input and effect
// managers and all per-player state. Its jobs beside the live loop are
// classes of their own that it owns: drawing's frame pairing and durations
// (drawing/), frame-data and analytics capture (capture/), and image and
// video processing (processing/).

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/capture/recognizer_callback_slot.hpp>
#include <zyk/effect_player/internal/drawing/frame_durations.hpp>
#include <zyk/effect_player/internal/drawing/frame_pairing.hpp>
#include <zyk/effect_player/internal/haptic.hpp>
#include <zyk/effect_player/internal/listener_list.hpp>
#include <zyk/effect_player/internal/processing/offline_processing.hpp>
#include <zyk/effect_player/internal/render_mutex.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/transformation.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/utils/logging.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyk {

class audio_manager;
class autotest_runner;
class capture_switches;
class debug_interface;
class effect_context;
class effect_manager;
class input_manager;
class recognition_features_event;
class video_player;

class effect_player::impl final
    : public effect_player
    , public logged_object
    , private processing_host {
public:
    using frame_callback = std::function<void(frame_data&)>;

    // effect_player::create is the way to make one.
    explicit impl(const interfaces::effect_player_configuration& config);
    // The surface must have been destroyed first.
    ~impl() override;

    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;

    // --- listeners and notifications ---------------------------------------
    void add_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener) override;
    void remove_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener) override;
    void add_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener) override;
    void remove_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener) override;
    void add_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener) override;
    void remove_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener) override;
    void add_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener) override;
    void remove_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener) override;
    void add_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener) override;
    void remove_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener) override;
    void add_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener) override;
    void remove_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener) override;
    // After a processed frame: point of interest, face number, low light.
    void call_recognizer_callbacks(const frame_data& frame);

    // --- surface and drawing -----------------------------------------------
    void surface_created(std::int32_t width, std::int32_t height) override;
    void surface_changed(std::int32_t width, std::int32_t height) override;
    void surface_destroyed() override;
    std::int64_t draw() override;
    std::int64_t draw_with_external_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data) override;
    void present_to_framebuffer(std::int32_t width, std::int32_t height) override;
    data_t read_pixels() override;
    void set_render_consistency_mode(std::int32_t mode) override;
    void set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y) override;
    [[nodiscard]] bool surface_alive() const noexcept { return m_surface_alive; }
    [[nodiscard]] std::uint32_t surface_width() const noexcept { return m_surface_width; }
    [[nodiscard]] std::uint32_t surface_height() const noexcept { return m_surface_height; }
    // The rectangle the point-of-interest mapping ends in, while it is valid.
    [[nodiscard]] std::optional<rect> camera_poi_target() const
    {
        return m_poi_target_valid ? std::optional<rect>(m_poi_target) : std::nullopt;
    }
    [[nodiscard]] const transformation& camera_poi_transformation() const noexcept { return m_poi_transformation; }

    // --- frame input ---------------------------------------------------------
    void push_frame(full_image_t image) override;
    void push_frame_with_number(full_image_t image, std::int64_t frame_number) override;
    void push_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data) override;
    // Applies the effect's newest feature request to the recognizer.
    void update_recognizer_features() override;
    // The last pushed frame number plus one, stored.
    std::uint64_t next_frame_number() override;
    // The player's event manager, where effects post their feature requests.
    [[nodiscard]] event_manager& events() noexcept { return m_event_manager; }
    [[nodiscard]] static std::set<std::uint64_t> features_from_kinds(
        const std::set<interfaces::feature_id>& kinds, bool extended);

    // --- playback state -------------------------------------------------------
    void playback_play() override;
    void playback_pause() override;
    void playback_stop() override;
    [[nodiscard]] interfaces::effect_player_playback_state get_playback_state() override;
    // Pause (paused) or stop (stopped).
    void playback_suspend(interfaces::effect_player_playback_state new_state);

    // --- settings, media switches and accessors ------------------------------
    void set_max_faces(std::int32_t count) override;
    void reserved_1() override {}
    void reserved_2() override {}
    [[nodiscard]] std::shared_ptr<interfaces::scene> current_scene() override;
    void set_effect_volume(float volume) override;
    void enable_audio(bool enable) override;
    [[nodiscard]] std::shared_ptr<interfaces::input_manager> input_manager() override;
    void update_effect_media() override;
    void apply_effect_media_state() override;
    bool reserved_4() override { return true; }
    [[nodiscard]] std::shared_ptr<interfaces::effect_manager> effect_manager() override;
    [[nodiscard]] std::shared_ptr<interfaces::debug_interface> debug_interface() override;
    void set_video_processing_flag(bool on) override;

    // --- the jobs beside the live loop ---------------------------------------
    [[nodiscard]] capture_switches& capture() noexcept { return *m_capture; }
    // Makes `callback` the recognizer's one processed-frame callback for as
    // long as its owner keeps it (see recognizer_callback_slot).
    void set_recognizer_callback(const std::shared_ptr<frame_callback>& callback)
    {
        m_recognizer_callback_slot.install(callback);
    }
    [[nodiscard]] offline_processing& processing() noexcept { return *m_processing; }

    // --- image and video processing (processing/) ----------------------------
    data_t process_image(full_image_t image, interfaces::pixel_format output, const process_image_params& params) override;
    data_t process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
        interfaces::pixel_format output, const process_image_params& params) override;
    std::vector<std::uint8_t> process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width,
        std::int32_t height, camera_orientation orientation, bool require_mirroring,
        interfaces::pixel_format input_format, interfaces::pixel_format output_format,
        const process_image_params& params) override;
    void start_video_processing(std::int32_t width, std::int32_t height, camera_orientation orientation,
        bool manage_media, bool recognizer_video_mode) override;
    void stop_video_processing(bool manage_media) override;
    std::shared_ptr<interfaces::frame_data> process_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data,
        const process_image_params& params, std::optional<std::int32_t> pass_count) override;
    std::shared_ptr<interfaces::frame_data> process_video_frame_image(
        full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count) override;
    data_t draw_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data, std::uint64_t time_ns,
        interfaces::pixel_format output) override;
    data_t draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& frame_data,
        std::uint64_t time_ns, interfaces::pixel_format output, data_t buffer) override;
    bool reserved_3() override { return false; }
    void copy_file(const std::string& source, const std::string& destination) override;
    // The effect's sounds recorded since the video record started.
    void write_effect_audio(const std::string& path, std::int64_t duration_ms) override;

    // --- frame-data and analytics capture (capture/) -------------------------
    void start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name) override;
    void stop_framedata_capture() override;
    void start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
        const interfaces::analytics_config& config,
        const std::shared_ptr<interfaces::analytics_listener>& listener) override;
    void stop_analytics_capture() override;

    // --- shared helpers ---------------------------------------------------------
    // The effect on screen; null when there is none.
    [[nodiscard]] std::shared_ptr<effect_context> current_effect() const;
    // The debug interface's runner; null without one.
    [[nodiscard]] zyk::autotest_runner* autotest_runner() const;
    // The runner's mock picture (planes shared); empty without one. The
    // caller holds the camera image mutex.
    [[nodiscard]] std::optional<full_image_t> mock_picture() const override;
    // Tells the runner, if there is one, for the timing of its photo.
    void processing_stage_reached(processing_stage stage) override;

    [[nodiscard]] zyk::effect_manager& effects() noexcept { return *m_effect_manager; }
    [[nodiscard]] zyk::video_player& video_player() noexcept { return *m_video_player; }
    [[nodiscard]] frame_data& current_frame_data() noexcept { return m_current_frame_data; }
    [[nodiscard]] std::uint64_t last_pushed_frame_number() const noexcept { return m_last_pushed_frame_number; }
    [[nodiscard]] std::int32_t live_mode() const noexcept { return m_processing->live_mode(); }
    // The maximum number of faces set last (settings).
    [[nodiscard]] std::int32_t max_faces() const noexcept { return m_max_faces; }

private:
    // The front's accessors read the camera image mutex and the recognizer.
    friend class effect_player;

    // The common push of a filled frame data with its number.
    void push_frame_data(frame_data& frame, std::int64_t frame_number);
    // Draws the frame with the current effect; its number, or -1.
    std::int64_t render_frame_data(frame_data& frame);
    // Measures the time since the previous render and tells the listeners.
    void update_render_interval();
    // The newest camera picture in place of the current frame's own.
    void take_newest_camera_picture();
    // What the current effect requests and uses. A folder that cannot be
    // read whole is reported; what was learnt before stays.
    [[nodiscard]] interfaces::effect_info effect_info_for(const recognition_features_event& request);

    // First, so that it goes last: the input manager and the effects post to
    // it until they are gone.
    event_manager m_event_manager;
    listener_list<interfaces::frame_duration_listener> m_frame_duration_listeners;
    listener_list<interfaces::face_number_listener> m_face_number_listeners;
    listener_list<interfaces::frame_data_listener> m_frame_data_listeners;
    listener_list<interfaces::low_light_listener> m_low_light_listeners;
    listener_list<interfaces::camera_poi_listener> m_camera_poi_listeners;
    listener_list<interfaces::effect_info_listener> m_effect_info_listeners;
    std::atomic<std::int32_t> m_playback_state{static_cast<std::int32_t>(interfaces::effect_player_playback_state::playing)};
    zyk::recognizer m_recognizer;
    haptic m_haptic;
    render_mutex m_render_mutex;
    std::mutex m_camera_image_mutex;
    std::optional<full_image_t> m_camera_image;
    std::uint64_t m_last_pushed_frame_number = 0;
    frame_data m_current_frame_data;
    frame_pairing m_frame_pairing;
    std::unique_ptr<audio_manager> m_audio_manager;
    std::unique_ptr<zyk::video_player> m_video_player;
    std::shared_ptr<zyk::input_manager> m_input_manager;
    bool m_last_bright_enough = true;
    std::uint8_t m_last_face_count = 0;
    frame_durations m_durations;
    std::uint32_t m_surface_width = 0;
    std::uint32_t m_surface_height = 0;
    bool m_surface_alive = false;
    // The recognizer's one processed-frame callback: the frame-data
    // listeners' or a capture's, whichever was installed last.
    recognizer_callback_slot m_recognizer_callback_slot{m_recognizer};
    std::shared_ptr<frame_callback> m_frame_data_listener_callback;
    std::unique_ptr<capture_switches> m_capture;
    rect m_poi_target{};
    bool m_poi_target_valid = false;
    transformation m_poi_transformation;
    bool m_js_debug = false;
    std::int32_t m_max_faces = 1;
    std::shared_ptr<zyk::effect_manager> m_effect_manager;
    std::unique_ptr<offline_processing> m_processing;
    std::shared_ptr<zyk::debug_interface> m_debug_interface;
    // The debug interface is made on the first call.
    std::once_flag m_debug_interface_created;
};

// The implementation of a player that effect_player::create made (there is
// no other kind). For the library's own code and its tests.
[[nodiscard]] inline effect_player::impl& impl_of(effect_player& player) noexcept
{
    return static_cast<effect_player::impl&>(player);
}

} // namespace zyk
