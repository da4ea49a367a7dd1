#pragma once

// A media file opened for FFmpeg's demuxer through our own reads: the
// demuxer reads and seeks through the regular file that was opened and
// checked (zyk/utils/regular_file.hpp), never by a name of its own, and
// every read, probe and wait of the demuxer ends once reads are to stop
// (zyk::read_stop_cause: a stop request, a run let go), through the
// interrupt callback and the reads themselves.

#include <zyk/utils/regular_file.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <filesystem>
#include <string>

namespace zyk::media {

// The demuxers of plain media files. Playlists and concatenation scripts
// (HLS, DASH, concat, image sequences) name further files, which would let a
// file read others outside its folder: they are not offered.
inline constexpr const char* plain_media_formats =
    "mov,matroska,avi,flv,mpegts,mpeg,ogg,asf,nut,m4v,h264,hevc,h263,mjpeg,ivf,obu,yuv4mpegpipe,gif,apng";

class input {
public:
    // Opens the file as a regular file; anything else raises
    // regular_file_error (nothing is read).
    explicit input(const std::filesystem::path& path);
    // The file opened already (an effect's, beneath its folder).
    explicit input(regular_file file);
    ~input();
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    // Opens the demuxer on the file's bytes (avformat_open_input): FFmpeg's
    // error code when it fails (AVERROR(EINVAL) for a format that is not a
    // plain media file, AVERROR_EXIT once reads are to stop), else 0.
    [[nodiscard]] int open();
    // The demuxer once opened (its owner), else null.
    [[nodiscard]] AVFormatContext* format() const noexcept { return m_format; }

private:
    static int read(void* self, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* self, std::int64_t offset, int whence);
    static int interrupted(void* self);

    regular_file m_file;
    std::uint64_t m_at = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
};

// FFmpeg's words for an error code.
[[nodiscard]] std::string reason(int error);

} // namespace zyk::media
