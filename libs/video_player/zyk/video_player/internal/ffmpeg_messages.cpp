#include <zyk/video_player/ffmpeg_messages.hpp>

#include <zyk/utils/logging.hpp>
#include <zyk/video_player/internal/media_input.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace zyk::media {

namespace {

// Budgets are counted, and the logger written, under one lock: the
// callback is called from any thread that uses FFmpeg.
// Kept to the process's very end: FFmpeg may log while it ends.
std::mutex& lock()
{
    static auto* const m = new std::mutex;
    return *m;
}

severity_logger& logger()
{
    static auto* const l = new severity_logger(make_severity_logger("ffmpeg"));
    return *l;
}

message_budget& shared_budget()
{
    static auto* const b = new message_budget({});
    return *b;
}

thread_local message_budget* scoped_budget = nullptr;

// The budget of the opened file a component belongs to: the demuxer's or
// the decoder's, or that of the component it is part of; else the one in
// scope on this thread.
message_budget& budget_of(void* object)
{
    for (int depth = 0; object != nullptr && depth < 4; ++depth) {
        const AVClass* const c = *static_cast<const AVClass* const*>(object);
        if (c == nullptr) {
            break;
        }
        void* opaque = nullptr;
        if (c == avformat_get_class()) {
            opaque = static_cast<AVFormatContext*>(object)->opaque;
        } else if (c == avcodec_get_class()) {
            opaque = static_cast<AVCodecContext*>(object)->opaque;
        }
        if (opaque != nullptr) {
            return *static_cast<message_budget*>(opaque);
        }
        if (c->parent_log_context_offset == 0) {
            break;
        }
        object = *reinterpret_cast<void**>(static_cast<char*>(object) + c->parent_log_context_offset);
    }
    return scoped_budget != nullptr ? *scoped_budget : shared_budget();
}

// A message may come in pieces (no line end yet): each thread gathers its
// own until the line ends.
struct partial_line {
    std::string text;
    void* object = nullptr;
    int level = AV_LOG_INFO;
};

void on_message(void* object, int level, const char* format, std::va_list arguments)
{
    if (level > av_log_get_level()) {
        return;
    }
    thread_local partial_line partial;
    char piece[1024];
    std::va_list copy;
    va_copy(copy, arguments);
    const int n = std::vsnprintf(piece, sizeof piece, format, copy);
    va_end(copy);
    if (n < 0) {
        return;
    }
    if (partial.text.empty()) {
        partial.object = object;
        partial.level = level;
    }
    partial.text.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
    if (partial.text.back() != '\n' && partial.text.size() < sizeof piece) {
        return;
    }
    std::string line = std::move(partial.text);
    partial.text.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    const char* from = nullptr;
    if (partial.object != nullptr) {
        if (const AVClass* const c = *static_cast<const AVClass* const*>(partial.object); c != nullptr) {
            from = c->item_name(partial.object);
        }
    }
    budget_of(partial.object).take(partial.level, from, line);
}

const bool set_up_at_load = (set_up_ffmpeg(), true);

} // namespace

message_budget::message_budget(std::string shown) : m_shown(std::move(shown)) {}

message_budget::~message_budget()
{
    const std::lock_guard<std::mutex> held(lock());
    flush_repeats();
}

message_scope::message_scope(message_budget& budget) noexcept : m_previous(scoped_budget)
{
    scoped_budget = &budget;
}

message_scope::~message_scope()
{
    scoped_budget = m_previous;
}

void message_budget::attach(AVFormatContext* format) noexcept
{
    format->opaque = this;
}

void message_budget::attach(AVCodecContext* codec) noexcept
{
    codec->opaque = this;
}

void message_budget::take(int level, const char* from, const std::string& line)
{
    if (line.empty()) {
        return;
    }
    // The component's name (a demuxer with no format yet has none).
    const bool named = from != nullptr && *from != '\0' && std::strcmp(from, "NULL") != 0;
    std::string text = (named ? std::string(from) + ": " : std::string()) + line;
    const std::lock_guard<std::mutex> held(lock());
    // A line among the last ones given (a decoder's two messages about
    // each broken picture, say) is counted, not given again.
    if (std::find(m_recent.begin(), m_recent.end(), text) != m_recent.end()) {
        ++m_repeats;
        m_repeats_level = std::min(m_repeats_level, level);
        return;
    }
    flush_repeats();
    pass(level, text);
    if (m_recent.size() == recent_lines) {
        m_recent.erase(m_recent.begin());
    }
    m_recent.push_back(std::move(text));
}

void message_budget::flush_repeats()
{
    if (m_repeats > 0) {
        pass(m_repeats_level, "the lines above repeated " + std::to_string(m_repeats) + " times");
        m_repeats = 0;
        m_repeats_level = AV_LOG_TRACE;
    }
}

void message_budget::pass(int level, const std::string& text)
{
    if (m_lines > lines_per_file) {
        return;
    }
    const std::string prefix = m_shown.empty() ? std::string() : m_shown + ": ";
    if (++m_lines > lines_per_file) {
        ZYK_LOG_WARNING(logger()) << prefix << "further messages of FFmpeg are left out";
        return;
    }
    severity_level severity = severity_level::info;
    if (level <= AV_LOG_ERROR) {
        severity = severity_level::error;
    } else if (level <= AV_LOG_WARNING) {
        severity = severity_level::warning;
    }
    ZYK_LOG(logger(), severity) << prefix << text;
}

void set_up_ffmpeg()
{
    av_max_alloc(ffmpeg_allocation_bytes);
    av_log_set_callback(&on_message);
}

} // namespace zyk::media
