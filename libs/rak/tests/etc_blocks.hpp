#pragma once

// Building ETC2/EAC blocks field by field for tests.

#include <array>
#include <cstdint>

namespace rak_test {

// A 64-bit block word, bit 63 first in memory.
class etc_block {
public:
    // Sets `count` bits starting at bit `low` (bit 0 is the last bit of the
    // block).
    etc_block& set(int low, int count, std::uint64_t value)
    {
        const std::uint64_t mask = (count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1) << low;
        m_word = (m_word & ~mask) | ((value << low) & mask);
        return *this;
    }

    // Gives every texel the same 2-bit ETC index.
    etc_block& all_indices(int index)
    {
        for (int i = 0; i < 16; ++i) {
            set(i, 1, index & 1);
            set(16 + i, 1, (index >> 1) & 1);
        }
        return *this;
    }

    // Gives every texel the same 3-bit EAC index.
    etc_block& all_eac_indices(int index)
    {
        for (int i = 0; i < 16; ++i) {
            set(45 - 3 * i, 3, static_cast<std::uint64_t>(index));
        }
        return *this;
    }

    [[nodiscard]] std::array<std::uint8_t, 8> bytes() const
    {
        std::array<std::uint8_t, 8> out{};
        for (int i = 0; i < 8; ++i) {
            out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m_word >> (56 - 8 * i));
        }
        return out;
    }

    [[nodiscard]] std::uint64_t word() const { return m_word; }

private:
    std::uint64_t m_word = 0;
};

// A block with the differential bit set and the given 5-bit bases and 3-bit
// deltas (two's complement) of the three channels.
inline etc_block differential_block(int r, int dr, int g, int dg, int b, int db)
{
    etc_block block;
    block.set(33, 1, 1)
        .set(59, 5, static_cast<std::uint64_t>(r))
        .set(56, 3, static_cast<std::uint64_t>(dr & 7))
        .set(51, 5, static_cast<std::uint64_t>(g))
        .set(48, 3, static_cast<std::uint64_t>(dg & 7))
        .set(43, 5, static_cast<std::uint64_t>(b))
        .set(40, 3, static_cast<std::uint64_t>(db & 7));
    return block;
}

} // namespace rak_test
