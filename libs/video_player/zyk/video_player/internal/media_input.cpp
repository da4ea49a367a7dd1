#include <zyk/video_player/internal/media_input.hpp>

#include <zyk/video_player/media_file.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

namespace zyk::media {

namespace {

// The demuxer's reads: 64 KB at a time.
constexpr int read_block = 64 * 1024;

} // namespace

input::input(const std::filesystem::path& path) : m_file(path) {}

input::input(regular_file file) : m_file(std::move(file)) {}

input::~input()
{
    avformat_close_input(&m_format);
    if (m_io != nullptr) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

int input::open()
{
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(read_block));
    m_io = buffer != nullptr ? avio_alloc_context(buffer, read_block, 0, this, &input::read, nullptr, &input::seek)
                             : nullptr;
    AVFormatContext* format = m_io != nullptr ? avformat_alloc_context() : nullptr;
    if (format == nullptr) {
        if (m_io == nullptr) {
            av_free(buffer);
        }
        return AVERROR(ENOMEM);
    }
    format->pb = m_io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback = {&input::interrupted, this};
    // Only local files: nothing the file holds may make the demuxer reach
    // out over the network, and only plain media formats.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", plain_media_formats, 0);
    const auto name = m_file.path().u8string();
    const int opened = avformat_open_input(&format, reinterpret_cast<const char*>(name.c_str()), nullptr, &options);
    av_dict_free(&options);
    // A failed open frees the context.
    m_format = opened < 0 ? nullptr : format;
    return opened < 0 ? opened : 0;
}

int input::read(void* self, std::uint8_t* buffer, int size)
{
    auto& in = *static_cast<input*>(self);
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
    if (to < 0) {
        return AVERROR(EINVAL);
    }
    in.m_at = static_cast<std::uint64_t>(to);
    return to;
}

int input::interrupted(void* /*self*/)
{
    return read_stop_cause() != nullptr ? 1 : 0;
}

std::string reason(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0) {
        return "FFmpeg error " + std::to_string(error);
    }
    return text;
}

bool video_file_has_sound(const std::filesystem::path& path)
{
    try {
        input file(path);
        return file.open() == 0 && avformat_find_stream_info(file.format(), nullptr) >= 0
            && av_find_best_stream(file.format(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    } catch (const regular_file_error&) {
        return false;
    }
}

} // namespace zyk::media
