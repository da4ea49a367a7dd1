#pragma once

// A media file opened for FFmpeg's demuxer through our own reads: the
// demuxer reads and seeks through the regular file that was opened and
// checked (zyk/utils/regular_file.hpp), never by a name of its own, and
// every read, probe and wait of the demuxer ends once reads are to stop
// (zyk::read_stop_cause: a stop request, a run let go), through the
// interrupt callback and the reads themselves. The demuxer is bounded
// before it builds anything: its probes read at most `probe_bytes`, and a
// container whose sample tables would take more than a video's share of the
// memory bound (memory_bounds::video_index_bytes) is refused.

#include <zyk/utils/regular_file.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zyk::media {

// The demuxers of plain media files. Playlists and concatenation scripts
// (HLS, DASH, concat, image sequences) name further files, which would let a
// file read others outside its folder: they are not offered.
inline constexpr const char* plain_media_formats =
    "mov,matroska,avi,flv,mpegts,mpeg,ogg,asf,nut,m4v,h264,hevc,h263,mjpeg,ivf,obu,yuv4mpegpipe,gif,apng";

// The bytes the format's probe reads, and those the stream probe reads
// (and holds) to learn the streams; the demuxer's generic index of a stream.
inline constexpr int format_probe_bytes = 1 << 20;
inline constexpr std::int64_t probe_bytes = 5'000'000;
inline constexpr unsigned index_bytes = 1U << 20;

// A container refused before its demuxer built it: the located message
// "cannot read <path>: its sample tables claim ...".
class container_refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class input {
public:
    // Opens the file as a regular file; anything else raises
    // regular_file_error (nothing is read).
    explicit input(const std::filesystem::path& path);
    // The file opened already (an effect's, beneath its folder). `stop`,
    // when given, ends the reads as read_stop_cause does once it is set
    // (from any thread). A refusal names the file `shown` (a name the user
    // gave a file opened through another), else by its path.
    explicit input(regular_file file, const std::atomic<bool>* stop = nullptr, std::filesystem::path shown = {});
    ~input();
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    // Opens the demuxer on the file's bytes (avformat_open_input): FFmpeg's
    // error code when it fails (AVERROR(EINVAL) for a format that is not a
    // plain media file, AVERROR_EXIT once reads are to stop), else 0. An
    // MP4 or QuickTime file whose sample tables claim more than a video's
    // share of the memory bound raises container_refused.
    [[nodiscard]] int open();
    [[nodiscard]] const regular_file& file() const noexcept { return m_file; }
    // Whether the stop given at construction was set.
    [[nodiscard]] bool stopped() const noexcept;
    // The demuxer once opened (its owner), else null.
    [[nodiscard]] AVFormatContext* format() const noexcept { return m_format; }

private:
    static int read(void* self, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* self, std::int64_t offset, int whence);
    static int interrupted(void* self);
    // Refuses a container whose sample tables claim too much.
    void check_sample_tables() const;

    regular_file m_file;
    const std::atomic<bool>* m_stop = nullptr;
    std::filesystem::path m_shown;
    std::uint64_t m_at = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
};

// FFmpeg's words for an error code.
[[nodiscard]] std::string reason(int error);

} // namespace zyk::media
