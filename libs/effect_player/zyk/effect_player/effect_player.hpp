#pragma once

// The engine's front object: the one object a host creates to run effects.
// Every operation forwards to the player's implementation.

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/utils/event_manager.hpp>

#include <memory>
#include <mutex>

namespace zyk {

class recognizer;
class video_player;

class effect_player : public interfaces::effect_player {
public:
    class impl;

    // Raises "bad numeric conversion: negative overflow" for a negative
    // effect width or height.
    [[nodiscard]] static std::shared_ptr<effect_player> create(const interfaces::effect_player_configuration& config);

    explicit effect_player(const interfaces::effect_player_configuration& config);
    // The surface must have been destroyed first.
    ~effect_player() override;

    effect_player(const effect_player&) = delete;
    effect_player& operator=(const effect_player&) = delete;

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

    void set_max_faces(std::int32_t count) override;
    void reserved_1() override {}
    void reserved_2() override {}

    void surface_created(std::int32_t width, std::int32_t height) override;
    void surface_changed(std::int32_t width, std::int32_t height) override;
    void surface_destroyed() override;
    std::int64_t draw() override;
    std::int64_t draw_with_external_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data) override;
    void present_to_framebuffer(std::int32_t width, std::int32_t height) override;
    data_t read_pixels() override;
    void set_render_consistency_mode(std::int32_t mode) override;
    void set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y) override;

    data_t process_image(
        full_image_t image, interfaces::pixel_format output, const process_image_params& params) override;
    data_t process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
        interfaces::pixel_format output, const process_image_params& params) override;
    std::vector<std::uint8_t> process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width,
        std::int32_t height, camera_orientation orientation, bool require_mirroring,
        interfaces::pixel_format input_format, interfaces::pixel_format output_format,
        const process_image_params& params) override;

    void push_frame(full_image_t image) override;
    void push_frame_with_number(full_image_t image, std::int64_t frame_number) override;
    void push_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data) override;

    void playback_play() override;
    void playback_pause() override;
    void playback_stop() override;
    [[nodiscard]] interfaces::effect_player_playback_state get_playback_state() override;

    [[nodiscard]] std::shared_ptr<interfaces::scene> current_scene() override;
    void set_effect_volume(float volume) override;
    void enable_audio(bool enable) override;
    [[nodiscard]] std::shared_ptr<zyk::interfaces::input_manager> input_manager() override;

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
    void write_effect_audio(const std::string& path, std::int64_t duration_ms) override;
    void update_effect_media() override;
    void apply_effect_media_state() override;
    bool reserved_4() override { return true; }

    void start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name) override;
    void stop_framedata_capture() override;
    void start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
        const interfaces::analytics_config& config,
        const std::shared_ptr<interfaces::analytics_listener>& listener) override;
    void stop_analytics_capture() override;

    [[nodiscard]] std::shared_ptr<zyk::interfaces::effect_manager> effect_manager() override;
    [[nodiscard]] std::shared_ptr<zyk::interfaces::debug_interface> debug_interface() override;
    void set_video_processing_flag(bool on) override;

    // For the autotest runner: the mutex of the newest camera picture, and
    // the recognizer.
    [[nodiscard]] std::mutex& camera_image_mutex();
    [[nodiscard]] zyk::recognizer& recognizer();
    // The player of the effects' videos (moved by hand in video processing).
    [[nodiscard]] zyk::video_player& video_player();

    // For the library's own code and tests.
    [[nodiscard]] impl& get_impl() noexcept { return *m_impl; }

private:
    event_manager m_event_manager;
    std::unique_ptr<impl> m_impl;
};

} // namespace zyk
