#include <zyk/utils/internal/zlib/zlib_compressor.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using zyk::zlib_compressor;

bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    bytes b(size);
    for (auto& v : b) {
        v = static_cast<std::uint8_t>(generator());
    }
    return b;
}

// Text-like data that compresses a few times over.
bytes wordy_bytes(std::size_t size)
{
    static const char* words[] = {"frame ", "face ", "mask ", "tracking ", "event ", "texture ", "0.25 ", "1 "};
    std::mt19937 generator(7);
    bytes b;
    while (b.size() < size) {
        const char* w = words[generator() % 8];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    b.resize(size);
    return b;
}

bytes inflate(const bytes& compressed, std::size_t original_size)
{
    bytes out(original_size);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    out.resize(size);
    return out;
}

bytes zlib_reference(const bytes& in, int level)
{
    bytes out(compressBound(static_cast<uLong>(in.size())));
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level), Z_OK);
    out.resize(size);
    return out;
}

TEST(zlib_compressor, an_empty_block_is_refused_and_nothing_is_written)
{
    zlib_compressor compressor(-1);
    const std::uint8_t one = 1;
    bytes vector_out{9, 9};
    EXPECT_FALSE(compressor.compress(nullptr, 10, vector_out));
    EXPECT_FALSE(compressor.compress(&one, 0, vector_out));
    EXPECT_EQ(vector_out, (bytes{9, 9}));

    bytes buffer(16, 9);
    std::size_t size = buffer.size();
    EXPECT_FALSE(compressor.compress(&one, 0, buffer.data(), size));
    EXPECT_FALSE(compressor.compress(nullptr, 1, buffer.data(), size));
    EXPECT_FALSE(compressor.compress(&one, 1, nullptr, size));
    std::size_t no_room = 0;
    EXPECT_FALSE(compressor.compress(&one, 1, buffer.data(), no_room));
    EXPECT_EQ(size, buffer.size());
    EXPECT_EQ(buffer, bytes(16, 9));
}

TEST(zlib_compressor, caller_buffer)
{
    zlib_compressor compressor(-1);
    // An incompressible block does not fit into a buffer of its own size:
    // zlib adds its header and check.
    const auto noise = random_bytes(4096, 1);
    bytes buffer(noise.size());
    std::size_t size = buffer.size();
    EXPECT_FALSE(compressor.compress(noise.data(), noise.size(), buffer.data(), size));
    EXPECT_EQ(size, buffer.size()); // every byte of the room was produced

    // A compressible one does, and the same compressor goes on working.
    const auto text = wordy_bytes(4096);
    size = buffer.size();
    ASSERT_TRUE(compressor.compress(text.data(), text.size(), buffer.data(), size));
    buffer.resize(size);
    EXPECT_EQ(inflate(buffer, text.size()), text);
}

TEST(zlib_compressor, blocks_decompress_on_their_own)
{
    zlib_compressor compressor(-1);
    const auto first = wordy_bytes(10000);
    const auto second = random_bytes(3000, 2);
    bytes a;
    bytes b;
    ASSERT_TRUE(compressor.compress(first.data(), first.size(), a));
    ASSERT_TRUE(compressor.compress(second.data(), second.size(), b));
    EXPECT_EQ(inflate(a, first.size()), first);
    EXPECT_EQ(inflate(b, second.size()), second);
    // zlib's default level is level 6.
    EXPECT_EQ(a, zlib_reference(first, 6));
}

TEST(zlib_compressor, vector_growth)
{
    zlib_compressor compressor(-1);

    // 100,000 zero bytes fit the first 16 KiB; the vector ends at the exact length.
    const bytes zeros(100000, 0);
    bytes out;
    ASSERT_TRUE(compressor.compress(zeros.data(), zeros.size(), out));
    EXPECT_EQ(out, zlib_reference(zeros, 6));
    EXPECT_EQ(inflate(out, zeros.size()), zeros);

    // Between 16 and 32 KiB compressed: the room doubles once.
    const auto noise = random_bytes(20000, 3);
    bytes grown;
    ASSERT_TRUE(compressor.compress(noise.data(), noise.size(), grown));
    EXPECT_GT(grown.size(), 16384u);
    EXPECT_EQ(grown.capacity(), 32768u); // 16 KiB, then twice that; never more
    EXPECT_EQ(grown, zlib_reference(noise, 6));

    // A vector with some capacity starts from it and doubles as needed.
    bytes small;
    small.reserve(64);
    ASSERT_TRUE(compressor.compress(noise.data(), noise.size(), small));
    EXPECT_EQ(small, grown);
}

TEST(zlib_compressor, large_round_trip)
{
    zlib_compressor compressor(-1);
    auto block = wordy_bytes(3 << 20);
    const auto noise = random_bytes(1 << 20, 4);
    block.insert(block.end(), noise.begin(), noise.end());
    bytes out;
    ASSERT_TRUE(compressor.compress(block.data(), block.size(), out));
    EXPECT_LT(out.size(), block.size());
    EXPECT_EQ(inflate(out, block.size()), block);
}

TEST(zlib_compressor, levels)
{
    EXPECT_LOCATED_THROW(zlib_compressor(10), std::runtime_error,
        "libs/utils/zyk/utils/internal/zlib/zlib_compressor", "ERROR: could not initialize zlib stream.");
    EXPECT_THROW(zlib_compressor(-2), std::runtime_error);

    const auto text = wordy_bytes(5000);
    for (int level : {0, 1, 9}) {
        zlib_compressor compressor(level);
        bytes out;
        ASSERT_TRUE(compressor.compress(text.data(), text.size(), out)) << level;
        EXPECT_EQ(out, zlib_reference(text, level)) << level;
    }
}

TEST(zlib_compressor, blocks_beyond_zlib_counts_are_refused)
{
    // zlib counts in 32 bits: such a block would be cut short and still
    // reported as compressed. Nothing is read before the refusal.
    zlib_compressor compressor(-1);
    const std::uint8_t one = 1;
    const std::size_t huge = std::size_t(1) << 32;
    bytes out;
    EXPECT_FALSE(compressor.compress(&one, huge, out));
    bytes buffer(16);
    std::size_t size = buffer.size();
    EXPECT_FALSE(compressor.compress(&one, huge, buffer.data(), size));
}

} // namespace
