#pragma once

// Proving that a walk of a deep tree or chain keeps no stack frame per level:
// the walk runs on a thread with a small stack, over a chain deep enough that
// any recursion would overflow that stack, whatever the size of its frames.
// Every call of a recursive walk pushes at least a return address and the
// saved frame pointer (the sanitizer builds keep frame pointers): 16 bytes. A
// chain of `overflowing_depth` levels therefore takes more than
// `small_stack_bytes` if walked one call per level, and the process dies of
// the overflow (the sanitizers report it), which fails the test.

#include <cstddef>
#include <functional>

namespace zyk::testing {

inline constexpr std::size_t small_stack_bytes = std::size_t{256} * 1024;

// small_stack_bytes / 16 levels, and a quarter more.
inline constexpr std::size_t overflowing_depth = 20'000;
static_assert(overflowing_depth * 16 > small_stack_bytes);

// Runs `work` on a new thread whose stack holds `stack_bytes`, waits for it
// to end and rethrows what it threw. GoogleTest's EXPECT_ and ASSERT_ work
// inside (an ASSERT_ ends `work`).
void on_small_stack(const std::function<void()>& work, std::size_t stack_bytes = small_stack_bytes);

} // namespace zyk::testing
