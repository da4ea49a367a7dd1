#pragma once

// A media file opened for FFmpeg's demuxer through our own reads: the
// demuxer reads and seeks through the regular file that was opened and
// checked (zyk/utils/regular_file.hpp), never by a name of its own, and
// every read, probe and wait of the demuxer ends once reads are to stop
// (zyk::read_stop_cause: a stop request, a run let go), through the
// interrupt callback and the reads themselves. The demuxer is bounded
// before it builds anything: its probes read at most `probe_bytes`, and a
// container whose index (MP4 sample tables and segment indexes, Matroska cue
// lists, AVI indexes, FLV keyframe tables) would take more than a video's
// share of the memory bound (memory_bounds::video_index_bytes) is refused;
// past that, no single allocation of FFmpeg's passes
// `ffmpeg_allocation_bytes`.

#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/video_player/ffmpeg_messages.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstddef>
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

// The largest single allocation FFmpeg may make, in the whole process
// (ffmpeg_messages.hpp sets it as the library loads): the largest picture a
// config.json's video may have (its assets' bound at
// memory_bounds::video_bytes_per_pixel), as RGBA, fits, with room for its
// rows' padding; a container's claim of more (an FLV keyframe table of 2^28
// entries) fails where FFmpeg would allocate it.
inline constexpr std::size_t ffmpeg_allocation_bytes =
    memory_bounds::declared_assets_bytes / memory_bounds::video_bytes_per_pixel * 4 + memory_bounds::megabyte;

// A container refused before its demuxer built it: the located message
// "cannot read <path>: its sample tables claim ..." (its cue lists, its
// index, its keyframe table).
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
    // plain media file, AVERROR_EXIT once reads are to stop), else 0. A
    // file whose index claims more than a video's share of the memory bound
    // raises container_refused.
    [[nodiscard]] int open();
    [[nodiscard]] const regular_file& file() const noexcept { return m_file; }
    // Whether the stop given at construction was set.
    [[nodiscard]] bool stopped() const noexcept;
    // The demuxer once opened (its owner), else null.
    [[nodiscard]] AVFormatContext* format() const noexcept { return m_format; }
    // FFmpeg's messages about the file (its decoder's too).
    [[nodiscard]] message_budget& messages() noexcept { return m_messages; }

private:
    static int read(void* self, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* self, std::int64_t offset, int whence);
    static int interrupted(void* self);
    // Refuses a container of `format` (the probe's name) whose index
    // would take more than a video's share of the memory bound.
    void check_index(const char* format) const;

    regular_file m_file;
    const std::atomic<bool>* m_stop = nullptr;
    std::filesystem::path m_shown;
    message_budget m_messages;
    std::uint64_t m_at = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
};

// FFmpeg's words for an error code.
[[nodiscard]] std::string reason(int error);

} // namespace zyk::media
