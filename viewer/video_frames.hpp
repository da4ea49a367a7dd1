#pragma once

// The frame loop of offline video processing: each decoded frame is run
// through the effect's recognition, drawn, and encoded into the processed
// video. One after another on the calling thread, or overlapped: decoding,
// recognition and encoding on threads of their own with small bounded queues
// between them, drawing on the calling thread (which holds the drawing
// surface). Both give the same frames, in the same order.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zyk {
class video_texture_impl;
namespace interfaces {
class effect_player;
}
} // namespace zyk

namespace zyk::viewer {

class video_encoder;

enum class video_stages {
    one_after_another,
    overlapped,
};

struct video_frames_options {
    // One recognition pass per frame and recognizer_video_mode off.
    bool online = false;
    video_stages stages = video_stages::overlapped;
    // The name the processed video is known by in messages (it is written
    // under a temporary one); empty: the name it is written to.
    std::filesystem::path reported_video;
    // The effect's failure, empty while it did not fail (offline_processor::
    // effect_failure); the frame drawn when it had failed ends the loop, and
    // is not encoded.
    std::function<std::string()> effect_failure;
};

// How the loop ended.
struct video_frames_result {
    // Decoder steps up to the end of the file or the frame that failed,
    // skipped ones included.
    int frame_count = 0;
    // The video time those steps advanced, in nanoseconds.
    std::uint64_t video_time_ns = 0;
    // Video-processing mode was asked for (and must be left again).
    bool started = false;
    // A frame was drawn and the encoder's opening was tried; and it opened.
    bool first_frame_drawn = false;
    bool encoder_opened = false;
    // The line that reports why the loop ended early, if it did.
    std::optional<std::string> failure;
};

// The line that reports a failed player call: "error: \"<call>\" call
// failed: " and the exception's text.
[[nodiscard]] std::string call_failure_line(const char* call, std::exception_ptr failure);

// Runs the frames of the started decoder (the input is used for the face
// mocks beside it) and encodes them into `processed_video` at the decoder's
// frame rate and rotation. The encoder is left open for the caller to finish.
// An interruption (interruption.hpp) ends the frames early without a failure.
video_frames_result run_video_frames(interfaces::effect_player& player, video_texture_impl& decoder,
    const std::filesystem::path& input, const std::filesystem::path& processed_video, video_encoder& encoder,
    const video_frames_options& options);

} // namespace zyk::viewer
