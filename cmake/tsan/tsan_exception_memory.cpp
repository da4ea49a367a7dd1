// Linked into every program of a ThreadSanitizer build (the tsan preset).
//
// An exception lives as long as the last std::exception_ptr to it (a task's
// error read on one thread and dropped on another): the C++ runtime counts
// the pointers with atomics inside the library, which is not instrumented, so
// ThreadSanitizer does not see that the count orders every use of the
// exception before the last owner frees it, and reports the free as racing
// the other thread's read. This program's definition of the runtime's
// function that frees an exception's memory comes first for every caller (the
// runtime's own pointers included) and calls the runtime's with the
// sanitizer's checks off: only that free goes unchecked. The error type's
// destructor, which the runtime runs before it, is checked like any code of
// ours.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();

void __cxa_free_exception(void* object) noexcept
{
    using free_exception = void (*)(void*) noexcept;
    static const auto runtime_free = reinterpret_cast<free_exception>(dlsym(RTLD_NEXT, "__cxa_free_exception"));
    if (runtime_free == nullptr) {
        std::fputs("The C++ runtime's __cxa_free_exception cannot be found\n", stderr);
        std::abort();
    }
    __tsan_ignore_thread_begin();
    runtime_free(object);
    __tsan_ignore_thread_end();
}
}
