#pragma once

// A video file's pictures one after another, in BGR (the camera stand-in of
// hosts and tests without a camera). The file is read as every video is
// (the texture's decoding): only a regular file, through our reads, its
// container bounded before its demuxer builds it, each MJPEG picture's
// scans counted before it is decoded; and every read, probe and wait ends
// once it is stopped or reads are to stop (zyk::read_stop_cause). A size
// check, when given, sees the size of every picture before it is decoded
// (an MJPEG picture's by its own header) or placed.

#include <zyk/video_player/video_texture.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace zyk::media {

// A video file that cannot be read for its pictures: its message names the
// file and says why.
class unreadable_video : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class picture_reader {
public:
    // Opens the file and the decoder of its best video stream. Raises
    // regular_file_error when it is no regular file (nothing is read), and
    // unreadable_video when its container is refused, its header's size
    // is refused by `check` (its message is the check's), or it holds no
    // video that can be decoded.
    explicit picture_reader(const std::filesystem::path& path, video_size_check check = {});
    ~picture_reader();
    picture_reader(const picture_reader&) = delete;
    picture_reader& operator=(const picture_reader&) = delete;

    // As the stream's header gives them: the pictures' size, and pictures a
    // second (0 when unknown).
    [[nodiscard]] std::uint32_t width() const noexcept;
    [[nodiscard]] std::uint32_t height() const noexcept;
    [[nodiscard]] double frame_rate() const noexcept;

    enum class outcome {
        picture,
        // The end of the file, or a picture that cannot be decoded ends it.
        end,
        // It was stopped, or reads are to stop.
        stopped,
        // An MJPEG picture of more than jpeg_scan_limit scans: refused as
        // damaged, and nothing more is read.
        damaged,
        // A picture whose size the check refused, before it was decoded
        // or placed: nothing more is read; refusal() gives the check's
        // message.
        refused,
    };
    // Rows of a picture to write: `stride` bytes apart, 3 bytes a pixel.
    struct rows {
        std::uint8_t* data = nullptr;
        std::size_t stride = 0;
    };
    // Decodes the next picture into the rows `place` gives for its size
    // (width, height).
    [[nodiscard]] outcome next(const std::function<rows(std::uint32_t width, std::uint32_t height)>& place);

    // Why a picture was refused (outcome::refused); empty before.
    [[nodiscard]] const std::string& refusal() const noexcept;

    // Ends a read under way and every later one; from any thread.
    void stop() noexcept;

    struct state;

private:
    std::unique_ptr<state> m_state;
};

} // namespace zyk::media
