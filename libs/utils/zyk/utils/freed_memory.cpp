#include <zyk/utils/freed_memory.hpp>

// Any header of the C library defines __GLIBC__ when it is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zyk {

void return_freed_memory() noexcept
{
#if defined(__GLIBC__)
    // 0: keep no free memory at the top of the main arena either.
    (void)malloc_trim(0);
#endif
}

} // namespace zyk
