/*
 * Compresses a block in one deflate run, either into a caller's fixed buffer or into a vector that
 * grows until the stream fits. Both ways share one z_stream, set up by the constructor and reset
 * before each block, so calls on one object must not overlap.
 */
#include <zyk/utils/internal/zlib/zlib_compressor.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zyk {
namespace {

constexpr std::size_t first_room = 16384;
constexpr std::size_t zlib_count_limit = std::numeric_limits<uInt>::max();

// zlib counts in 32 bits: a larger block would be cut short.
bool fits(std::size_t size)
{
    return size <= zlib_count_limit;
}

} // namespace

std::unique_ptr<compressor_base> make_zlib_compressor(int level)
{
    return std::make_unique<zlib_compressor>(level);
}

zlib_compressor::zlib_compressor(int level)
{
    if (deflateInit2_(&m_stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, "1.2.11", sizeof(z_stream)) != Z_OK) {
        ZYK_THROW(std::runtime_error, "ERROR: could not initialize zlib stream.");
    }
}

zlib_compressor::~zlib_compressor()
{
    deflateEnd(&m_stream);
}

bool zlib_compressor::compress(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t& out_size)
{
    if (in == nullptr || in_size == 0 || out == nullptr || out_size == 0 || !fits(in_size)) {
        return false;
    }
    // A reset keeps the level and the allocated state, which is cheaper than a new set-up for each
    // block.
    deflateReset(&m_stream);
    m_stream.next_in = const_cast<Bytef*>(in);
    m_stream.avail_in = static_cast<uInt>(in_size);
    m_stream.next_out = out;
    m_stream.avail_out = static_cast<uInt>(std::min(out_size, zlib_count_limit));
    const int result = deflate(&m_stream, Z_FINISH);
    // Set on failure too; only a true result means that these bytes form a whole stream.
    out_size = m_stream.total_out;
    return result == Z_STREAM_END;
}

bool zlib_compressor::compress(const std::uint8_t* in, std::size_t in_size, std::vector<std::uint8_t>& out)
{
    if (in == nullptr || in_size == 0 || !fits(in_size)) {
        return false;
    }
    // A reused vector offers all the room it already has, so later blocks seldom need to grow it.
    out.resize(out.capacity() == 0 ? first_room : out.capacity());

    deflateReset(&m_stream);
    m_stream.next_in = const_cast<Bytef*>(in);
    m_stream.avail_in = static_cast<uInt>(in_size);
    m_stream.next_out = out.data();
    m_stream.avail_out = static_cast<uInt>(std::min(out.size(), zlib_count_limit));
    int result = deflate(&m_stream, Z_FINISH);
    // The output is full but the stream is unfinished: 16384 bytes produced grow the vector to
    // 32768, and deflate goes on at offset 16384.
    while (result == Z_OK || result == Z_BUF_ERROR) {
        const std::size_t produced = m_stream.total_out;
        if (produced == 0 || !fits(2 * produced)) {
            return false;
        }
        // Twice the room, the new half right after what was produced.
        out.resize(2 * produced);
        m_stream.next_out = out.data() + produced;
        m_stream.avail_out = static_cast<uInt>(produced);
        result = deflate(&m_stream, Z_FINISH);
    }
    if (result != Z_STREAM_END) {
        return false;
    }
    // Cuts the unused tail but keeps the capacity for the next block.
    out.resize(m_stream.total_out);
    return true;
}

} // namespace zyk
