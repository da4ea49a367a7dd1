// Freed memory is handed back through the C library's allocator.

#include <zyk/testing/allocator_trims.hpp>

#include <zyk/utils/freed_memory.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(freed_memory, the_allocator_is_asked_to_give_its_free_memory_back)
{
#if defined(__GLIBC__)
    const int before = zyk::testing::allocator_trims();
    zyk::return_freed_memory();
    EXPECT_EQ(zyk::testing::allocator_trims(), before + 1);
#else
    GTEST_SKIP() << "only glibc's allocator is asked";
#endif
}

} // namespace
