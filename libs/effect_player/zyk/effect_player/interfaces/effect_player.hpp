#pragma once

// The engine's front as a host sees it: the player, its configuration, the
// listeners it tells about every frame and the options of image and video
// processing.

#include <zyk/effect_player/interfaces/analytics.hpp>
#include <zyk/effect_player/interfaces/effect_manager.hpp>
#include <zyk/effect_player/interfaces/input_manager.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/interfaces/feature_id.hpp>
#include <zyk/types/interfaces/frame_data.hpp>
#include <zyk/types/interfaces/pixel_format.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/utils/data.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyk {

// Options of image and video processing.
struct process_image_params {
    // Automatic acne removal: skin segmentation joins the second-to-last
    // pass and acne detection with inpainting the last one.
    bool acne_processing = false;
    // Acne areas chosen by the user, carried to every pass.
    std::optional<std::vector<rect>> acne_user_areas;
    // The resource name of a face mock, carried to every pass.
    std::optional<std::string> ftk_debug_info;
    // process_image may draw over the image's own pixels when they are RGBA
    // of the drawn size, and return them: a large picture then takes no
    // second buffer.
    bool draw_over_input = false;
};

} // namespace zyk

namespace zyk::interfaces {

class scene;

struct effect_player_configuration {
    // Effect size in pixels; neither may be negative.
    std::int32_t fx_width = 0;
    std::int32_t fx_height = 0;
    // 0 and 1 switch the optional recognition features on, anything else off.
    std::int32_t extended_features = 0;
    std::int32_t pipeline_mode = 2;
    bool js_debug = false;
    bool manual_audio = false;
    // The longest that one run of an effect's script may take, in whole
    // milliseconds from 1 to a day (most_script_time_limit_ms); 0: the
    // player's own, 500 ms. Another value is ignored with a warning.
    std::int32_t script_time_limit_ms = 0;
    static constexpr std::int32_t most_script_time_limit_ms = 24 * 60 * 60 * 1000;
};

enum class effect_player_playback_state : std::int32_t {
    stopped = 0,
    playing = 1,
    paused = 2,
};

// Durations in seconds: the instant one and its running average.
class frame_duration_listener {
public:
    virtual ~frame_duration_listener() = default;
    virtual void on_recognizer_frame_duration(float instant, float averaged) = 0;
    virtual void on_camera_frame_duration(float instant, float averaged) = 0;
    virtual void on_render_frame_duration(float instant, float averaged) = 0;
};

class face_number_listener {
public:
    virtual ~face_number_listener() = default;
    virtual void on_face_number_changed(std::int32_t count) = 0;
};

class frame_data_listener {
public:
    virtual ~frame_data_listener() = default;
    // The frame is valid only during the call.
    virtual void on_frame_data_processed(std::shared_ptr<frame_data> frame) = 0;
};

class low_light_listener {
public:
    virtual ~low_light_listener() = default;
    virtual void on_low_light_changed(bool is_low_light) = 0;
};

class camera_poi_listener {
public:
    virtual ~camera_poi_listener() = default;
    // Where the first face is, in 0..1 of the effect's width and height.
    virtual void on_camera_poi_changed(float x, float y) = 0;
};

// The host's door to the player's self-tests.
class debug_interface {
public:
    virtual ~debug_interface() = default;
    // Starts the autotest described by the JSON text from its first command.
    virtual void set_autotest_config(const std::string& config) = 0;
};

class effect_player {
public:
    virtual ~effect_player() = default;

    virtual void add_frame_duration_listener(const std::shared_ptr<frame_duration_listener>& listener) = 0;
    virtual void remove_frame_duration_listener(const std::shared_ptr<frame_duration_listener>& listener) = 0;
    virtual void add_face_number_listener(const std::shared_ptr<face_number_listener>& listener) = 0;
    virtual void remove_face_number_listener(const std::shared_ptr<face_number_listener>& listener) = 0;
    virtual void add_frame_data_listener(const std::shared_ptr<frame_data_listener>& listener) = 0;
    virtual void remove_frame_data_listener(const std::shared_ptr<frame_data_listener>& listener) = 0;
    virtual void add_low_light_listener(const std::shared_ptr<low_light_listener>& listener) = 0;
    virtual void remove_low_light_listener(const std::shared_ptr<low_light_listener>& listener) = 0;
    virtual void add_camera_poi_listener(const std::shared_ptr<camera_poi_listener>& listener) = 0;
    virtual void remove_camera_poi_listener(const std::shared_ptr<camera_poi_listener>& listener) = 0;
    virtual void add_effect_info_listener(const std::shared_ptr<effect_info_listener>& listener) = 0;
    virtual void remove_effect_info_listener(const std::shared_ptr<effect_info_listener>& listener) = 0;

    // At most 4; a negative count is refused.
    virtual void set_max_faces(std::int32_t count) = 0;
    virtual void reserved_1() = 0;
    virtual void reserved_2() = 0;

    virtual void surface_created(std::int32_t width, std::int32_t height) = 0;
    virtual void surface_changed(std::int32_t width, std::int32_t height) = 0;
    virtual void surface_destroyed() = 0;
    // The number of the drawn frame, -1 when nothing was drawn.
    virtual std::int64_t draw() = 0;
    virtual std::int64_t draw_with_external_frame_data(const std::shared_ptr<frame_data>& frame_data) = 0;
    virtual void present_to_framebuffer(std::int32_t width, std::int32_t height) = 0;
    virtual data_t read_pixels() = 0;
    // 0 synchronous, 1 synchronous while faces are tracked, 2 newest camera
    // picture, 3 synchronous start then repeat.
    virtual void set_render_consistency_mode(std::int32_t mode) = 0;
    virtual void set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y) = 0;

    virtual data_t process_image(full_image_t image, pixel_format output, const process_image_params& params) = 0;
    virtual data_t process_image_frame_data(
        const std::shared_ptr<frame_data>& frame_data, pixel_format output, const process_image_params& params) = 0;
    virtual std::vector<std::uint8_t> process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width,
        std::int32_t height, camera_orientation orientation, bool require_mirroring, pixel_format input_format,
        pixel_format output_format, const process_image_params& params) = 0;

    virtual void push_frame(full_image_t image) = 0;
    virtual void push_frame_with_number(full_image_t image, std::int64_t frame_number) = 0;
    virtual void push_frame_data(const std::shared_ptr<frame_data>& frame_data) = 0;

    virtual void playback_play() = 0;
    virtual void playback_pause() = 0;
    virtual void playback_stop() = 0;
    [[nodiscard]] virtual effect_player_playback_state get_playback_state() = 0;

    [[nodiscard]] virtual std::shared_ptr<scene> current_scene() = 0;
    virtual void set_effect_volume(float volume) = 0;
    virtual void enable_audio(bool enable) = 0;
    [[nodiscard]] virtual std::shared_ptr<zyk::interfaces::input_manager> input_manager() = 0;

    virtual void start_video_processing(std::int32_t width, std::int32_t height, camera_orientation orientation,
        bool manage_media, bool recognizer_video_mode) = 0;
    virtual void stop_video_processing(bool manage_media) = 0;
    virtual std::shared_ptr<frame_data> process_video_frame(const std::shared_ptr<frame_data>& frame_data,
        const process_image_params& params, std::optional<std::int32_t> pass_count) = 0;
    virtual std::shared_ptr<frame_data> process_video_frame_image(
        full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count) = 0;
    virtual data_t draw_video_frame(
        const std::shared_ptr<frame_data>& frame_data, std::uint64_t time_ns, pixel_format output) = 0;
    virtual data_t draw_video_frame_in_format(const std::shared_ptr<frame_data>& frame_data, std::uint64_t time_ns,
        pixel_format output, data_t buffer) = 0;
    virtual bool reserved_3() = 0;
    virtual void copy_file(const std::string& source, const std::string& destination) = 0;
    // 0 ms: up to the end of the effect's last sound.
    virtual void write_effect_audio(const std::string& path, std::int64_t duration_ms) = 0;
    virtual void update_effect_media() = 0;
    virtual void apply_effect_media_state() = 0;
    virtual bool reserved_4() = 0;

    virtual void start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name) = 0;
    virtual void stop_framedata_capture() = 0;
    virtual void start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
        const analytics_config& config, const std::shared_ptr<analytics_listener>& listener) = 0;
    virtual void stop_analytics_capture() = 0;

    [[nodiscard]] virtual std::shared_ptr<zyk::interfaces::effect_manager> effect_manager() = 0;
    [[nodiscard]] virtual std::shared_ptr<zyk::interfaces::debug_interface> debug_interface() = 0;
    virtual void set_video_processing_flag(bool on) = 0;
};

} // namespace zyk::interfaces
