#pragma once

// A file held in memory, read as the walks over a container's headers read
// one (zyk/video_player/internal/block_reader.hpp).

#include <zyk/video_player/internal/block_reader.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace zyk::video_testing {

// Reads `file`, which must outlive the reader.
inline media::read_bytes reader_of(const std::string& file)
{
    return [&file](std::uint64_t offset, void* into, std::size_t count) -> std::size_t {
        if (offset >= file.size()) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(count, file.size() - offset);
        std::memcpy(into, file.data() + offset, n);
        return n;
    };
}

} // namespace zyk::video_testing
