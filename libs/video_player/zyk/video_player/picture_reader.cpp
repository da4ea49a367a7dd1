#include <zyk/video_player/picture_reader.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/jpeg_scans.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/video_player/internal/media_input.hpp>
#include <zyk/video_player/internal/video_decoding.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace zyk::media {

namespace {

std::string shown(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return printable(std::string(text.begin(), text.end()));
}

} // namespace

struct picture_reader::state {
    std::atomic<bool> stopped{false};
    video_size_check check;
    std::string refusal;
    std::optional<video_decoding> video;
    packet_ptr packet{av_packet_alloc()};
    frame_ptr picture{av_frame_alloc()};
    // The BGR picture that libswscale writes: its rows padded (its vector
    // code may store past a row's last pixel), copied from there.
    frame_ptr bgr{av_frame_alloc()};
    SwsContext* scaler = nullptr;
    // The end of the file was given to the decoder; it hands out what it
    // holds.
    bool draining = false;
    // Once the file ended or a picture was refused, nothing more is read.
    std::optional<outcome> ended;

    ~state() { sws_freeContext(scaler); }

    // Whether the check takes a picture of that size; once it refuses one,
    // the reading ends with its message.
    bool taken(std::uint32_t width, std::uint32_t height)
    {
        if (!check) {
            return true;
        }
        try {
            check(width, height);
            return true;
        } catch (const std::exception& e) {
            refusal = e.what();
            ended = outcome::refused;
            return false;
        }
    }

    // The decoded picture in BGR, in the rows `place` gives; false when it
    // cannot be converted.
    bool convert(const std::function<rows(std::uint32_t, std::uint32_t)>& place)
    {
        const AVFrame& from = *picture;
        const int width = from.width;
        const int height = from.height;
        if (width <= 0 || height <= 0) {
            return false;
        }
        if (!taken(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))) {
            return false;
        }
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(from.format), width, height,
            AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler == nullptr) {
            return false;
        }
        if (bgr->width != width || bgr->height != height) {
            av_frame_unref(bgr.get());
            bgr->format = AV_PIX_FMT_BGR24;
            bgr->width = width;
            bgr->height = height;
            if (av_frame_get_buffer(bgr.get(), 64) < 0) {
                av_frame_unref(bgr.get());
                bgr->width = bgr->height = 0;
                return false;
            }
        }
        sws_scale(scaler, from.data, from.linesize, 0, height, bgr->data, bgr->linesize);
        const rows to = place(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        if (to.data == nullptr) {
            return false;
        }
        const auto row_bytes = static_cast<std::size_t>(width) * 3;
        for (int y = 0; y < height; ++y) {
            std::memcpy(to.data + static_cast<std::size_t>(y) * to.stride,
                bgr->data[0] + static_cast<std::ptrdiff_t>(y) * bgr->linesize[0], row_bytes);
        }
        return true;
    }
};

picture_reader::picture_reader(const std::filesystem::path& path, video_size_check check)
    : m_state(std::make_unique<state>())
{
    auto& s = *m_state;
    s.check = std::move(check);
    if (!s.packet || !s.picture || !s.bgr) {
        throw std::bad_alloc();
    }
    s.video.emplace(std::make_unique<input>(regular_file(path), &s.stopped));
    if (const auto failed = s.video->open(s.check)) {
        // A refusal says it all and names the file.
        if (failed->what == video_decoding::failure::kind::refused) {
            throw unreadable_video(failed->reason);
        }
        throw unreadable_video(ZYK_LOCATED(
            "cannot read " + shown(path) + ": " + (failed->reason.empty() ? failed->log : failed->reason)));
    }
}

picture_reader::~picture_reader() = default;

std::uint32_t picture_reader::width() const noexcept
{
    return static_cast<std::uint32_t>(m_state->video->context()->width);
}

std::uint32_t picture_reader::height() const noexcept
{
    return static_cast<std::uint32_t>(m_state->video->context()->height);
}

double picture_reader::frame_rate() const noexcept
{
    const AVStream& stream = *m_state->video->stream();
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0) {
            return av_q2d(rate);
        }
    }
    return 0.0;
}

picture_reader::outcome picture_reader::next(const std::function<rows(std::uint32_t, std::uint32_t)>& place)
{
    auto& s = *m_state;
    AVCodecContext* const context = s.video->context();
    for (;;) {
        if (s.stopped.load(std::memory_order_acquire) || read_stop_cause() != nullptr) {
            return outcome::stopped;
        }
        if (s.ended) {
            return *s.ended;
        }
        // Pictures the decoder holds back come out before more input goes
        // in.
        const int received = avcodec_receive_frame(context, s.picture.get());
        if (received >= 0) {
            s.video->picture_out();
            const bool converted = s.convert(place);
            av_frame_unref(s.picture.get());
            if (converted) {
                return outcome::picture;
            }
            continue;
        }
        if (received != AVERROR(EAGAIN) || s.draining) {
            s.ended = outcome::end;
            continue;
        }
        if (av_read_frame(s.video->format(), s.packet.get()) < 0) {
            // The end of the file (or a stop, seen above): what the decoder
            // still holds.
            av_packet_unref(s.packet.get());
            s.draining = true;
            if (avcodec_send_packet(context, nullptr) < 0) {
                s.ended = outcome::end;
            }
            continue;
        }
        // An MJPEG picture's size, by its own header.
        if (s.packet->stream_index == s.video->stream_index() && context->codec_id == AV_CODEC_ID_MJPEG) {
            const auto size = jpeg_frame_size(s.packet->data, static_cast<std::size_t>(s.packet->size));
            if (size && !s.taken(size->first, size->second)) {
                av_packet_unref(s.packet.get());
                continue;
            }
        }
        const auto fate = s.video->feed(s.packet.get());
        if (fate == video_decoding::packet_fate::damaged) {
            s.ended = outcome::damaged;
        } else if (fate == video_decoding::packet_fate::undecodable) {
            // Nothing more can be decoded: the video ends.
            s.ended = outcome::end;
        }
    }
}

const std::string& picture_reader::refusal() const noexcept
{
    return m_state->refusal;
}

void picture_reader::stop() noexcept
{
    m_state->stopped.store(true, std::memory_order_release);
}

} // namespace zyk::media
