#pragma once

// Compressors of whole blocks: every block becomes one complete stream that
// decompresses on its own. One compressor per thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zyk {

class compressor_base {
public:
    virtual ~compressor_base() = default;

    // True when the whole block was compressed; `out` then holds exactly
    // the compressed bytes.
    virtual bool compress(const std::uint8_t* in, std::size_t in_size, std::vector<std::uint8_t>& out) = 0;
    // True when the whole block fits into the `out_size` bytes at `out`;
    // `out_size` becomes the number of bytes produced either way.
    virtual bool compress(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t& out_size) = 0;
};

// A zlib (RFC 1950) compressor; level -1 is zlib's default, else 0 to 9.
// Raises std::runtime_error when zlib cannot set up its stream.
[[nodiscard]] std::unique_ptr<compressor_base> make_zlib_compressor(int level);

} // namespace zyk
