#include <zyk/testing/allocator_trims.hpp>

#include <atomic>
#include <cstddef>

#include <dlfcn.h>

namespace {

std::atomic<int> trims{0};

} // namespace

// Defined by the program, it comes before the C library's for every
// library the program loads.
extern "C" int malloc_trim(std::size_t pad) noexcept
{
    trims.fetch_add(1);
    using trim_function = int (*)(std::size_t);
    static const auto next = reinterpret_cast<trim_function>(::dlsym(RTLD_NEXT, "malloc_trim"));
    return next != nullptr ? next(pad) : 0;
}

namespace zyk::testing {

int allocator_trims() noexcept
{
    return trims.load();
}

} // namespace zyk::testing
