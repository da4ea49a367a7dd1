#pragma once

// Compresses one block at a time into a zlib stream (deflate data with the
// zlib header and Adler-32 check). Every block starts from a reset stream, so
// each output decompresses on its own. One compressor per thread.

#include <zyk/utils/compressor.hpp>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk {

class zlib_base {
protected:
    zlib_base() = default;
    ~zlib_base() = default;

    z_stream m_stream{};
};

class zlib_compressor : public compressor_base, private zlib_base {
public:
    // level: -1 for zlib's default, or 0 to 9.
    explicit zlib_compressor(int level);
    ~zlib_compressor() override;

    zlib_compressor(const zlib_compressor&) = delete;
    zlib_compressor& operator=(const zlib_compressor&) = delete;

    bool compress(const std::uint8_t* in, std::size_t in_size, std::vector<std::uint8_t>& out) override;
    bool compress(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t& out_size) override;
};

} // namespace zyk
