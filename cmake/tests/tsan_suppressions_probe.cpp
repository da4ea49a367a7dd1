// A race in a loop body of ours that a thread pool runs: pthreadpool (which
// runs the network operators' rows) or OpenCV's parallel loop over TBB
// (which runs the smoothing). ThreadSanitizer must report it with the
// suppressions of scripts/tsan_suppressions.txt, which leave alone what
// races inside the pools but not what runs on their threads
// (tsan_suppressions_tests.sh).
//
//   zyk_tsan_suppressions_probe pthreadpool|opencv
//
// Two rows of one loop write a value that nothing orders. They meet first
// (through relaxed atomics, which order nothing) so that they surely run at
// once, on two threads; a row that waits in vain for the other (a pool that
// ran the loop on one thread) gives up after a while, and no race is seen.
// The value has its memory to itself: ThreadSanitizer's shadow of memory it
// shared with the atomics the rows spin on would now and then forget a write.

#include <opencv2/core.hpp>
#include <pthreadpool.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

struct alignas(64) {
    int value = 0;
} written_by_both_rows;
std::atomic<int> rows_arrived{0};

void racing_row_body()
{
    rows_arrived.fetch_add(1, std::memory_order_relaxed);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rows_arrived.load(std::memory_order_relaxed) < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    written_by_both_rows.value += 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "pthreadpool") == 0) {
        pthreadpool_t pool = pthreadpool_create(2);
        pthreadpool_parallelize_1d(
            pool, [](void*, std::size_t) { racing_row_body(); }, nullptr, 2, 0);
        pthreadpool_destroy(pool);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "opencv") == 0) {
        cv::setNumThreads(2);
        cv::parallel_for_(
            cv::Range(0, 2),
            [](const cv::Range& rows) {
                for (int row = rows.start; row < rows.end; ++row) {
                    racing_row_body();
                }
            },
            2);
        return 0;
    }
    std::fprintf(stderr, "usage: %s pthreadpool|opencv\n", argv[0]);
    return 2;
}
