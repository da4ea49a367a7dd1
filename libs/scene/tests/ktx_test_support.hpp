#pragma once

// Reading back the KTX files the scene writes: header words and the image
// data of each level.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk::ktx_test {

inline std::uint32_t word(const std::vector<std::uint8_t>& file, std::size_t offset)
{
    return std::uint32_t{file.at(offset)} | std::uint32_t{file.at(offset + 1)} << 8 |
           std::uint32_t{file.at(offset + 2)} << 16 | std::uint32_t{file.at(offset + 3)} << 24;
}

// Bytes numbered 1, 2, 3, ... so that misplaced pixels show.
inline std::vector<std::uint8_t> counting_bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    return bytes;
}

} // namespace zyk::ktx_test
