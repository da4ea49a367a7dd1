#pragma once

// A video file decoded picture by picture into an RGBA buffer in memory, with
// a playback clock over a range (optionally looping), and uploaded into an
// OpenGL 2D texture on request. Times are signed microseconds.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zyk {

enum class video_playback : std::int32_t {
    playing = 0,
    paused = 1,
    stopped = 2,
};

// The playback record; get_state and set_state copy it whole.
struct video_texture_state {
    bool open = false;              // the decoder was opened
    bool loop = false;
    std::int64_t start = 0;         // microseconds
    std::int64_t end = 0;           // microseconds; 0 means no end
    std::int64_t clock = 0;         // playback position, microseconds
    std::int64_t frame_time = -1;   // time of the picture in the buffer; -1 none yet
    video_playback playback = video_playback::stopped;
};
static_assert(sizeof(video_texture_state) == 48);

struct video_frame_size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0; // bytes a row of the picture: width * 4
};

// RGBA, 8 bits a channel, rows `stride` bytes apart (at least width * 4:
// the decoder pads its rows).
struct video_frame_view {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    const std::uint8_t* data = nullptr;
};

// A view of the current picture that holds the texture's decoding lock: the
// next decoding step waits until the frame is destroyed.
class video_frame {
public:
    video_frame(video_frame_view view, std::unique_lock<std::mutex> lock) noexcept
        : m_view(view), m_lock(std::move(lock)) {}

    [[nodiscard]] const video_frame_view& view() const noexcept { return m_view; }

private:
    video_frame_view m_view;
    std::unique_lock<std::mutex> m_lock;
};

// Looks at the size of a video's pictures (width, height) as the file's
// header gives it, before any picture is decoded: it raises to refuse the
// video, whose opening then fails with the exception's text.
using video_size_check = std::function<void(std::uint32_t width, std::uint32_t height)>;

class video_texture {
public:
    virtual ~video_texture() = default;

    // Microseconds until the picture in the buffer is due; never negative.
    [[nodiscard]] virtual std::int64_t time_to_next_frame() = 0;
    // Plays [start, end) seconds (end 0: to the end of the file); resumes a
    // paused texture without seeking.
    virtual void play(double start, double end, bool loop) = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void set_state(const video_texture_state& state) = 0;
    [[nodiscard]] virtual video_texture_state get_state() = 0;
    [[nodiscard]] virtual bool state_flag() = 0;
    [[nodiscard]] virtual bool is_playing() = 0;
    // Advances the clock by `elapsed` microseconds and decodes up to the
    // first picture after it; a negative value steps to the next picture.
    // Returns how far the picture moved, in microseconds.
    virtual std::int64_t decode_frame_at(std::int64_t elapsed) = 0;
    // Empty when no picture can be shown.
    [[nodiscard]] virtual std::unique_ptr<video_frame> current_frame() = 0;
    [[nodiscard]] virtual video_frame_size frame_size() = 0;
    [[nodiscard]] virtual float frame_rate() = 0;
    // GL calls: run with a GL context current.
    [[nodiscard]] virtual std::uint32_t texture_id() = 0;
    virtual void update_texture() = 0;
    // The pixel-format word; always 0 (RGBA).
    [[nodiscard]] virtual std::uint32_t decoder_value_15() = 0;
    // Clockwise degrees to turn the picture for display; not reduced to a range.
    [[nodiscard]] virtual float rotation() = 0;
    // Duration in seconds.
    [[nodiscard]] virtual float decoder_value_17() = 0;
    // Why the file was refused before anything of it was read: it is no
    // regular file, or the size of its pictures was refused. Empty
    // otherwise: a file that the decoder cannot read is logged, and
    // open_error says why.
    [[nodiscard]] virtual std::string open_failure() { return {}; }
    // Why the decoder could not open a file it was given to read, in
    // FFmpeg's words ("Invalid data found when processing input", "it has
    // no video stream"); empty when it opened, or open_failure refused it.
    [[nodiscard]] virtual std::string open_error() { return {}; }
};

} // namespace zyk
