/*
 * Turns an opened media source into a decoder of its best video stream, then passes that decoder
 * one packet at a time. Opening runs in a fixed order: demuxer, size check, stream probe, stop
 * check, second size check, stream choice, decoder; the first step that fails returns a failure
 * and leaves the later ones undone. Feeding relies on the stream index and decoder context that a
 * successful opening set, and on the caller reporting each picture, which resets the count of
 * packets without one.
 */
#include <zyk/video_player/internal/video_decoding.hpp>

#include <zyk/utils/jpeg_scans.hpp>
#include <zyk/utils/regular_file.hpp>

#include <exception>
#include <utility>

namespace zyk::media {

namespace {

using failure = video_decoding::failure;

std::optional<failure> unreadable(std::string log, std::string reason)
{
    return failure{failure::kind::unreadable, std::move(log), std::move(reason)};
}

} // namespace

video_decoding::video_decoding(std::unique_ptr<input> source) : m_source(std::move(source)) {}

video_decoding::~video_decoding()
{
    // The context goes first, because it was attached to the message budget that the source owns.
    avcodec_free_context(&m_context);
    m_source.reset();
}

bool video_decoding::sizes_taken(const video_size_check& check, std::optional<failure>& refusal) const
{
    if (!check) {
        return true;
    }
    // Needs the demuxer already open: the stream list is read without a null check.
    const AVFormatContext* const input = format();
    try {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* s = input->streams[i];
            const AVCodecParameters* p = s->codecpar;
            if (p != nullptr && p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0
                && (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
                check(static_cast<std::uint32_t>(p->width), static_cast<std::uint32_t>(p->height));
            }
        }
    } catch (const std::exception& e) {
        // Whatever the check throws ends here as a refusal, with its text as both the log line and
        // the reason.
        refusal = failure{failure::kind::refused, e.what(), e.what()};
        return false;
    }
    return true;
}

std::optional<failure> video_decoding::open(const video_size_check& check)
{
    int opened = 0;
    try {
        opened = m_source->open();
    } catch (const container_refused& e) {
        return failure{failure::kind::refused, e.what(), e.what()};
    }
    if (opened < 0) {
        // The format check answers EINVAL.
        if (opened == AVERROR(EINVAL)) {
            return unreadable("error open file: not a plain media file", "it is not a plain media file");
        }
        return unreadable("error open file", reason(opened));
    }
    AVFormatContext* const input = format();
    // The size the header gives (an animated picture's screen, a
    // container's track) is refused before the stream's probe decodes any
    // picture of it.
    std::optional<failure> refusal;
    if (!sizes_taken(check, refusal)) {
        return refusal;
    }
    // (The probe reads an MJPEG picture's header alone: its scans are
    // counted before it is decoded, in feed.)
    int found = 0;
    {
        const message_scope scope(m_source->messages());
        found = avformat_find_stream_info(input, nullptr);
    }
    if (found < 0) {
        return unreadable("error open stream", reason(found));
    }
    // A probe cut short by a stop may still answer: nothing is opened then.
    if (const char* const cause = read_stop_cause()) {
        return unreadable("error open stream", cause);
    }
    if (m_source->stopped()) {
        return unreadable("error open stream", "the read was stopped");
    }
    // The probe can fill in or change a size the header left unknown or gave differently, so the
    // streams are checked again before a decoder is made.
    if (!sizes_taken(check, refusal)) {
        return refusal;
    }
    // Set before a stream is chosen, so it stays true for a file that turns out to have no video
    // stream.
    m_probed = true;
    const int best = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0) {
        return unreadable("failed to find video stream", "it has no video stream");
    }
    m_stream_index = best;
    m_stream = input->streams[best];
    if (!m_stream->codecpar) {
        return failure{failure::kind::other, "codec parameters are missing!", {}};
    }
    const AVCodec* const codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
    if (codec) {
        m_context = avcodec_alloc_context3(codec);
        if (m_context != nullptr) {
            m_source->messages().attach(m_context);
        }
        if (m_context && avcodec_parameters_to_context(m_context, m_stream->codecpar) < 0) {
            // Freeing also nulls the pointer, so parameters that cannot be copied end in the
            // missing decoder failure below.
            avcodec_free_context(&m_context);
        }
    }
    if (!codec || !m_context) {
        return unreadable("failed to find decoder", "there is no decoder for its video");
    }
    if (const int codec_opened = avcodec_open2(m_context, codec, nullptr); codec_opened < 0) {
        return unreadable("failed to open codec", reason(codec_opened));
    }
    return std::nullopt;
}

video_decoding::packet_fate video_decoding::feed(AVPacket* packet)
{
    packet_fate fate = packet_fate::sent;
    if (packet->stream_index != m_stream_index) {
        fate = packet_fate::skipped;
    } else if (m_context->codec_id == AV_CODEC_ID_MJPEG
        && jpeg_scans_past_limit(packet->data, static_cast<std::size_t>(packet->size))) {
        fate = packet_fate::damaged;
    } else if (++m_without_picture > packets_without_picture) {
        // With the limit at 10000, packets 1 to 10000 since the last picture are sent and the
        // 10001st stops here. Skipped and damaged packets leave the count alone, as their branches
        // come first.
        fate = packet_fate::undecodable;
    } else {
        avcodec_send_packet(m_context, packet);
    }
    // Reached on every path, so the caller can read into the same packet again whatever its fate.
    av_packet_unref(packet);
    return fate;
}

} // namespace zyk::media
