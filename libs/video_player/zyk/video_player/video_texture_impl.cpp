#include <zyk/video_player/video_texture_impl.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/renderer_common/gl/texture_handler.hpp>
#include <zyk/utils/jpeg_scans.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/internal/media_input.hpp>
#include <zyk/video_player/internal/video_decoding.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <optional>
#include <vector>

using namespace zyk::gl;

namespace zyk {

namespace {

constexpr AVRational microseconds{1, 1000000};

// Seconds from a caller to microseconds of the clock: a time that is not a
// number counts as 0, a negative one as 0, and one too large to count in
// microseconds (infinity too) is held at a bound far beyond any file.
std::int64_t to_microseconds(double seconds)
{
    constexpr double limit = 4.0e15; // microseconds: more than a century
    const double us = seconds * 1000000.0;
    if (!(us > 0.0)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::min(us, limit));
}

using media::frame_ptr;
using media::packet_ptr;

struct av_deleter {
    void operator()(std::uint8_t* p) const noexcept { av_free(p); }
};

// The RGBA picture that libswscale writes. Its vector code stores whole
// blocks of pixels, so a row may be written up to a block past its last
// pixel: every row starts on a 64-byte boundary with its stride rounded up
// to 64 bytes, and the buffer ends with a block of slack after the last row.
class rgba_buffer {
public:
    static constexpr int alignment = 64;

    // Keeps the buffer when the size is unchanged.
    bool resize(int width, int height)
    {
        if (width == m_width && height == m_height && m_data) {
            return true;
        }
        m_data.reset();
        m_width = m_height = m_stride = 0;
        if (width <= 0 || height <= 0 || width > (INT_MAX - alignment) / 4) {
            return false;
        }
        const int stride = FFALIGN(width * 4, alignment);
        const auto size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) + alignment;
        m_data.reset(static_cast<std::uint8_t*>(av_malloc(size)));
        if (!m_data) {
            return false;
        }
        m_width = width;
        m_height = height;
        m_stride = stride;
        return true;
    }
    void clear() noexcept
    {
        m_data.reset();
        m_width = m_height = m_stride = 0;
    }

    [[nodiscard]] std::uint8_t* data() const noexcept { return m_data.get(); }
    [[nodiscard]] int stride() const noexcept { return m_stride; }
    [[nodiscard]] bool empty() const noexcept { return !m_data; }

private:
    std::unique_ptr<std::uint8_t, av_deleter> m_data;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
};

} // namespace

struct video_texture_impl::decoder {
    std::optional<renderer_common::gl::texture_handler> gl_texture;
    // The file's demuxer and decoder; what of them was opened.
    std::optional<media::video_decoding> video;
    AVFormatContext* input = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* context = nullptr;
    std::int32_t picture_width = 0;
    std::int32_t picture_height = 0;
    std::int32_t stream_index = -1;
    SwsContext* scaler = nullptr;
    bool picture_ready = false;
    // The end of the file was given to the codec; it hands out what it holds.
    bool draining = false;
    video_texture_state state;
    std::uint32_t format_word = 0;
    float duration = 0;
    rgba_buffer pixels;
    std::mutex mutex;
    severity_logger logger;
    // The accounts of the thread that opened the video (its effect's): the
    // player's thread reads under their stops, so that a reload or the
    // window's close stops a step under way, and the effect's end (also a
    // scene left to a stalled script) every later one.
    const load_budget::read_stops stops = load_budget::stops();
    // Why the file was refused before it was read (no regular file, a size
    // refused); empty otherwise.
    std::string failure;
    // Why the decoder could not open the file, in FFmpeg's words; empty
    // otherwise.
    std::string unreadable;

    decoder(const std::string& file_name, const size_check& check, const std::string& shown_name);
    ~decoder();

    void open(const std::string& file_name, const size_check& check, const std::string& shown_name);
    void fail(const std::string& message) { logger.log(severity_level::error, message); }
    // Logs the message, and keeps why the file could not be opened.
    void cannot_open(const std::string& message, std::string reason)
    {
        unreadable = std::move(reason);
        fail(message);
    }
    void refuse(const std::string& message)
    {
        failure = message;
        fail(message);
    }
    bool seek(double seconds);
    std::int64_t step(std::int64_t elapsed);
    [[nodiscard]] std::int64_t picture_time(const AVFrame& picture) const;
    void convert(AVFrame* picture);
    void make_texture();

    [[nodiscard]] std::int32_t width() const { return context ? context->width : 0; }
    [[nodiscard]] std::int32_t height() const { return context ? context->height : 0; }
};

video_texture_impl::decoder::decoder(
    const std::string& file_name, const size_check& check, const std::string& shown_name)
    : logger(make_severity_logger(("video_texture(" + (shown_name.empty() ? file_name : shown_name) + ")").c_str()))
{
    open(file_name, check, shown_name);
}

video_texture_impl::decoder::~decoder()
{
    context = nullptr;
    stream = nullptr;
    input = nullptr;
    video.reset();
    sws_freeContext(scaler);
}

void video_texture_impl::decoder::open(
    const std::string& file_name, const size_check& check, const std::string& shown_name)
{
    // Only a regular file, opened without waiting: a FIFO or a device would
    // hold the demuxer for ever. The demuxer reads the file that was checked,
    // through our reads, and stops when reads are to stop; it is opened
    // beneath its effect's folder when it lies in one.
    try {
        video.emplace(std::make_unique<media::input>(resource_manager::open_file(file_name), nullptr, shown_name));
    } catch (const regular_file_error& e) {
        failure = e.what();
        return fail("error open file: " + e.cause());
    }
    const auto opened = video->open(check);
    input = video->format();
    stream = video->stream();
    stream_index = video->stream_index();
    context = video->context();
    if (video->probed()) {
        duration = input->duration == AV_NOPTS_VALUE
            ? 0.0F
            : static_cast<float>(static_cast<double>(input->duration) / 1000000.0);
    }
    if (!opened) {
        state.open = true;
        return;
    }
    using kind = media::video_decoding::failure::kind;
    switch (opened->what) {
    case kind::refused:
        return refuse(opened->reason);
    case kind::unreadable:
        return cannot_open(opened->log, opened->reason);
    case kind::other:
        return fail(opened->log);
    }
}

bool video_texture_impl::decoder::seek(double seconds)
{
    const load_budget::carried effect_stops(stops);
    if (!stream) {
        return false;
    }
    const std::int64_t t = to_microseconds(seconds);
    const std::int64_t target = av_rescale_q_rnd(t, microseconds, stream->time_base, AV_ROUND_NEAR_INF);
    bool sought = av_seek_frame(input, stream_index, target, AVSEEK_FLAG_BACKWARD) >= 0;
    if (!sought) {
        sought = av_seek_frame(input, stream_index, target, 0) >= 0;
    }
    if (context && avcodec_is_open(context)) {
        avcodec_flush_buffers(context);
    }
    draining = false;
    state.clock = t - 1;
    state.frame_time = -1;
    picture_ready = false;
    return sought;
}

// Microseconds of a decoded picture. Containers without presentation times
// (H.264 with B-frames in AVI, say) still give FFmpeg's best-effort time from
// the decoding times; a picture without even that is placed one frame
// interval after the last, so that playback always moves on.
std::int64_t video_texture_impl::decoder::picture_time(const AVFrame& picture) const
{
    const std::int64_t stamp = picture.best_effort_timestamp;
    if (stamp != AV_NOPTS_VALUE) {
        return av_rescale_q_rnd(stamp, stream->time_base, microseconds, AV_ROUND_NEAR_INF);
    }
    const AVRational rate = stream->avg_frame_rate;
    const std::int64_t interval = rate.num > 0 && rate.den > 0 ? av_rescale(1000000, rate.den, rate.num) : 33333;
    return std::max<std::int64_t>(state.frame_time, 0) + std::max<std::int64_t>(interval, 1);
}

void video_texture_impl::decoder::convert(AVFrame* picture)
{
    const int w = width();
    const int h = height();
    // Made at the first picture and reused; made again only when the stream
    // changes its size or pixel format on the way.
    scaler = sws_getCachedContext(scaler, w, h, context->pix_fmt, w, h, AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR,
                                  nullptr, nullptr, nullptr);
    if (!scaler) {
        return;
    }
    if (!pixels.resize(w, h)) {
        return;
    }
    std::uint8_t* planes[4] = {pixels.data()};
    int strides[4] = {pixels.stride()};
    // The scaler was made for the context's size and format; a picture that
    // differs (a size change mid-stream) must not be read past its planes.
    if (picture->width < w || picture->height < h || picture->format != context->pix_fmt) {
        return;
    }
    sws_scale(scaler, picture->data, picture->linesize, 0, h, planes, strides);
    picture_ready = true;
}

std::int64_t video_texture_impl::decoder::step(std::int64_t elapsed)
{
    const load_budget::carried effect_stops(stops);
    // A stream whose decoder could not be found or opened is never fed.
    if (!stream || !context || !avcodec_is_open(context) || state.playback != video_playback::playing) {
        return 0;
    }
    std::int64_t g = state.frame_time;
    if (elapsed < 0) {
        state.clock = state.frame_time;
    } else {
        state.clock += elapsed;
        // The picture shown is not due yet: decoding on would pull the video
        // ahead of its clock (the player advances every video whenever the
        // one with the highest frame rate is due).
        if (state.frame_time >= 0 && state.frame_time > state.clock) {
            return 0;
        }
    }

    const std::lock_guard lock(mutex);
    packet_ptr packet(av_packet_alloc());
    frame_ptr picture(av_frame_alloc());
    if (!packet || !picture) {
        return 0;
    }
    int rewinds_at_end_of_file = 0;
    // Stops the video where it is; what it moved on so far.
    const auto halt = [&] {
        const std::int64_t moved = state.frame_time - g;
        state.playback = video_playback::stopped;
        state.frame_time = -1;
        state.clock = -1;
        return moved;
    };
    for (;;) {
        // Between two pieces of the work (a packet read, a picture decoded):
        // once reads are to stop, the video stops.
        if (const char* const cause = read_stop_cause()) {
            logger.log(severity_level::error, std::string(cause) + "; the video stops");
            return halt();
        }
        // Pictures the codec holds back (reordered ones, and at the end of
        // the file its last ones) come out before more input goes in.
        const int received = avcodec_receive_frame(context, picture.get());
        if (received >= 0) {
            video->picture_out();
            const std::int64_t time = picture_time(*picture);
            if (time < 0) {
                av_frame_unref(picture.get());
                return 0;
            }
            state.frame_time = time;
            picture_width = std::min(picture->width, width());
            picture_height = std::min(picture->height, height());
            convert(picture.get());
            av_frame_unref(picture.get());
            if (state.frame_time - state.clock > 0) {
                break;
            }
            continue;
        }
        const bool past_end = state.end != 0 && (state.loop ? state.clock : state.frame_time) >= state.end;
        bool read = false;
        if (received != AVERROR_EOF && !past_end) {
            read = av_read_frame(input, packet.get()) >= 0;
            if (!read && !draining) {
                // The end of the file: ask the codec for what it still holds.
                draining = avcodec_send_packet(context, nullptr) >= 0;
                if (draining) {
                    continue;
                }
            }
        }
        if (!read) {
            av_packet_unref(packet.get());
            bool loop = state.loop;
            // A lap that cannot make progress stops looping instead of
            // rewinding for ever: an empty range, a whole lap read to the end
            // of the file without a picture after the clock, or a rewind that
            // failed.
            if (loop && past_end && state.end <= state.start) {
                logger.log(severity_level::error, "empty looping range; looping stops");
                loop = false;
            } else if (loop && !past_end && ++rewinds_at_end_of_file > 1) {
                logger.log(severity_level::error, "no picture after rewinding; looping stops");
                loop = false;
            }
            if (loop) {
                const std::int64_t overshoot = state.end ? state.clock - state.end : 0;
                if (!seek(static_cast<double>(state.start) / 1000000.0)) {
                    logger.log(severity_level::error, "rewind failed; looping stops");
                    loop = false;
                }
                if (loop) {
                    g = state.frame_time;
                    state.clock = overshoot < 0 ? -1 : state.clock + overshoot;
                }
            }
            if (!loop) {
                state.loop = state.loop && loop;
                return halt();
            }
        } else if (const auto fate = video->feed(packet.get()); fate == media::video_decoding::packet_fate::damaged) {
            // A picture of too many scans would hold the decoder for minutes:
            // the video is damaged, and stops here.
            logger.log(severity_level::error, "a picture of the video: " + jpeg_scans_refusal() + "; the video stops");
            return halt();
        } else if (fate == media::video_decoding::packet_fate::undecodable) {
            logger.log(severity_level::error,
                "no picture decoded from " + std::to_string(media::video_decoding::packets_without_picture)
                    + " packets in a row; the video stops");
            return halt();
        }
    }
    if (elapsed < 0) {
        state.clock = state.frame_time;
    }
    return state.frame_time > 0 ? state.frame_time - g : 0;
}

void video_texture_impl::decoder::make_texture()
{
    gl_texture.reset();
    gl_texture.emplace();
    gl_texture->set_clamp_to_edge();
    gl_texture->set_linear_filtering();
    glBindTexture(GL_TEXTURE_2D, gl_texture->get_texture_id());
    if (context && width() > 0 && height() > 0) {
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width(), height());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

video_texture_impl::video_texture_impl(
    const std::string& file_name, const size_check& check, const std::string& shown_name)
    : m_decoder(std::make_unique<decoder>(file_name, check, shown_name))
{
}

std::string video_texture_impl::open_failure()
{
    return m_decoder->failure;
}

std::string video_texture_impl::open_error()
{
    return m_decoder->unreadable;
}

video_texture_impl::~video_texture_impl() = default;

std::int64_t video_texture_impl::time_to_next_frame()
{
    return std::max<std::int64_t>(m_decoder->state.frame_time - m_decoder->state.clock, 0);
}

void video_texture_impl::play(double start, double end, bool loop)
{
    auto& d = *m_decoder;
    if (d.state.playback == video_playback::paused) {
        d.state.playback = video_playback::playing;
        return;
    }
    d.seek(start);
    d.state.loop = loop;
    d.state.start = to_microseconds(start);
    d.state.end = to_microseconds(end);
    d.state.clock = d.state.start - 1;
    d.state.frame_time = -1;
    d.picture_ready = false;
    d.state.playback = video_playback::playing;
}

void video_texture_impl::pause()
{
    m_decoder->state.playback = video_playback::paused;
}

void video_texture_impl::stop()
{
    m_decoder->state.playback = video_playback::stopped;
    m_decoder->state.frame_time = -1;
    m_decoder->state.clock = -1;
}

void video_texture_impl::set_state(const video_texture_state& state)
{
    m_decoder->state = state;
    if (state.playback == video_playback::playing && state.open) {
        // The seek resets the clock and the frame time; the record's own
        // values are what the caller asked for.
        m_decoder->seek(static_cast<double>(state.frame_time) / 1000000.0);
    }
}

video_texture_state video_texture_impl::get_state()
{
    return m_decoder->state;
}

bool video_texture_impl::state_flag()
{
    return m_decoder->state.open;
}

bool video_texture_impl::is_playing()
{
    return m_decoder->state.playback == video_playback::playing;
}

std::int64_t video_texture_impl::decode_frame_at(std::int64_t elapsed)
{
    return m_decoder->step(elapsed);
}

std::unique_ptr<video_frame> video_texture_impl::current_frame()
{
    auto& d = *m_decoder;
    if (!(d.picture_ready || is_playing()) || !d.context) {
        return {};
    }
    std::unique_lock lock(d.mutex);
    const video_frame_size size = frame_size();
    if ((size.width == 0 && size.height == 0) || d.pixels.empty()) {
        return {};
    }
    // A smaller picture is the top-left part of the buffer.
    const auto stride = static_cast<std::uint32_t>(d.pixels.stride());
    return std::make_unique<video_frame>(video_frame_view{size.width, size.height, stride, d.pixels.data()}, std::move(lock));
}

video_frame_size video_texture_impl::frame_size()
{
    auto& d = *m_decoder;
    if (!d.context) {
        return {};
    }
    const auto w = static_cast<std::uint32_t>(std::max(0, std::min(d.picture_width, d.width())));
    const auto h = static_cast<std::uint32_t>(std::max(0, std::min(d.picture_height, d.height())));
    return {w, h, w * 4};
}

float video_texture_impl::frame_rate()
{
    const auto* stream = m_decoder->stream;
    if (!stream || stream->avg_frame_rate.den == 0) {
        return 0;
    }
    return static_cast<float>(stream->avg_frame_rate.num) / static_cast<float>(stream->avg_frame_rate.den);
}

std::uint32_t video_texture_impl::texture_id()
{
    if (!m_decoder->gl_texture) {
        m_decoder->make_texture();
    }
    return m_decoder->gl_texture->get_texture_id();
}

void video_texture_impl::update_texture()
{
    auto& d = *m_decoder;
    if (!d.context || !d.picture_ready) {
        return;
    }
    if (!d.gl_texture) {
        d.make_texture();
    }
    glBindTexture(GL_TEXTURE_2D, d.gl_texture->get_texture_id());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, d.pixels.stride() / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, d.width(), d.height(), GL_RGBA, GL_UNSIGNED_BYTE, d.pixels.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

std::uint32_t video_texture_impl::decoder_value_15()
{
    return m_decoder->format_word;
}

float video_texture_impl::rotation()
{
    const auto* stream = m_decoder->stream;
    if (!stream) {
        return 0;
    }
    double value = 0;
    const AVDictionaryEntry* rotate = av_dict_get(stream->metadata, "rotate", nullptr, 0);
    if (rotate && rotate->value && rotate->value[0] != '\0' && std::string_view(rotate->value) != "0") {
        // Read the same way under every locale: the number is written with a
        // "." whatever the process's decimal separator.
        const std::string_view text(rotate->value);
        const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || rest != text.data() + text.size() || !std::isfinite(value)) {
            value = 0;
        }
    }
    if (value == 0) {
        const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
        if (matrix) {
            value = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        }
    }
    return static_cast<float>(value);
}

float video_texture_impl::decoder_value_17()
{
    return m_decoder->duration;
}

} // namespace zyk
