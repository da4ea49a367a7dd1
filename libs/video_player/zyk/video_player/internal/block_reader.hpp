#pragma once

// A file's bytes read a block at a time, for the walks over a container's
// headers before its demuxer builds anything (sample_tables.hpp,
// container_indexes.hpp): headers are read one after another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace zyk::media {

// Reads up to `count` bytes at `offset` of the file into `into`; fewer only
// at its end. It may raise (a stopped read): the walks let it pass.
using read_bytes = std::function<std::size_t(std::uint64_t offset, void* into, std::size_t count)>;

// Sums and products of claimed counts, held at the largest count.
[[nodiscard]] inline std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
    constexpr std::uint64_t most = ~std::uint64_t{0};
    return a > most - b ? most : a + b;
}

[[nodiscard]] inline std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    constexpr std::uint64_t most = ~std::uint64_t{0};
    return a != 0 && b > most / a ? most : a * b;
}

class block_reader {
public:
    block_reader(const read_bytes& read, std::uint64_t size) : m_read(read), m_size(size) {}

    // `count` bytes at `offset` (at most a block); false past the file's end.
    bool get(std::uint64_t offset, std::size_t count, std::uint8_t* into)
    {
        if (offset > m_size || count > m_size - offset) {
            return false;
        }
        if (offset < m_start || offset + count > m_start + m_held) {
            m_start = offset;
            m_held = 0;
            while (m_held < m_block.size()) {
                const std::size_t n = m_read(m_start + m_held, m_block.data() + m_held, m_block.size() - m_held);
                if (n == 0) {
                    break;
                }
                m_held += n;
            }
            if (count > m_held) {
                return false;
            }
        }
        std::memcpy(into, m_block.data() + (offset - m_start), count);
        return true;
    }

private:
    const read_bytes& m_read;
    std::uint64_t m_size;
    std::array<std::uint8_t, 64 * 1024> m_block{};
    std::uint64_t m_start = 0;
    std::size_t m_held = 0;
};


} // namespace zyk::media
