#pragma once

// FFmpeg's messages through one bounded path. The library's log callback is
// set once as the library is loaded (before any thread), together with the
// largest single allocation FFmpeg may make (media_input.hpp), and passes each
// message at or above FFmpeg's log level to the "ffmpeg" logger at the
// matching severity, with the name of the file it is about. Messages are
// counted per opened file (a message_budget, held by its media::input, that
// its demuxer and decoder name through their opaque fields): a line that
// repeats one of the last few is folded into "the lines above repeated N
// times", and past `lines_per_file` lines one more says the rest are left
// out. Messages of no
// opened file share one budget for the whole process.

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
}

#include <cstddef>
#include <string>
#include <vector>

namespace zyk::media {

class message_budget {
public:
    static constexpr std::size_t lines_per_file = 100;
    static constexpr std::size_t recent_lines = 8;

    // `shown`: the file's name as messages give it (empty: none).
    explicit message_budget(std::string shown);
    // Tells how often the last message repeated, if it did.
    ~message_budget();
    message_budget(const message_budget&) = delete;
    message_budget& operator=(const message_budget&) = delete;

    // The demuxer's and the decoder's messages are this file's: the budget
    // must outlive them.
    void attach(AVFormatContext* format) noexcept;
    void attach(AVCodecContext* codec) noexcept;

    // One whole line at FFmpeg's `level`, from the component `from`.
    void take(int level, const char* from, const std::string& line);

private:
    void flush_repeats();
    void pass(int level, const std::string& text);

    std::string m_shown;
    std::vector<std::string> m_recent;
    std::size_t m_repeats = 0;
    int m_repeats_level = 56; // AV_LOG_TRACE: the most severe of the repeats
    std::size_t m_lines = 0;
};

// While it lives, messages of components that belong to no opened file (a
// stream probe's own decoders) on this thread are `budget`'s.
class message_scope {
public:
    explicit message_scope(message_budget& budget) noexcept;
    ~message_scope();
    message_scope(const message_scope&) = delete;
    message_scope& operator=(const message_scope&) = delete;

private:
    message_budget* m_previous;
};

// Sets FFmpeg's log callback and allocation bound (done once as the library
// loads; again is harmless while no other thread uses FFmpeg).
void set_up_ffmpeg();

} // namespace zyk::media
