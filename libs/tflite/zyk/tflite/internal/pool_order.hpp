#pragma once

// pthreadpool hands work to its threads and back through atomics and futexes
// inside the library, where ThreadSanitizer cannot see: what the caller wrote
// before a parallel loop and what the loop wrote, read by the caller after
// it, would look like races with the pool's threads. In a build with
// ThreadSanitizer these tell it of the hand-over (elsewhere they do nothing);
// the items of one loop stay unordered among themselves, so a race between
// two rows of a loop is still reported.

#include <pthreadpool.h>

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#define ZYK_TFLITE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZYK_TFLITE_TSAN 1
#endif
#endif

#ifdef ZYK_TFLITE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zyk::tflite {

// Runs body(i) for i in [0, count), spread over `pool` when there is one.
// Each item comes after what the caller did before, and the caller's return
// after every item.
template<typename F>
void parallel_for(pthreadpool_t pool, std::size_t count, F& body)
{
    if (pool == nullptr || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
#ifdef ZYK_TFLITE_TSAN
    struct ordered {
        F& body;
        char before = 0;
        char after = 0;
    } loop{body};
    __tsan_release(&loop.before);
    pthreadpool_parallelize_1d(
        pool,
        [](void* context, std::size_t i) {
            auto& l = *static_cast<ordered*>(context);
            __tsan_acquire(&l.before);
            l.body(i);
            __tsan_release(&l.after);
        },
        &loop, count, 0);
    __tsan_acquire(&loop.after);
#else
    pthreadpool_parallelize_1d(
        pool, [](void* context, std::size_t i) { (*static_cast<F*>(context))(i); }, &body, count, 0);
#endif
}

// For loops that a library runs on `pool` itself (XNNPACK), whose items
// cannot say it: every thread of the pool comes after what the caller did
// before this call, and the caller's return after what every thread did
// before it. Called before and after such work. Does nothing without
// ThreadSanitizer.
void order_pool_threads(pthreadpool_t pool);

} // namespace zyk::tflite
