#pragma once

#include <cstddef>

namespace zyk::testing {

// What ThreadSanitizer adds to a process's resident memory for `written`
// bytes that the process wrote: four bytes of shadow memory for each (0
// under the other sanitizers, which map theirs up front).
constexpr std::size_t thread_sanitizer_shadow(std::size_t written) noexcept
{
#if defined(__SANITIZE_THREAD__)
    return 4 * written;
#else
    return written * 0;
#endif
}

// What AddressSanitizer adds to a process's resident memory for `written`
// bytes of large blocks that the process wrote: a byte of shadow memory for
// each eight, which poisoning them touches (0 under the other sanitizers).
constexpr std::size_t address_sanitizer_shadow(std::size_t written) noexcept
{
#if defined(__SANITIZE_ADDRESS__)
    return written / 8;
#else
    return written * 0;
#endif
}

} // namespace zyk::testing
