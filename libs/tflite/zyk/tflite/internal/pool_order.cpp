#include <zyk/tflite/internal/pool_order.hpp>

#ifdef ZYK_TFLITE_TSAN
#include <atomic>
#include <thread>
#endif

namespace zyk::tflite {

#ifdef ZYK_TFLITE_TSAN

namespace {

// One item per thread of the pool: each waits until all have come (relaxed
// atomics, which order nothing), so that every thread runs one.
struct meeting {
    std::size_t threads = 0;
    std::atomic<std::size_t> arrived{0};
    char before = 0;
    char after = 0;
};

void meet(void* context, std::size_t)
{
    auto& m = *static_cast<meeting*>(context);
    __tsan_acquire(&m.before);
    m.arrived.fetch_add(1, std::memory_order_relaxed);
    while (m.arrived.load(std::memory_order_relaxed) < m.threads) {
        std::this_thread::yield();
    }
    __tsan_release(&m.after);
}

} // namespace

void order_pool_threads(pthreadpool_t pool)
{
    if (pool == nullptr) {
        return;
    }
    meeting m;
    m.threads = pthreadpool_get_threads_count(pool);
    __tsan_release(&m.before);
    pthreadpool_parallelize_1d(pool, meet, &m, m.threads, 0);
    __tsan_acquire(&m.after);
}

#else

void order_pool_threads(pthreadpool_t /*pool*/) {}

#endif

} // namespace zyk::tflite
