#pragma once

// Whether the process asked the C library's allocator to give its free
// memory back. A test program that reads the count below carries the test
// kit's own malloc_trim, which counts each call and hands it on to the C
// library's: the engine's calls (zyk::return_freed_memory) land there, under
// any allocator the program runs with (the sanitizers' too).

namespace zyk::testing {

// The calls of malloc_trim so far.
[[nodiscard]] int allocator_trims() noexcept;

} // namespace zyk::testing
