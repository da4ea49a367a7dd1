#include "video_frames.hpp"

#include "bounded_queue.hpp"
#include "interruption.hpp"
#include "input_files.hpp"
#include "offline_processor.hpp"
#include "path_text.hpp"
#include "video_encoder.hpp"

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zyk::viewer {

namespace fs = std::filesystem;

std::string call_failure_line(const char* call, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return std::string("error: \"") + call + "\" call failed: " + printable(e.what());
    } catch (...) {
        return std::string("error: \"") + call + "\" call failed: unknown error";
    }
}

namespace {

// Frames between the stages: room for a couple each, so that every stage has
// the next frame at hand without frames piling up in memory.
constexpr std::size_t queue_depth = 2;

// A decoded frame with its decoder step (counted from 1, skipped steps
// included) and the video time up to it.
struct decoded_frame {
    full_image_t image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int number = 0;
    std::uint64_t time_ns = 0;
};

struct recognized_frame {
    std::shared_ptr<interfaces::frame_data> frame;
    int number = 0;
    std::uint64_t time_ns = 0;
};

struct drawn_frame {
    data_t pixels;
    int number = 0;
    std::uint64_t time_ns = 0;
};

// Where the decoder got to.
struct decoder_steps {
    int count = 0;
    std::uint64_t time_ns = 0;
};

data_t zeroed_buffer(std::size_t size)
{
    return data_t(new std::uint8_t[size](), size, [](std::uint8_t* bytes) { delete[] bytes; });
}

// Gives each usable decoded frame to `on_frame`, which returns false to end
// the loop. With `copy` the pixels are the frame's own; without, they are
// handed on as the decoder holds them when its rows are packed (the frame's
// view keeps the decoder from overwriting them while `on_frame` runs).
template <typename OnFrame>
void decode_frames(video_texture_impl& decoder, bool copy, decoder_steps& steps, OnFrame&& on_frame)
{
    // A file that could not be opened delivers no frames (the decoder would
    // report playing for ever), nor does a decoder that stops making progress.
    if (!decoder.state_flag())
        return;
    constexpr int max_steps_without_picture = 1000;
    int steps_without_picture = 0;
    bool delivered = false;
    std::int64_t last_frame_time = decoder.get_state().frame_time;
    while (decoder.is_playing() && !interrupted()) {
        const std::int64_t advance_us = decoder.decode_frame_at(-1);
        const std::int64_t frame_time = decoder.get_state().frame_time;
        steps_without_picture = frame_time == last_frame_time ? steps_without_picture + 1 : 0;
        last_frame_time = frame_time;
        if (steps_without_picture > max_steps_without_picture)
            break;
        if (advance_us > 0)
            steps.time_ns += static_cast<std::uint64_t>(advance_us) * 1000u;
        ++steps.count;

        std::unique_ptr<video_frame> frame = decoder.current_frame();
        if (!frame)
            continue;
        const video_frame_view& view = frame->view();
        // After the first frame, a step that did not advance shows no new one.
        if (view.width == 0 || view.height == 0 || view.data == nullptr || (delivered && advance_us == 0))
            continue;
        delivered = true;

        const std::size_t row = static_cast<std::size_t>(view.width) * 4;
        color_plane plane = !copy && view.stride == row ? color_plane_weak(const_cast<std::uint8_t*>(view.data))
                                                        : nullptr;
        if (!plane) {
            // Every byte is copied over: the buffer is not zeroed first.
            std::shared_ptr<std::uint8_t[]> packed = std::make_shared_for_overwrite<std::uint8_t[]>(row * view.height);
            for (std::uint32_t y = 0; y < view.height; ++y)
                std::memcpy(packed.get() + y * row, view.data + static_cast<std::size_t>(y) * view.stride, row);
            plane = color_plane(packed, packed.get());
        }
        decoded_frame decoded{full_image_t(bpc8_image_t(image_format(view.width, view.height),
                                  interfaces::pixel_format::rgba, std::move(plane))),
            view.width, view.height, steps.count, steps.time_ns};
        if (!on_frame(std::move(decoded)))
            break;
    }
}

void name_this_thread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

// One run of the loop: its stages, and the earliest frame that failed.
class video_run {
public:
    video_run(interfaces::effect_player& player, video_texture_impl& decoder, const fs::path& input,
        const fs::path& processed_video, video_encoder& encoder, const video_frames_options& options)
        : m_player(player)
        , m_decoder(decoder)
        , m_input(input)
        , m_processed_video(processed_video)
        , m_reported_video(options.reported_video.empty() ? processed_video : options.reported_video)
        , m_effect_failure(options.effect_failure)
        , m_encoder(encoder)
        , m_passes(options.online ? std::optional<std::int32_t>(1) : std::nullopt)
        , m_recognizer_video_mode(!options.online)
        , m_rotation(decoder.rotation())
        , m_frame_rate(static_cast<int>(std::lround(decoder.frame_rate())))
    {
    }

    video_frames_result one_after_another();
    video_frames_result overlapped();

private:
    // The first usable frame starts video-processing mode and gives the size
    // every later frame must keep.
    bool start(const decoded_frame& frame);
    std::optional<recognized_frame> recognize(decoded_frame frame);
    // The drawn frame in the buffer; an empty one when drawing failed.
    data_t draw(const recognized_frame& frame, data_t buffer);
    // The first drawn frame opens the encoder.
    bool encode(const drawn_frame& frame);
    // The first frame through every stage; the drawing buffer it used.
    std::optional<data_t> first_frame(decoded_frame frame);

    void fail(int number, std::uint64_t time_ns, std::string line);
    video_frames_result result(const decoder_steps& steps);

    interfaces::effect_player& m_player;
    video_texture_impl& m_decoder;
    const fs::path& m_input;
    const fs::path& m_processed_video;
    const fs::path m_reported_video;
    const std::function<std::string()> m_effect_failure;
    video_encoder& m_encoder;
    const std::optional<std::int32_t> m_passes;
    const bool m_recognizer_video_mode;
    const double m_rotation;
    const int m_frame_rate;

    bool m_started = false;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    bool m_first_frame_drawn = false;
    bool m_encoder_opened = false;

    std::mutex m_failure_mutex;
    int m_failed_frame = 0;
    std::uint64_t m_failed_time_ns = 0;
    std::optional<std::string> m_failure;
};

bool video_run::start(const decoded_frame& frame)
{
    m_started = true;
    m_width = frame.width;
    m_height = frame.height;
    try {
        m_player.start_video_processing(static_cast<std::int32_t>(frame.width),
            static_cast<std::int32_t>(frame.height), camera_orientation::deg_0, true, m_recognizer_video_mode);
        return true;
    } catch (...) {
        fail(frame.number, frame.time_ns, call_failure_line("Start video processing", std::current_exception()));
        return false;
    }
}

std::optional<recognized_frame> video_run::recognize(decoded_frame frame)
{
    if (frame.width != m_width || frame.height != m_height) {
        fail(frame.number, frame.time_ns,
            "error: \"Process video frame\" call failed: the frame size changed to " + std::to_string(frame.width)
                + "x" + std::to_string(frame.height));
        return std::nullopt;
    }
    try {
        process_image_params params;
        if (auto mock = ftk_mock_lookup_exact(frame_mock_path(m_input, frame.number)); !mock.empty())
            params.ftk_debug_info = std::move(mock);
        // The frame carries its time in the video: face tracking looks for
        // faces on the video's clock, so that every run finds the same.
        auto input = std::make_shared<frame_data>();
        input->add_full_img(std::move(frame.image));
        input->add_event(allocate_unique<video_time_event>(frame.time_ns));
        return recognized_frame{m_player.process_video_frame(input, params, m_passes), frame.number, frame.time_ns};
    } catch (...) {
        fail(frame.number, frame.time_ns, call_failure_line("Process video frame", std::current_exception()));
        return std::nullopt;
    }
}

data_t video_run::draw(const recognized_frame& frame, data_t buffer)
{
    const std::size_t size = buffer.size();
    try {
        buffer = m_player.draw_video_frame_in_format(
            frame.frame, frame.time_ns, interfaces::pixel_format::rgba, std::move(buffer));
        if (buffer.data() == nullptr || buffer.size() < size)
            throw std::runtime_error("the drawn frame has " + std::to_string(buffer.size()) + " bytes, expected "
                + std::to_string(size));
    } catch (...) {
        fail(frame.number, frame.time_ns, call_failure_line("Process video frame", std::current_exception()));
        return {};
    }
    // An effect that failed (when the run started it, or stopped while it
    // drew this frame) draws nothing of its own: the loop ends at once, and
    // no frame of it is worth writing.
    if (m_effect_failure && !m_effect_failure().empty()) {
        fail(frame.number, frame.time_ns, unwritten_for_effect_line(m_reported_video));
        return {};
    }
    return buffer;
}

bool video_run::encode(const drawn_frame& frame)
{
    if (!m_first_frame_drawn) {
        m_first_frame_drawn = true;
        m_encoder_opened = m_encoder.open(path_to_utf8(m_processed_video), processed_video_codec, static_cast<int>(m_width),
            static_cast<int>(m_height), m_rotation, m_frame_rate, 0, path_to_utf8(m_reported_video));
        if (!m_encoder_opened) {
            fail(frame.number, frame.time_ns,
                "error: \"Encode video\" failed: cannot write " + shown_path(m_reported_video));
            return false;
        }
    }
    if (!m_encoder.encode_frame(frame.number, frame.pixels.data(), 4, 0)) {
        const std::string cause = m_encoder.write_error();
        fail(frame.number, frame.time_ns,
            cause.empty() ? "error: \"Encode video\" failed at frame " + std::to_string(frame.number)
                          : "error: \"Encode video\" failed: cannot write " + shown_path(m_reported_video) + ": "
                    + cause);
        return false;
    }
    return true;
}

std::optional<data_t> video_run::first_frame(decoded_frame frame)
{
    if (!start(frame))
        return std::nullopt;
    const int number = frame.number;
    const std::uint64_t time_ns = frame.time_ns;
    const auto recognized = recognize(std::move(frame));
    if (!recognized)
        return std::nullopt;
    drawn_frame drawn{draw(*recognized, zeroed_buffer(static_cast<std::size_t>(m_width) * m_height * 4)), number,
        time_ns};
    if (drawn.pixels.empty())
        return std::nullopt;
    if (!encode(drawn))
        return std::nullopt;
    return std::move(drawn.pixels);
}

void video_run::fail(int number, std::uint64_t time_ns, std::string line)
{
    // A step that an interruption ended (the player's waits give up) is no
    // failure: the loop ends as for any interruption.
    if (interrupted())
        return;
    // The loop ends at the earliest frame that failed, as one run after
    // another would have.
    const std::lock_guard<std::mutex> lock(m_failure_mutex);
    if (!m_failure || number < m_failed_frame) {
        m_failed_frame = number;
        m_failed_time_ns = time_ns;
        m_failure = std::move(line);
    }
}

video_frames_result video_run::result(const decoder_steps& steps)
{
    video_frames_result result;
    result.frame_count = m_failure ? m_failed_frame : steps.count;
    result.video_time_ns = m_failure ? m_failed_time_ns : steps.time_ns;
    result.started = m_started;
    result.first_frame_drawn = m_first_frame_drawn;
    result.encoder_opened = m_encoder_opened;
    result.failure = m_failure;
    return result;
}

video_frames_result video_run::one_after_another()
{
    decoder_steps steps;
    std::optional<data_t> buffer;
    decode_frames(m_decoder, false, steps, [&](decoded_frame frame) {
        if (!buffer) {
            buffer = first_frame(std::move(frame));
            return buffer.has_value();
        }
        const auto recognized = recognize(std::move(frame));
        if (!recognized)
            return false;
        drawn_frame drawn{draw(*recognized, std::move(*buffer)), recognized->number, recognized->time_ns};
        const bool encoded = !drawn.pixels.empty() && encode(drawn);
        buffer = std::move(drawn.pixels);
        return encoded;
    });
    return result(steps);
}

video_frames_result video_run::overlapped()
{
    bounded_queue<decoded_frame> decoded(queue_depth);
    bounded_queue<recognized_frame> recognized(queue_depth);
    bounded_queue<drawn_frame> drawn(queue_depth);
    // Drawing buffers come back from the encoder to be drawn into again.
    bounded_queue<data_t> free_buffers(queue_depth + 1);

    // An interruption ends every stage at once; what is queued is dropped.
    const auto cancel_all = [&] {
        decoded.cancel();
        recognized.cancel();
        drawn.cancel();
        free_buffers.cancel();
    };

    decoder_steps steps;
    std::thread decoding([&] {
        name_this_thread("video_decode");
        decode_frames(m_decoder, true, steps, [&](decoded_frame frame) { return decoded.push(std::move(frame)); });
        decoded.close();
    });

    // The first frame goes through every stage here: it starts the run and
    // opens the encoder before the other stages start.
    std::optional<data_t> first;
    if (auto frame = decoded.pop())
        first = first_frame(std::move(*frame));
    if (first) {
        free_buffers.push(std::move(*first));
        for (std::size_t k = 1; k < queue_depth + 1; ++k)
            free_buffers.push(zeroed_buffer(static_cast<std::size_t>(m_width) * m_height * 4));

        std::thread recognizing([&] {
            name_this_thread("video_recognize");
            while (auto frame = decoded.pop()) {
                if (interrupted()) {
                    cancel_all();
                    break;
                }
                auto done = recognize(std::move(*frame));
                if (!done) {
                    decoded.cancel();
                    break;
                }
                if (!recognized.push(std::move(*done)))
                    break;
            }
            recognized.close();
        });
        std::thread encoding([&] {
            name_this_thread("video_encode");
            while (auto frame = drawn.pop()) {
                if (interrupted() || !encode(*frame)) {
                    cancel_all();
                    break;
                }
                free_buffers.push(std::move(frame->pixels));
            }
        });

        while (auto frame = recognized.pop()) {
            if (interrupted()) {
                cancel_all();
                break;
            }
            auto buffer = free_buffers.pop();
            if (!buffer)
                break;
            data_t pixels = draw(*frame, std::move(*buffer));
            if (pixels.empty()) {
                decoded.cancel();
                recognized.cancel();
                break;
            }
            if (!drawn.push({std::move(pixels), frame->number, frame->time_ns}))
                break;
        }
        drawn.close();
        recognizing.join();
        encoding.join();
    }
    decoded.cancel();
    decoding.join();
    return result(steps);
}

} // namespace

video_frames_result run_video_frames(interfaces::effect_player& player, video_texture_impl& decoder,
    const fs::path& input, const fs::path& processed_video, video_encoder& encoder,
    const video_frames_options& options)
{
    video_run run(player, decoder, input, processed_video, encoder, options);
    return options.stages == video_stages::overlapped ? run.overlapped() : run.one_after_another();
}

} // namespace zyk::viewer
