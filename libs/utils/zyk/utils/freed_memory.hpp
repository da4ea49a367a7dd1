#pragma once

// Giving freed memory back to the system. The C library's allocator keeps
// what the program frees in its arenas (one per thread that allocated, up
// to eight per core) for later allocations; after a large release (an
// effect unloaded with its scene, textures and script) that memory stays
// with the process unless it is handed back.

namespace zyk {

// Hands the free pages of every arena of the allocator back to the system
// (glibc's malloc_trim); does nothing with another allocator. It walks the
// free memory of the whole heap (a few milliseconds): for after a large
// release, not for every frame.
void return_freed_memory() noexcept;

} // namespace zyk
