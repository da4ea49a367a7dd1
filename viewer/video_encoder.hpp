#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::viewer {

// The three planes of a YUV 4:2:0 picture and their row pitches in bytes.
struct yuv420_planes {
    std::uint8_t* y;
    int y_pitch;
    std::uint8_t* u;
    int u_pitch;
    std::uint8_t* v;
    int v_pitch;
};

// The encoder's colour conversion: fixed BT.601 weights, luma in the video
// range 16..235, chroma 128 +- 0.5 of the colour difference limited to
// 16..240, and each 2 x 2 block's chroma from its last pixel in row order.
// Rows of `stride` bytes hold pixels of `bytes_per_pixel` bytes (R, G, B
// first; anything after is ignored).
void rgba_to_yuv420(const std::uint8_t* rgba, int width, int height, int bytes_per_pixel, int stride,
    const yuv420_planes& out);

// The codec of processed videos, and the largest side of a picture it
// encodes (MPEG-4 Part 2 gives a side 13 bits).
inline constexpr const char* processed_video_codec = "mpeg4";
inline constexpr std::uint32_t processed_video_largest_side = 8191;

// Writes RGBA pictures into a video file: the container follows from the file
// name, the codec is chosen by name. Pictures are converted to planar YUV 4:2:0
// with fixed coefficients; each frame's presentation time is its frame number
// counted from the first encoded one. Failures are reported as text on
// standard error, never by exceptions.
class video_encoder
{
public:
    video_encoder();
    ~video_encoder(); // finishes the file (a failure was said on standard error)
    video_encoder(const video_encoder&) = delete;
    video_encoder& operator=(const video_encoder&) = delete;

    // True when the file is ready for frames. A bit rate of 0 is derived from
    // the size and frame rate (see bit_rate). A non-zero rotation (degrees) is
    // recorded in the stream's metadata and display matrix. Messages name the
    // file `reported_name` when it is given (the result a temporary file
    // becomes), else `file_name`.
    bool open(const std::string& file_name, const std::string& codec_name, int width, int height,
        double rotation, int frame_rate, int bit_rate, const std::string& reported_name = {});

    // False when the frame cannot be taken (encoder not open, no pixels, fewer
    // than 3 bytes per pixel, frame buffer not writable) or the file could not
    // be written (see write_error). A stride of 0 means bytes_per_pixel *
    // width. Alpha is ignored.
    bool encode_frame(int frame_number, const std::uint8_t* rgba, int bytes_per_pixel, int stride);

    // Flushes, writes the trailer, closes the file and frees everything; safe
    // on an encoder that never opened or failed to open. True when a file was
    // opened and every write, the trailer and the close went through: the
    // file is complete. After the first failed write nothing more is written
    // (the file is broken whatever follows); the failure is said once on
    // standard error and kept in write_error.
    bool finish();

    // Why the file could not be written ("No space left on device"), empty
    // while nothing failed. Kept until the next open.
    [[nodiscard]] std::string write_error() const;

    // The bit rate written to the codec in bits per second: the given one * 8,
    // where 0 means width * height * frame_rate * 3 / 32.
    static std::int64_t bit_rate(int width, int height, int frame_rate, int given_bit_rate);

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

} // namespace zyk::viewer
