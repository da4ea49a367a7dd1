// How much the skinned-mesh reader asks of the heap for files whose text
// lengths claim more bytes than the file holds. This program counts every
// request through its own operator new, so it runs apart from the other
// scene tests.

#include <zyk/scene/internal/io/ksm2_mesh.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// While set, requests are recorded and those above the limit are refused.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_request{0};
constexpr std::size_t request_limit = 1 << 20;

} // namespace

void* operator new(std::size_t n)
{
    if (watching.load()) {
        auto seen = largest_request.load();
        while (n > seen && !largest_request.compare_exchange_weak(seen, n)) {
        }
        if (n > request_limit) {
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

// Kept out of line, like the library's own: inlined, GCC at -O2 sees free()
// on a pointer from operator new and reports a mismatch that is none, since
// this operator new takes its memory from malloc().
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}

__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

class ksm2_bytes {
public:
    ksm2_bytes& u32(std::uint32_t v) { return put(&v, 4); }
    ksm2_bytes& u64(std::uint64_t v) { return put(&v, 8); }
    ksm2_bytes& zeros(std::size_t n)
    {
        m_bytes.insert(m_bytes.end(), n, 0);
        return *this;
    }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    ksm2_bytes& put(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }

    std::vector<std::uint8_t> m_bytes;
};

// Header: vertices, indices, draw ranges, bones, sub-geometry names, animations.
ksm2_bytes header(std::uint32_t bones, std::uint32_t names, std::uint32_t animations)
{
    ksm2_bytes b;
    b.u32(0).u32(0).u32(0).u32(bones).u32(names).u32(animations);
    return b;
}

TEST(ksm2_reader, text_lengths_past_the_end_are_refused_before_the_text_is_made)
{
    constexpr std::uint32_t huge = 0xFFFFFFF0u;
    struct file {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const file files[] = {
        {"sub-geometry name", header(0, 1, 0).u32(huge).zeros(3).bytes()},
        {"animation name", header(0, 0, 1).u32(huge).zeros(20).bytes()},
        {"bone name", header(1, 0, 0).zeros(1 + 64).u32(huge).zeros(4).bytes()},
    };
    for (const auto& f : files) {
        std::string message;
        largest_request = 0;
        watching = true;
        try {
            (void)zyk::read_ksm2_file(f.bytes.data(), f.bytes.size(), "huge.ksm2");
        } catch (const std::runtime_error& e) {
            message = e.what();
        } catch (const std::bad_alloc&) {
            message = "bad_alloc";
        }
        watching = false;
        EXPECT_EQ(message, "Bad skinned mesh file: huge.ksm2") << f.what;
        EXPECT_LT(largest_request.load(), 4096u) << f.what;
    }
}

// An animation's matrix count is frames times bones; counts whose 32-bit
// product wraps to something the file can hold are still refused.
TEST(ksm2_reader, matrix_counts_that_wrap_in_32_bits_are_refused)
{
    struct file {
        std::uint32_t bones;
        std::uint32_t frames;
        std::size_t matrices_present;
    };
    const file files[] = {
        {0x10000u, 0x10000u, 0},     // 2^32 wraps to 0
        {3u, 0x55555556u, 2},        // 2^32 + 2 wraps to 2
    };
    for (const auto& f : files) {
        auto b = header(f.bones, 0, 1);
        b.u32(1).zeros(1).u64(1000).u64(33).u32(f.frames).zeros(f.matrices_present * sizeof(zyk::bone_matrix));
        std::string message = "<read without error>";
        try {
            (void)zyk::read_ksm2_file(b.bytes().data(), b.bytes().size(), "wrap.ksm2");
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "Bad skinned mesh file: wrap.ksm2") << f.bones << " bones, " << f.frames << " frames";
    }
}

} // namespace
