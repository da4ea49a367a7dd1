/*
 * Opens one local media file for FFmpeg, whose reads and seeks come back here as callbacks on a
 * single file object and a single current offset. Opening first probes the format, then weighs the
 * index the file claims against a memory bound, and only then lets FFmpeg build its demuxer. A
 * stop request is looked at in the callbacks and in the index check, and comes out as
 * AVERROR_EXIT. Failures are returned as FFmpeg error codes, while an index over the bound is
 * thrown as container_refused.
 */
#include <zyk/video_player/internal/media_input.hpp>

#include <zyk/video_player/internal/container_indexes.hpp>
#include <zyk/video_player/internal/sample_tables.hpp>
#include <zyk/video_player/media_file.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/printable.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zyk::media {

namespace {

// The demuxer's reads: 64 KB at a time.
constexpr int read_block = 64 * 1024;

} // namespace

namespace {

// The characters are copied one by one because u8string() gives a char8_t string from C++20 on,
// which does not convert to std::string.
std::string shown_name(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return printable(std::string(text.begin(), text.end()));
}

} // namespace

input::input(const std::filesystem::path& path)
    : m_file(path)
    , m_shown(m_file.path())
    , m_messages(shown_name(m_shown))
{
}

// The path is taken from m_file, since `file` has been moved from by then; m_file must therefore
// be declared before m_shown, and m_shown before m_messages. `stop` is kept as a bare pointer, so
// the flag must outlive this object.
input::input(regular_file file, const std::atomic<bool>* stop, std::filesystem::path shown)
    : m_file(std::move(file))
    , m_stop(stop)
    , m_shown(shown.empty() ? m_file.path() : std::move(shown))
    , m_messages(shown_name(m_shown))
{
}

input::~input()
{
    // With custom I/O this leaves m_io alone, so it is freed afterwards, once no demuxer can use
    // it.
    avformat_close_input(&m_format);
    if (m_io != nullptr) {
        // The buffer is freed through the context because FFmpeg may have replaced the one it was
        // given; avio_context_free does not free it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

// Returns 0 or a negative FFmpeg error. Meant to be called once per object: m_io is assigned
// without releasing an earlier one.
int input::open()
{
    const message_scope scope(m_messages);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(read_block));
    m_io = buffer != nullptr ? avio_alloc_context(buffer, read_block, 0, this, &input::read, nullptr, &input::seek)
                             : nullptr;
    AVFormatContext* format = m_io != nullptr ? avformat_alloc_context() : nullptr;
    if (format == nullptr) {
        // Once m_io exists it owns the buffer and the destructor frees both; only a buffer that
        // never got a context is freed here.
        if (m_io == nullptr) {
            av_free(buffer);
        }
        return AVERROR(ENOMEM);
    }
    m_messages.attach(format);
    format->pb = m_io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback = {&input::interrupted, this};
    format->format_probesize = format_probe_bytes;
    format->probesize = probe_bytes;
    format->max_index_size = index_bytes;
    const auto name = m_file.path().u8string();
    const char* const url = reinterpret_cast<const char*>(name.c_str());
    // The format as the demuxer's own probe tells it (which reads the same
    // bytes again): the index its demuxer would build is looked at before.
    const AVInputFormat* probed = nullptr;
    int checked = av_probe_input_buffer2(m_io, &probed, url, format, 0, format_probe_bytes);
    try {
        if (checked >= 0 && probed != nullptr) {
            check_index(probed->name);
            // A stopped read gives the walks 0 bytes, so they end early with too small a claim.
            // Looking at the flag again keeps that claim from passing as a checked one.
            checked = stopped() ? AVERROR_EXIT : 0;
        }
    } catch (const read_stopped&) {
        checked = AVERROR_EXIT;
    } catch (const regular_file_error& e) {
        checked = e.error() != 0 ? AVERROR(e.error()) : AVERROR(EIO);
    } catch (...) {
        // container_refused leaves this way. m_format is not set yet, so the destructor would not
        // free this context.
        avformat_free_context(format);
        throw;
    }
    if (checked < 0) {
        avformat_free_context(format);
        return checked;
    }
    // Only local files: nothing the file holds may make the demuxer reach
    // out over the network, and only plain media formats.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", plain_media_formats, 0);
    const int opened = avformat_open_input(&format, url, nullptr, &options);
    av_dict_free(&options);
    // A failed open frees the context.
    m_format = opened < 0 ? nullptr : format;
    return opened < 0 ? opened : 0;
}

void input::check_index(const char* format) const
{
    // Reads at explicit offsets and leaves m_at alone, which must stay where the AVIOContext
    // expects its next read.
    const read_bytes read = [this](std::uint64_t offset, void* into, std::size_t count) -> std::size_t {
        return stopped() ? 0 : m_file.read_at(offset, into, count);
    };
    const auto size = m_file.size();
    const std::string shown = shown_name(m_shown);
    // Compares prefixes, as FFmpeg's demuxer names can be lists, such as "matroska,webm". A format
    // matching none of them keeps a claim of 0 bytes and passes.
    const auto named = [](const char* name, const char* one) { return std::strncmp(name, one, std::strlen(one)) == 0; };
    std::string what;
    std::uint64_t bytes = 0;
    if (named(format, "mov,")) {
        const auto claim = claim_of_sample_tables(read, size);
        if (claim.compressed_header) {
            throw container_refused(ZYK_LOCATED("cannot read " + shown
                + ": its movie header is compressed, which hides its sample tables until the demuxer builds them"));
        }
        what = "its sample tables claim " + std::to_string(claim.samples) + " samples";
        if (claim.references > 0) {
            what += " and its segment indexes " + std::to_string(claim.references) + " references";
        }
        bytes = claim.bytes;
    } else if (named(format, "matroska")) {
        const auto claim = claim_of_cues(read, size);
        what = "its cue lists take " + std::to_string(claim.entries) + " bytes";
        bytes = claim.bytes;
    } else if (named(format, "avi")) {
        const auto claim = claim_of_avi_index(read, size);
        what = "its index claims " + std::to_string(claim.entries) + " entries";
        bytes = claim.bytes;
    } else if (named(format, "flv")) {
        const auto claim = claim_of_keyframes(read, size);
        what = "its keyframe table claims " + std::to_string(claim.entries) + " entries";
        bytes = claim.bytes;
    }
    if (bytes > memory_bounds::video_index_bytes) {
        const auto megabytes = [](std::uint64_t n) {
            // Rounds up, so a claim of one byte over 2 MB is shown as 3 MB.
            return std::to_string((n + memory_bounds::megabyte - 1) / memory_bounds::megabyte);
        };
        throw container_refused(ZYK_LOCATED("cannot read " + shown + ": " + what + ", which its demuxer would take "
            + megabytes(bytes) + " MB for, past the " + megabytes(memory_bounds::video_index_bytes)
            + " MB a video's index may take"));
    }
}

bool input::stopped() const noexcept
{
    return m_stop != nullptr && m_stop->load(std::memory_order_acquire);
}

// FFmpeg's C code calls this, so a stopped or failed read is turned into an error code rather than
// thrown through it. The end of the file must be AVERROR_EOF, not 0.
int input::read(void* self, std::uint8_t* buffer, int size)
{
    auto& in = *static_cast<input*>(self);
    if (in.stopped()) {
        return AVERROR_EXIT;
    }
    try {
        const std::size_t n = in.m_file.read_at(in.m_at, buffer, static_cast<std::size_t>(std::max(size, 0)));
        if (n == 0) {
            return AVERROR_EOF;
        }
        in.m_at += n;
        return static_cast<int>(n);
    } catch (const read_stopped&) {
        return AVERROR_EXIT;
    } catch (const regular_file_error& e) {
        return e.error() != 0 ? AVERROR(e.error()) : AVERROR(EIO);
    }
}

std::int64_t input::seek(void* self, std::int64_t offset, int whence)
{
    auto& in = *static_cast<input*>(self);
    // The size the file had when it was opened: what was checked.
    const auto size = static_cast<std::int64_t>(in.m_file.size());
    std::int64_t to = 0;
    // AVSEEK_FORCE is only a hint added to `whence`. AVSEEK_SIZE asks for the size and moves
    // nothing.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = static_cast<std::int64_t>(in.m_at) + offset;
        break;
    case SEEK_END:
        to = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // In a file of 1000 bytes, SEEK_END with -100 gives 900; with -1001 it gives -1, which is
    // refused and leaves m_at unchanged. Offsets past the end are accepted.
    if (to < 0) {
        return AVERROR(EINVAL);
    }
    in.m_at = static_cast<std::uint64_t>(to);
    return to;
}

// FFmpeg gives up a blocking operation when this returns nonzero.
int input::interrupted(void* self)
{
    return static_cast<const input*>(self)->stopped() || read_stop_cause() != nullptr ? 1 : 0;
}

std::string reason(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no description for the code, so the number is given
    // instead.
    if (av_strerror(error, text, sizeof text) < 0) {
        return "FFmpeg error " + std::to_string(error);
    }
    return text;
}

bool video_file_has_sound(const std::filesystem::path& path)
{
    try {
        input file(path);
        // The scope inside open() ended with that call, and this one covers the stream search too.
        // Declared after `file`, it ends before the budget it points at is destroyed.
        const message_scope scope(file.messages());
        return file.open() == 0 && avformat_find_stream_info(file.format(), nullptr) >= 0
            && av_find_best_stream(file.format(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    } catch (const regular_file_error&) {
        return false;
    } catch (const container_refused&) {
        return false;
    }
}

} // namespace zyk::media
