#include "picture_writer.hpp"

#include "partial_results.hpp"
#include "path_text.hpp"

#include <zyk/utils/error.hpp>
#include <zyk/utils/stop_request.hpp>

#include <stb_image_write.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zyk::viewer {

namespace fs = std::filesystem;

namespace {

// Rows are encoded in bands of about this many bytes of pixels.
constexpr std::size_t band_bytes = std::size_t{4} << 20;
// The largest IDAT chunk written.
constexpr std::size_t chunk_bytes = std::size_t{1} << 16;
// What a result's file is written by, at most, in one system call.
constexpr std::size_t buffer_bytes = std::size_t{1} << 16;

std::mutex g_hook_mutex;
std::function<void()> g_band_hook;

void after_band()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(g_hook_mutex);
        hook = g_band_hook;
    }
    if (hook)
        hook();
}

// The temporary file, written through its descriptor and a buffer of
// `buffer_bytes`: the encoders hand over a few bytes at a time (the JPEG
// encoder one), and each system call takes a buffer's worth. The first
// failed write's errno is kept and nothing is written after it.
class file_sink {
public:
    explicit file_sink(int fd) : m_fd(fd) { m_buffer.reserve(buffer_bytes); }

    void write(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (size == 0 || m_error != 0)
            return;
        if (m_buffer.size() + size > buffer_bytes)
            flush();
        if (size >= buffer_bytes)
            write_through(bytes, size);
        else
            m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    }

    // Writes what the buffer holds: before each look at the stop request,
    // and at the end.
    void flush()
    {
        write_through(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

    [[nodiscard]] int error() const { return m_error; }

private:
    void write_through(const std::uint8_t* bytes, std::size_t size)
    {
        while (size > 0 && m_error == 0) {
            const ssize_t written = ::write(m_fd, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                m_error = written < 0 ? errno : EIO;
                break;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    int m_fd;
    int m_error = 0;
    std::vector<std::uint8_t> m_buffer;
};

void put_word(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void write_chunk(file_sink& out, const char (&type)[5], const std::uint8_t* data, std::size_t size)
{
    std::uint8_t head[8];
    put_word(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0)
        crc = crc32(crc, data, static_cast<uInt>(size));
    std::uint8_t tail[4];
    put_word(tail, static_cast<std::uint32_t>(crc));
    out.write(head, sizeof head);
    out.write(data, size);
    out.write(tail, sizeof tail);
}

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row with the Paeth filter before it: the filter's type, then each
// byte less its prediction from the pixel to the left, the one above and
// the one above to the left.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t size, std::uint8_t* out)
{
    out[0] = 4;
    for (std::size_t i = 0; i < size; ++i) {
        const int a = i >= 4 ? row[i - 4] : 0;
        const int b = above != nullptr ? above[i] : 0;
        const int c = above != nullptr && i >= 4 ? above[i - 4] : 0;
        out[i + 1] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
    }
}

// The compressed pixels, in IDAT chunks as they come.
class png_pixels {
public:
    explicit png_pixels(file_sink& out) : m_out(out), m_buffer(chunk_bytes)
    {
        if (deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) != Z_OK)
            throw std::bad_alloc();
    }
    ~png_pixels() { deflateEnd(&m_stream); }
    png_pixels(const png_pixels&) = delete;
    png_pixels& operator=(const png_pixels&) = delete;

    // False when zlib failed.
    bool add(const std::uint8_t* data, std::size_t size) { return run(data, size, Z_NO_FLUSH); }
    bool finish() { return run(nullptr, 0, Z_FINISH); }

private:
    bool run(const std::uint8_t* data, std::size_t size, int flush)
    {
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = static_cast<uInt>(size);
        for (;;) {
            m_stream.next_out = m_buffer.data();
            m_stream.avail_out = static_cast<uInt>(m_buffer.size());
            const int status = deflate(&m_stream, flush);
            const std::size_t made = m_buffer.size() - m_stream.avail_out;
            if (made > 0)
                write_chunk(m_out, "IDAT", m_buffer.data(), made);
            if (status == Z_STREAM_END || (flush == Z_NO_FLUSH && m_stream.avail_in == 0 && m_stream.avail_out > 0))
                return true;
            if (status != Z_OK && status != Z_BUF_ERROR)
                return false;
        }
    }

    file_sink& m_out;
    std::vector<std::uint8_t> m_buffer;
    z_stream m_stream{};
};

// A PNG of 8-bit RGBA pixels, a band of rows at a time; false when it could
// not be encoded.
bool write_png(file_sink& out, int width, int height, const std::uint8_t* rgba)
{
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.write(signature, sizeof signature);
    std::uint8_t header[13] = {};
    put_word(header, static_cast<std::uint32_t>(width));
    put_word(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8; // bits per sample
    header[9] = 6; // RGBA
    write_chunk(out, "IHDR", header, sizeof header);

    const std::size_t row_size = static_cast<std::size_t>(width) * 4;
    const std::size_t band_rows = std::max<std::size_t>(1, band_bytes / row_size);
    std::vector<std::uint8_t> filtered(row_size + 1);
    png_pixels pixels(out);
    bool encoded = true;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height) && out.error() == 0 && encoded; ++y) {
        if (y > 0 && y % band_rows == 0) {
            out.flush();
            after_band();
            throw_if_stop_requested();
        }
        const std::uint8_t* row = rgba + y * row_size;
        filter_row(row, y > 0 ? row - row_size : nullptr, row_size, filtered.data());
        encoded = pixels.add(filtered.data(), filtered.size());
    }
    if (!encoded || !pixels.finish())
        return false;
    write_chunk(out, "IEND", nullptr, 0);
    return true;
}

void append_to_sink(void* context, void* data, int size)
{
    static_cast<file_sink*>(context)->write(data, static_cast<std::size_t>(size));
}

} // namespace

void set_picture_band_hook(std::function<void()> hook)
{
    const std::lock_guard lock(g_hook_mutex);
    g_band_hook = std::move(hook);
}

void write_picture(const fs::path& path, int width, int height, const std::uint8_t* rgba)
{
    partial_result result(path);
    file_sink out(result.descriptor());
    const bool encoded = lower_extension(path) == ".png"
        ? write_png(out, width, height, rgba)
        : stbi_write_jpg_to_func(append_to_sink, &out, width, height, 4, rgba, 90) != 0;
    out.flush();
    if (out.error() != 0)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(path) << ": " << error_text(out.error()));
    if (!encoded)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(path) << ": the picture could not be encoded");
    result.commit();
}

} // namespace zyk::viewer
