// What ThreadSanitizer must report, and what it must not, with the options
// and suppressions scripts/test.sh gives it (tsan_suppressions_tests.sh):
//
//   zyk_tsan_suppressions_probe <case>
//
// Reported:
// - pthreadpool, opencv: a race in a loop body of ours that a thread pool
//   runs: pthreadpool (which runs the network operators' rows) or OpenCV's
//   parallel loop over TBB (which runs the smoothing);
// - {program,library}-{memcpy,free,mutexes,exception}: the races of
//   tsan_suppressions_probe_races.hpp, in this program's code and in a shared
//   library of ours.
// Not reported:
// - opencv-own-work: OpenCV's image functions on TBB's workers, which hand
//   their buffers and tasks between threads inside the libraries (TBB frees
//   on a worker what the caller's thread compared);
// - {program,library}-exception-handed-over: an error of ours read on one
//   thread and freed by its last owner on another.
//
// In the pool cases two rows of one loop write a value that nothing orders. They meet first
// (through relaxed atomics, which order nothing) so that they surely run at
// once, on two threads; a row that waits in vain for the other (a pool that
// ran the loop on one thread) gives up after a while, and no race is seen.
// The value has its memory to itself: ThreadSanitizer's shadow of memory it
// shared with the atomics the rows spin on would now and then forget a write.

#include "tsan_suppressions_probe_races.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pthreadpool.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string_view>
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

void racing_rows_on_pthreadpool()
{
    pthreadpool_t pool = pthreadpool_create(2);
    pthreadpool_parallelize_1d(
        pool, [](void*, std::size_t) { racing_row_body(); }, nullptr, 2, 0);
    pthreadpool_destroy(pool);
}

void racing_rows_on_opencv()
{
    cv::setNumThreads(2);
    cv::parallel_for_(
        cv::Range(0, 2),
        [](const cv::Range& rows) {
            for (int row = rows.start; row < rows.end; ++row) {
                racing_row_body();
            }
        },
        2);
}

// Blurs, shrinks and converts a picture on TBB's workers, with the pool made
// anew for each round (a new number of threads): a new pool's workers free
// memory that the caller's thread compared.
void opencv_own_work()
{
    const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(10, 120, 230));
    cv::Mat blurred;
    cv::Mat small;
    cv::Mat grey;
    for (int round = 0; round < 12; ++round) {
        cv::setNumThreads(2 + round % 3);
        cv::GaussianBlur(picture, blurred, cv::Size(5, 5), 1.5);
        cv::resize(blurred, small, cv::Size(320, 240));
        cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    }
}

struct probe_case {
    std::string_view name;
    void (*run)();
};

const probe_case named_cases[] = {
    {"pthreadpool", racing_rows_on_pthreadpool},
    {"opencv", racing_rows_on_opencv},
    {"program-memcpy", in_program::memcpy_racing_a_read},
    {"program-free", in_program::free_racing_a_read},
    {"program-mutexes", in_program::mutexes_taken_in_both_orders},
    {"program-exception", in_program::exception_destroyed_racing_a_read},
    {"library-memcpy", in_library::memcpy_racing_a_read},
    {"library-free", in_library::free_racing_a_read},
    {"library-mutexes", in_library::mutexes_taken_in_both_orders},
    {"library-exception", in_library::exception_destroyed_racing_a_read},
    {"opencv-own-work", opencv_own_work},
    {"program-exception-handed-over", in_program::exception_read_then_dropped_elsewhere},
    {"library-exception-handed-over", in_library::exception_read_then_dropped_elsewhere},
};

} // namespace

int main(int argc, char** argv)
{
    for (const auto& probe : named_cases) {
        if (argc == 2 && probe.name == argv[1]) {
            probe.run();
            return 0;
        }
    }
    std::fprintf(stderr, "usage: %s <case> (see tsan_suppressions_probe.cpp)\n", argv[0]);
    return 2;
}
