#pragma once

// The decoding of a video file's pictures that the video texture and the
// camera stand-in share: the demuxer over the file (media::input), the
// probe of its streams, the decoder of its best video stream, and the packets
// handed to it, each looked at before it is decoded.

#include <zyk/video_player/internal/media_input.hpp>
#include <zyk/video_player/video_texture.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <optional>
#include <string>

namespace zyk::media {

struct packet_deleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct frame_deleter {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
using packet_ptr = std::unique_ptr<AVPacket, packet_deleter>;
using frame_ptr = std::unique_ptr<AVFrame, frame_deleter>;

class video_decoding {
public:
    explicit video_decoding(std::unique_ptr<input> source);
    ~video_decoding();
    video_decoding(const video_decoding&) = delete;
    video_decoding& operator=(const video_decoding&) = delete;

    // Why the file could not be opened.
    struct failure {
        enum class kind {
            // Refused before its pictures were decoded (its container's
            // claims, the size of its pictures): `reason` is the message.
            refused,
            // The decoder cannot read it: `reason` in FFmpeg's words.
            unreadable,
            // Neither (a stream without its parameters).
            other,
        };
        kind what = kind::other;
        // The line to log.
        std::string log;
        std::string reason;
    };

    // Opens the demuxer, probes the streams and opens the decoder of the
    // best video stream. `check`, when given, sees the size of the pictures
    // of every video stream whose size is known (an attached cover picture
    // is no picture of the video), as the header gives it and again after
    // the probe; what it raises refuses the file. Nothing when it opened.
    [[nodiscard]] std::optional<failure> open(const video_size_check& check);

    // As far as opening came: the demuxer once open, the best video stream
    // once found, its decoder once made (opened only when open succeeded).
    [[nodiscard]] AVFormatContext* format() const noexcept { return m_source->format(); }
    [[nodiscard]] AVStream* stream() const noexcept { return m_stream; }
    [[nodiscard]] AVCodecContext* context() const noexcept { return m_context; }
    [[nodiscard]] int stream_index() const noexcept { return m_stream_index; }
    // Whether its streams were probed and taken.
    [[nodiscard]] bool probed() const noexcept { return m_probed; }

    enum class packet_fate {
        // Given to the decoder.
        sent,
        // Of another stream: dropped.
        skipped,
        // An MJPEG picture of more scans than jpeg_scan_limit: refused as
        // damaged before the decoder sees it (it would hold the decoder for
        // minutes).
        damaged,
        // The decoder was given `packets_without_picture` packets in a row
        // and gave no picture: every packet fails (a file of millions of
        // broken pictures would hold the reader for minutes); not given.
        undecodable,
    };
    // Far more than any decoder holds back, or drops before a key picture.
    static constexpr unsigned packets_without_picture = 10'000;
    // A packet read from the file; it is unreferenced.
    [[nodiscard]] packet_fate feed(AVPacket* packet);
    // The decoder gave a picture.
    void picture_out() noexcept { m_without_picture = 0; }

private:
    [[nodiscard]] bool sizes_taken(const video_size_check& check, std::optional<failure>& refusal) const;

    std::unique_ptr<input> m_source;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_context = nullptr;
    int m_stream_index = -1;
    bool m_probed = false;
    unsigned m_without_picture = 0;
};

} // namespace zyk::media
