#pragma once

// Image and video processing outside the live loop. While video processing
// runs the player is not live: pushed camera frames are dropped, the effect
// draws at the processed frames' size on the caller's clock, and each frame
// goes through several recognition passes before it is drawn into a buffer.
// A still image is one frame through a video-processing run of its own.

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/effect_player/internal/render_mutex.hpp>
#include <zyk/scene/size.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/data.hpp>
#include <zyk/utils/logging.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zyk {

class effect_context;
class effect_manager;
class frame_data;
class recognizer;
class video_player;

// The points of a video-processing run, in their order; an autotest times
// its photos by them.
enum class processing_stage {
    video_processing_started,
    processing_begin,
    processing_end,
    rendering_begin,
    rendering_end,
    video_processing_stopped,
};

// What processing needs of the player that owns it.
class processing_host {
public:
    virtual ~processing_host() = default;

    // Applies the effect's newest feature request to the recognizer.
    virtual void update_recognizer_features() = 0;
    // The last pushed frame number plus one, stored.
    virtual std::uint64_t next_frame_number() = 0;
    // The picture an autotest puts in place of every input (planes shared);
    // empty while none is set. The caller holds the camera image mutex.
    [[nodiscard]] virtual std::optional<full_image_t> mock_picture() const = 0;
    // A video-processing run reached `stage`.
    virtual void processing_stage_reached(processing_stage stage) = 0;
};

class offline_processing : public logged_object {
public:
    // Everything given must outlive the processing.
    offline_processing(processing_host& host, recognizer& recognizer, effect_manager& effects, video_player& videos,
        render_mutex& render_lock, std::mutex& camera_image_mutex);

    offline_processing(const offline_processing&) = delete;
    offline_processing& operator=(const offline_processing&) = delete;

    // 1 while pushed camera frames are accepted, 0 while video processing runs.
    [[nodiscard]] std::int32_t live_mode() const noexcept { return m_live_mode.load(); }

    data_t process_image(full_image_t image, interfaces::pixel_format output, const process_image_params& params);
    data_t process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
        interfaces::pixel_format output, const process_image_params& params);
    std::vector<std::uint8_t> process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width,
        std::int32_t height, camera_orientation orientation, bool require_mirroring,
        interfaces::pixel_format input_format, interfaces::pixel_format output_format,
        const process_image_params& params);

    // A start that fails part way leaves the player live, as it was.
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

private:
    // The still-image core: one frame through a video-processing run of its own.
    data_t process_still_image(const std::shared_ptr<frame_data>& frame, interfaces::pixel_format output,
        const process_image_params& params, data_t picture);
    // The recognition passes of one frame; the last pass's result.
    // The recognizer's features return to `saved` afterwards (the caller's job).
    frame_data run_passes(const frame_data* input, const process_image_params& params, std::optional<std::int32_t> pass_count,
        const std::set<std::uint64_t>& saved);
    // Gives the recognizer these features unless it has them already.
    void request_features(const std::set<std::uint64_t>& features);
    // One recognition pass: `pass` in, the processed frame into `result`.
    void recognize(frame_data& pass, frame_data& result);
    // Leaving video processing: the effect's live size and media, then the
    // recognizer's live mode and the video player's thread.
    void restore_live_effect(effect_context& effect, bool manage_media);
    void restore_live_players();
    [[nodiscard]] std::shared_ptr<effect_context> current_effect() const;
    [[nodiscard]] std::string channel_name() const;

    processing_host& m_host;
    recognizer& m_recognizer;
    effect_manager& m_effects;
    video_player& m_videos;
    render_mutex& m_render_mutex;
    std::mutex& m_camera_image_mutex;
    std::mutex m_video_processing_mutex;
    std::atomic<std::int32_t> m_live_mode{1};
    std::uint64_t m_video_clock = 0;
    // The size the effect draws at meanwhile.
    size m_video_processing_size{};
    // The drawing target while an autotest mock image stands in for a still
    // image's input.
    std::vector<std::uint8_t> m_mock_scratch;
};

} // namespace zyk
