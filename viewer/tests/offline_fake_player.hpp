/*
 * Lets code that drives an effect player offline be tested without rendering anything. A video run
 * goes from the start through processing and drawing to the stop, and a flag set by the start
 * makes calls out of that order throw. Processing only wraps the input picture in a new frame; the
 * inversion happens when that frame is drawn. Still images need no start and are drawn at once.
 * The lists of recorded calls also number the calls for the failures a test asks for, and nothing
 * here is locked.
 */
#pragma once

// A stand-in for the effect player with the operations offline processing
// calls: it records them, answers with a drawn picture (the input inverted,
// alpha 255) and fails on request. Every other operation throws.

#include "interruption.hpp"

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/kinds.hpp>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk::viewer::testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Failures asked for by number come after the call is recorded, because the number is taken from
// the size of the records. A call refused for being out of order, or a start that fails, leaves no
// entry.
class offline_fake_player : public interfaces::effect_player {
public:
    using pixel_format = interfaces::pixel_format;
    using effect_player_playback_state = interfaces::effect_player_playback_state;
    using frame_duration_listener = interfaces::frame_duration_listener;
    using face_number_listener = interfaces::face_number_listener;
    using frame_data_listener = interfaces::frame_data_listener;
    using low_light_listener = interfaces::low_light_listener;
    using camera_poi_listener = interfaces::camera_poi_listener;
    using effect_info_listener = interfaces::effect_info_listener;
    using scene = interfaces::scene;
    using analytics_config = interfaces::analytics_config;
    using analytics_listener = interfaces::analytics_listener;
    using frame_data = interfaces::frame_data;

    // The arguments of one successful start. draw_video_frame compares its picture with the size
    // in the latest entry.
    struct start_call {
        std::int32_t width;
        std::int32_t height;
        camera_orientation orientation;
        bool manage_media;
        bool recognizer_video_mode;
    };
    // What one processed picture came with. `passes` is empty for still images and for video
    // frames whose caller gave no pass count.
    struct frame_call {
        std::uint32_t width;
        std::uint32_t height;
        std::optional<std::string> ftk_debug_info;
        std::optional<std::int32_t> passes;
        // The video time a frame given as frame data carries.
        std::optional<std::uint64_t> video_time_ns;
    };

    // Recorded calls.
    std::vector<start_call> starts;
    std::vector<bool> stops; // manage_media of each stop
    std::vector<frame_call> images; // process_image
    std::vector<frame_call> frames; // process_video_frame(_image)
    // Both drawing methods append here before they check anything, so refused drawings are listed
    // too.
    std::vector<std::uint64_t> draw_times;
    // Path and duration in milliseconds of each request, including those whose file could not be
    // written.
    std::vector<std::pair<std::string, std::int64_t>> audio_writes;
    // True from a start until the next stop, and also after a start that failed on request.
    bool in_video_processing = false;

    // Failures on request: the n-th processed picture (1-based, still images
    // and video frames alike) throws this text; start throws when set.
    int fail_at = 0;
    // Shared by the processing and drawing failures. reset() leaves it alone, so a text set by a
    // test stays until it is set again.
    std::string failure = "effect failed";
    // The n-th drawing (1-based) throws `failure`.
    int draw_fail_at = 0;
    // The n-th processed picture (1-based) comes with a SIGTERM.
    int interrupt_at = 0;
    // Holds the text start throws. Any value makes the start fail, even an empty text; only an
    // empty optional lets it succeed.
    std::optional<std::string> start_failure;

    // Forgets the recorded calls and the failures asked for.
    void reset()
    {
        starts.clear();
        stops.clear();
        // Emptying the records also restarts the numbering: the first picture after a reset is
        // number 1 again.
        images.clear();
        frames.clear();
        draw_times.clear();
        audio_writes.clear();
        in_video_processing = false;
        fail_at = 0;
        draw_fail_at = 0;
        interrupt_at = 0;
        start_failure.reset();
    }

    // Needs no started run. `output` is not looked at: the result has four bytes per pixel
    // whatever format is asked for.
    data_t process_image(full_image_t image, pixel_format output, const process_image_params& params) override
    {
        images.push_back(record(image, params, std::nullopt));
        fail_if_asked(images.size());
        return draw(image);
    }

    void start_video_processing(std::int32_t width, std::int32_t height, camera_orientation orientation,
        bool manage_media, bool recognizer_video_mode) override
    {
        // Checked before the requested failure, so after a failed start a second one ends here
        // until stop_video_processing has been called.
        if (in_video_processing)
            throw std::logic_error("Video processing was already started");
        if (start_failure) {
            // As the player does when no effect is active: the mode stays on.
            in_video_processing = true;
            // Nothing has been added to `starts`, so a caller that cleans up after this leaves a
            // recorded stop without a matching start.
            throw std::runtime_error(*start_failure);
        }
        starts.push_back({width, height, orientation, manage_media, recognizer_video_mode});
        in_video_processing = true;
    }

    // A stop without a start throws and is not recorded, so `stops` lists only those that ended
    // the mode.
    void stop_video_processing(bool manage_media) override
    {
        if (!in_video_processing)
            throw std::logic_error("`start_video_processing` was not called");
        stops.push_back(manage_media);
        in_video_processing = false;
    }

    std::shared_ptr<frame_data> process_video_frame_image(
        full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count) override
    {
        // A bare picture carries no video time, hence the empty last argument.
        return process_frame(std::move(image), params, pass_count, std::nullopt);
    }

    // Takes the picture and, if present, the time out of the frame data, then goes the same way as
    // process_video_frame_image. The frame must be a zyk::frame_data: the cast to a reference
    // throws std::bad_cast for any other implementation.
    std::shared_ptr<frame_data> process_video_frame(const std::shared_ptr<frame_data>& frame_data,
        const process_image_params& params, std::optional<std::int32_t> pass_count) override
    {
        const auto& input = dynamic_cast<const zyk::frame_data&>(*frame_data);
        // The pointer is null when the frame has no time event; the record then gets an empty
        // optional, which a test can tell from a time of 0.
        const auto* time = input.find_event<video_time_event>();
        // The input frame is const, so its picture cannot be moved out of it; process_frame takes
        // its own handle by value.
        return process_frame(input.get_event<full_image_t>().copy_shared(), params, pass_count,
            time != nullptr ? std::optional<std::uint64_t>(time->value) : std::nullopt);
    }

    data_t draw_video_frame(const std::shared_ptr<frame_data>& frame_data, std::uint64_t time_ns,
        pixel_format output) override
    {
        draw_times.push_back(time_ns);
        const full_image_t& image = processed_image(frame_data);
        // As the player does: the effect draws at the size given to the start.
        const auto format = image.get_format();
        // Without a recorded start there is no size to compare with and the check is skipped.
        // After a start with 640 x 480, a frame of 640 x 360 throws.
        if (!starts.empty()
            && (static_cast<std::int32_t>(format.width) != starts.back().width
                || static_cast<std::int32_t>(format.height) != starts.back().height))
            throw std::logic_error("the frame is not of the size the run was started with");
        return draw(image);
    }

    // Draws into memory the caller provides. The buffer must have exactly the size of the drawn
    // picture, four bytes per pixel: 4096 bytes for 32 x 32.
    data_t draw_video_frame_in_format(const std::shared_ptr<frame_data>& frame_data, std::uint64_t time_ns,
        pixel_format output, data_t buffer) override
    {
        draw_times.push_back(time_ns);
        // The time was appended just above, so the size of the list is the number of this drawing.
        // 0 turns the failure off.
        if (draw_fail_at != 0 && draw_times.size() == static_cast<std::size_t>(draw_fail_at))
            throw std::runtime_error(failure);
        // Drawn into a temporary first, so a buffer of the wrong size is refused before a byte of
        // it is written.
        const data_t drawn = draw(processed_image(frame_data));
        if (buffer.size() != drawn.size())
            throw std::logic_error("buffer of the wrong size");
        std::copy(drawn.data(), drawn.data() + drawn.size(), buffer.data());
        return buffer;
    }

    // Writes a stand-in file where the sounds go.
    void write_effect_audio(const std::string& path, std::int64_t duration_ms) override
    {
        // Recorded before the file is opened, so a test sees the request even when the path cannot
        // be written.
        audio_writes.emplace_back(path, duration_ms);
        std::ofstream file(path, std::ios::binary);
        // A stream that could not be opened makes the insertion fail as well, so this one check
        // covers both. The four bytes are not a playable sound; they only make the file exist.
        if (!(file << "RIFF"))
            throw std::runtime_error("cannot write " + path);
    }

    // From here on, operations that offline processing is not expected to call. Each throws
    // instead of returning a default, so an unexpected call shows up in the test.
    void add_frame_duration_listener(const std::shared_ptr<frame_duration_listener>& listener) override { unused(); }
    void remove_frame_duration_listener(const std::shared_ptr<frame_duration_listener>& listener) override { unused(); }
    void add_face_number_listener(const std::shared_ptr<face_number_listener>& listener) override { unused(); }
    void remove_face_number_listener(const std::shared_ptr<face_number_listener>& listener) override { unused(); }
    void add_frame_data_listener(const std::shared_ptr<frame_data_listener>& listener) override { unused(); }
    void remove_frame_data_listener(const std::shared_ptr<frame_data_listener>& listener) override { unused(); }
    void add_low_light_listener(const std::shared_ptr<low_light_listener>& listener) override { unused(); }
    void remove_low_light_listener(const std::shared_ptr<low_light_listener>& listener) override { unused(); }
    void add_camera_poi_listener(const std::shared_ptr<camera_poi_listener>& listener) override { unused(); }
    void remove_camera_poi_listener(const std::shared_ptr<camera_poi_listener>& listener) override { unused(); }
    void add_effect_info_listener(const std::shared_ptr<effect_info_listener>& listener) override { unused(); }
    void remove_effect_info_listener(const std::shared_ptr<effect_info_listener>& listener) override { unused(); }
    void set_max_faces(std::int32_t count) override { unused(); }
    void reserved_1() override { unused(); }
    void reserved_2() override { unused(); }
    void surface_created(std::int32_t width, std::int32_t height) override { unused(); }
    void surface_changed(std::int32_t width, std::int32_t height) override { unused(); }
    void surface_destroyed() override { unused(); }
    // Overloads the private static draw that takes a picture; draw(image) elsewhere in the class
    // picks that one by its argument.
    std::int64_t draw() override { unused(); }
    std::int64_t draw_with_external_frame_data(const std::shared_ptr<frame_data>& frame_data) override { unused(); }
    void present_to_framebuffer(std::int32_t width, std::int32_t height) override { unused(); }
    data_t read_pixels() override { unused(); }
    void set_render_consistency_mode(std::int32_t mode) override { unused(); }
    void set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y) override { unused(); }
    data_t process_image_frame_data( const std::shared_ptr<frame_data>& frame_data, pixel_format output, const process_image_params& params) override { unused(); }
    std::vector<std::uint8_t> process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width, std::int32_t height, camera_orientation orientation, bool require_mirroring, pixel_format input_format, pixel_format output_format, const process_image_params& params) override { unused(); }
    void push_frame(full_image_t image) override { unused(); }
    void push_frame_with_number(full_image_t image, std::int64_t frame_number) override { unused(); }
    void push_frame_data(const std::shared_ptr<frame_data>& frame_data) override { unused(); }
    void playback_play() override { unused(); }
    void playback_pause() override { unused(); }
    void playback_stop() override { unused(); }
    effect_player_playback_state get_playback_state() override { unused(); }
    std::shared_ptr<scene> current_scene() override { unused(); }
    void set_effect_volume(float volume) override { unused(); }
    void enable_audio(bool enable) override { unused(); }
    std::shared_ptr<zyk::interfaces::input_manager> input_manager() override { unused(); }
    bool reserved_3() override { unused(); }
    void copy_file(const std::string& source, const std::string& destination) override { unused(); }
    void update_effect_media() override { unused(); }
    void apply_effect_media_state() override { unused(); }
    bool reserved_4() override { unused(); }
    void start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name) override { unused(); }
    void stop_framedata_capture() override { unused(); }
    void start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info, const analytics_config& config, const std::shared_ptr<analytics_listener>& listener) override { unused(); }
    void stop_analytics_capture() override { unused(); }
    std::shared_ptr<zyk::interfaces::effect_manager> effect_manager() override { unused(); }
    std::shared_ptr<zyk::interfaces::debug_interface> debug_interface() override { unused(); }
    void set_video_processing_flag(bool on) override { unused(); }

private:
    // Being [[noreturn]], it lets the overrides with a result consist of this call alone, without
    // a return statement.
    [[noreturn]] static void unused() { throw std::logic_error("not used by offline processing"); }

    // Copies only the size and the parameters, not the pixels, so a record does not keep the
    // picture alive.
    static frame_call record(const full_image_t& image, const process_image_params& params,
        std::optional<std::int32_t> passes, std::optional<std::uint64_t> video_time_ns = std::nullopt)
    {
        const auto format = image.get_format();
        return {format.width, format.height, params.ftk_debug_info, passes, video_time_ns};
    }

    // The common end of both video entry points. The returned frame holds just the picture, not
    // the video time, since the drawing methods get their time as an argument.
    std::shared_ptr<frame_data> process_frame(full_image_t image, const process_image_params& params,
        std::optional<std::int32_t> pass_count, std::optional<std::uint64_t> video_time_ns)
    {
        if (!in_video_processing)
            throw std::logic_error("`start_video_processing` was not called");
        // Has to come before the picture is moved into the result below, and before the failure
        // check, whose count includes this frame.
        frames.push_back(record(image, params, pass_count, video_time_ns));
        // Still images count too: after two of them, the first video frame is number 3.
        fail_if_asked(images.size() + frames.size());
        auto result = std::make_shared<zyk::frame_data>();
        result->add_full_img(std::move(image));
        return result;
    }

    // `count` is the 1-based number of the current picture. With both numbers equal, the
    // interruption is set first and the exception follows; with interrupt_at alone, the picture is
    // processed as usual.
    void fail_if_asked(std::size_t count) const
    {
        // 0 means no request. The casts avoid comparing signed with unsigned, and a negative
        // number becomes a huge one that no count reaches.
        if (interrupt_at != 0 && count == static_cast<std::size_t>(interrupt_at))
            set_interrupt_signal(SIGTERM);
        if (fail_at != 0 && count == static_cast<std::size_t>(fail_at))
            throw std::runtime_error(failure);
    }

    // Finds the picture that process_frame stored. A null frame, another implementation and a
    // frame without a picture all end in the same exception. The reference points into the frame,
    // so it must not be used after the frame is gone.
    static const full_image_t& processed_image(const std::shared_ptr<frame_data>& frame_data)
    {
        const auto* frame = dynamic_cast<const zyk::frame_data*>(frame_data.get());
        const auto* image = frame == nullptr ? nullptr : frame->find_event<full_image_t>();
        if (image == nullptr)
            throw std::logic_error("not a processed frame");
        return *image;
    }

    // The picture inverted, alpha 255.
    static data_t draw(const full_image_t& image)
    {
        const auto& picture = image.get_bpc8();
        const std::size_t pixels = picture.format.size();
        // The input step varies with its pixel format while the output step is always 4. For
        // three-byte input, pixel 1 is read from offset 3 and written at offset 4.
        const std::size_t in_bpp = zyk::bytes_per_pixel(picture.pixel_format);
        auto* bytes = new std::uint8_t[pixels * 4]();
        for (std::size_t i = 0; i < pixels; ++i) {
            // The first three bytes keep their order and are only inverted: 40, 128, 200 become
            // 215, 127, 55. Rows are read as directly following each other, and an input alpha is
            // ignored.
            for (std::size_t c = 0; c < 3; ++c)
                bytes[i * 4 + c] = static_cast<std::uint8_t>(255 - picture.data.get()[i * in_bpp + c]);
            bytes[i * 4 + 3] = 255;
        }
        // The result owns the array, and the deleter matches the new[] above.
        return data_t(bytes, pixels * 4, [](std::uint8_t* b) { delete[] b; });
    }
};

#pragma GCC diagnostic pop

} // namespace zyk::viewer::testing
