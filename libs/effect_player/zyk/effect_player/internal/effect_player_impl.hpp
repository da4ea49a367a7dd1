#pragma once

// The player's implementation: it owns the recognizer, the media players,
// the input and effect managers and all per-player state. Its operations are
// defined in effect_player.cpp, one section per concern.

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/haptic.hpp>
#include <zyk/effect_player/internal/listener_list.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/scene/size.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/transformation.hpp>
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

namespace zyk {

class analytics_capture_controller;
class audio_manager;
class autotest_runner;
class capture_file;
class debug_interface;
class effect_context;
class effect_manager;
class input_manager;
class video_player;

class effect_player::impl : public logged_object {
public:
    using frame_callback = std::function<void(frame_data&)>;

    impl(const interfaces::effect_player_configuration& config, event_manager& events, effect_player& front);
    ~impl() override;

    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;

    // --- listeners and notifications ---------------------------------------
    void add_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener);
    void remove_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener);
    void add_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener);
    void remove_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener);
    void add_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener);
    void remove_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener);
    void add_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener);
    void remove_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener);
    void add_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener);
    void remove_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener);
    void add_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener);
    void remove_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener);
    // After a processed frame: point of interest, face number, low light.
    void call_recognizer_callbacks(const frame_data& frame);

    // --- surface and drawing -----------------------------------------------
    void surface_created(std::int32_t width, std::int32_t height);
    void surface_changed(std::int32_t width, std::int32_t height);
    void surface_destroyed();
    std::int64_t draw();
    std::int64_t draw_with_external_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data);
    void present_to_framebuffer(std::int32_t width, std::int32_t height);
    data_t read_pixels();
    void set_render_consistency_mode(std::int32_t mode);
    void set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y);
    // Draws the frame with the current effect; its number, or -1.
    std::int64_t render_frame_data(frame_data& frame);
    // Measures the time since the previous render and tells the listeners.
    void update_render_interval();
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
    void push_frame(full_image_t image);
    void push_frame_with_number(full_image_t image, std::int64_t frame_number);
    void push_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data);
    // The common push of a filled frame data with its number.
    void push_frame_data(frame_data& frame, std::int64_t frame_number);
    void update_recognizer_features();
    // The last pushed frame number plus one, stored.
    std::uint64_t next_frame_number();
    // The player's event manager, where effects post their feature requests.
    [[nodiscard]] event_manager& events() noexcept { return *m_event_manager; }
    [[nodiscard]] static std::set<std::uint64_t> features_from_kinds(
        const std::set<interfaces::feature_id>& kinds, bool extended);

    // --- playback state -------------------------------------------------------
    void playback_play();
    void playback_pause();
    void playback_stop();
    [[nodiscard]] interfaces::effect_player_playback_state get_playback_state() const;
    // Pause (paused) or stop (stopped).
    void playback_suspend(interfaces::effect_player_playback_state new_state);

    // --- settings, media switches and accessors ------------------------------
    void set_max_faces(std::int32_t count);
    [[nodiscard]] std::shared_ptr<interfaces::scene> current_scene();
    void set_effect_volume(float volume);
    void enable_audio(bool enable);
    [[nodiscard]] std::shared_ptr<interfaces::input_manager> get_input_manager();
    void update_effect_media();
    void apply_effect_media_state();
    [[nodiscard]] std::shared_ptr<interfaces::effect_manager> get_effect_manager();
    [[nodiscard]] std::shared_ptr<interfaces::debug_interface> get_debug_interface();
    void set_video_processing_flag(bool on);

    // --- frame-data and analytics capture -------------------------------------
    void start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name);
    void stop_framedata_capture();
    void start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
        const interfaces::analytics_config& config, const std::shared_ptr<interfaces::analytics_listener>& listener);
    void stop_analytics_capture();
    // Makes `callback` the one that the recognizer calls after each processed
    // frame (in place of the one installed before) for as long as its owner
    // keeps it; a null callback empties the slot.
    void set_recognizer_callback(const std::shared_ptr<frame_callback>& callback);

    // --- image and video processing -------------------------------------------
    data_t process_image(full_image_t image, interfaces::pixel_format output, const process_image_params& params);
    data_t process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
        interfaces::pixel_format output, const process_image_params& params);
    std::vector<std::uint8_t> process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width,
        std::int32_t height, camera_orientation orientation, bool require_mirroring,
        interfaces::pixel_format input_format, interfaces::pixel_format output_format,
        const process_image_params& params);
    void start_video_processing(std::int32_t width, std::int32_t height, camera_orientation orientation,
        bool manage_media, bool recognizer_video_mode, std::uint64_t time_base_ns);
    void stop_video_processing(bool manage_media);
    std::shared_ptr<interfaces::frame_data> process_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data,
        const process_image_params& params, std::optional<std::int32_t> pass_count);
    std::shared_ptr<interfaces::frame_data> process_video_frame_image(
        full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count);
    data_t draw_video_frame(
        const std::shared_ptr<interfaces::frame_data>& frame_data, std::uint64_t time_ns, interfaces::pixel_format output);
    data_t draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& frame_data, std::uint64_t time_ns,
        interfaces::pixel_format output, data_t buffer);
    void copy_file(const std::string& source, const std::string& destination);
    void write_effect_audio(const std::string& path, std::int64_t duration_ms);
    // The still-image core: one frame through a video-processing run of its own.
    data_t process_still_image(const std::shared_ptr<zyk::frame_data>& frame, interfaces::pixel_format output,
        const process_image_params& params, data_t picture);
    // One recognition pass: `pass` in, the processed frame into `result`.
    void recognize(zyk::frame_data& pass, zyk::frame_data& result);
    // Leaving video processing: the effect's live size and media, then the
    // recognizer's live mode and the video player's thread.
    void restore_live_effect(effect_context& effect, bool manage_media);
    void restore_live_players();

    // --- shared helpers ---------------------------------------------------------
    // The effect on screen; null when there is none.
    [[nodiscard]] std::shared_ptr<effect_context> current_effect() const;
    // The debug interface's runner; null without one.
    [[nodiscard]] zyk::autotest_runner* autotest_runner() const;
    [[nodiscard]] std::string channel_name() const;

    [[nodiscard]] std::mutex& camera_image_mutex() noexcept { return m_camera_image_mutex; }
    [[nodiscard]] zyk::recognizer& recognizer() noexcept { return m_recognizer; }
    [[nodiscard]] zyk::effect_manager& effect_manager() noexcept { return *m_effect_manager; }
    [[nodiscard]] zyk::video_player& video_player() noexcept { return *m_video_player; }
    [[nodiscard]] std::recursive_mutex& render_mutex() noexcept { return m_render_mutex; }
    [[nodiscard]] frame_data& current_frame_data() noexcept { return m_current_frame_data; }
    [[nodiscard]] std::uint64_t last_pushed_frame_number() const noexcept { return m_last_pushed_frame_number; }
    [[nodiscard]] std::int32_t live_mode() const noexcept { return m_live_mode.load(); }

private:
    effect_player& m_front;

    listener_list<interfaces::frame_duration_listener> m_frame_duration_listeners;
    listener_list<interfaces::face_number_listener> m_face_number_listeners;
    listener_list<interfaces::frame_data_listener> m_frame_data_listeners;
    listener_list<interfaces::low_light_listener> m_low_light_listeners;
    listener_list<interfaces::camera_poi_listener> m_camera_poi_listeners;
    listener_list<interfaces::effect_info_listener> m_effect_info_listeners;
    std::atomic<std::int32_t> m_playback_state{static_cast<std::int32_t>(interfaces::effect_player_playback_state::playing)};
    // Segmentation feature -> the feature that copies its mask to memory.
    std::unordered_map<std::uint64_t, std::uint64_t> m_mask_copy_features;
    zyk::recognizer m_recognizer;
    event_manager* m_event_manager;
    haptic m_haptic;
    std::recursive_mutex m_render_mutex;
    std::mutex m_camera_image_mutex;
    std::optional<full_image_t> m_camera_image;
    std::uint64_t m_last_pushed_frame_number = 0;
    frame_data m_current_frame_data;
    std::int32_t m_render_consistency_mode = 0;
    // 0 idle, 1 waiting, 2 synchronised.
    std::uint8_t m_sync_state = 2;
    std::uint64_t m_sync_frame_number = 0;
    std::unique_ptr<audio_manager> m_audio_manager;
    std::unique_ptr<zyk::video_player> m_video_player;
    std::shared_ptr<zyk::input_manager> m_input_manager;
    bool m_last_bright_enough = true;
    std::uint8_t m_last_face_count = 0;
    float m_push_interval_average = 1.0F / 30.0F;
    float m_recognizer_duration_average = 1.0F / 30.0F;
    float m_render_interval_average = 1.0F / 30.0F;
    std::uint32_t m_surface_width = 0;
    std::uint32_t m_surface_height = 0;
    bool m_surface_alive = false;
    std::mutex m_capture_mutex;
    std::unique_ptr<capture_file> m_frame_data_recording;
    std::shared_ptr<frame_callback> m_capture_callback;
    std::shared_ptr<frame_callback> m_frame_data_listener_callback;
    std::mutex m_analytics_mutex;
    std::unique_ptr<analytics_capture_controller> m_analytics_controller;
    std::shared_ptr<frame_callback> m_analytics_callback;
    rect m_poi_target{};
    bool m_poi_target_valid = false;
    transformation m_poi_transformation;
    std::mutex m_video_processing_mutex;
    std::atomic<std::int32_t> m_live_mode{1};
    std::uint64_t m_video_clock = 0;
    bool m_js_debug = false;
    std::int32_t m_max_faces = 1;
    std::shared_ptr<zyk::effect_manager> m_effect_manager;
    std::shared_ptr<zyk::debug_interface> m_debug_interface;
    // Settings and accessors: the debug interface is made on the first call.
    std::once_flag m_debug_interface_created;
    // Frame-data and analytics capture: the recognizer's one processed-frame
    // callback (see set_recognizer_callback).
    struct recognizer_callback_slot;
    [[nodiscard]] static std::shared_ptr<recognizer_callback_slot> make_recognizer_callback_slot(
        zyk::recognizer& recognizer);
    std::shared_ptr<recognizer_callback_slot> m_recognizer_callback_slot = make_recognizer_callback_slot(m_recognizer);
    // Image and video processing: the size the effect draws at meanwhile.
    size m_video_processing_size{};
};

} // namespace zyk
