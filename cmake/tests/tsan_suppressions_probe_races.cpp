// Races in code of ours, built twice: into the probe program itself
// (namespace in_program) and into an instrumented shared library of its own
// (namespace in_library), as the project's libraries are. Each function
// makes two threads of ours do what nothing orders; ThreadSanitizer must
// report every one of them with the suite's options
// (tsan_suppressions_tests.sh).
//
// The second access waits until the first is done, told through a relaxed
// atomic flag, which orders nothing: to ThreadSanitizer the two are
// concurrent, and the later one finds the earlier in its shadow memory for
// certain (two accesses at the very same moment can miss each other). The
// raced memory has a cache line to itself, away from the flag.

#include "tsan_suppressions_probe_races.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ZYK_PROBE_PLACE {

namespace {

struct alignas(64) shared_memory {
    char bytes[64] = {};
};

shared_memory raced;
shared_memory source;
alignas(64) int destructions = 0;

// Runs `first` on a thread of its own, then `second` on this one.
template<typename First, typename Second>
void one_then_other(First first, Second second)
{
    std::atomic<bool> first_done{false};
    std::thread other([&] {
        first();
        first_done.store(true, std::memory_order_relaxed);
    });
    while (!first_done.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    second();
    other.join();
}

// Keeps a read from being optimised away.
void use(int value)
{
    static std::atomic<int> sink{0};
    sink.store(value, std::memory_order_relaxed);
}

// A size the compiler cannot see, so that the copy is a call of memcpy
// rather than stores of its own.
std::size_t opaque_size(std::size_t size)
{
    volatile std::size_t hidden = size;
    return hidden;
}

void copy_into_raced_memory()
{
    std::memcpy(raced.bytes, source.bytes, opaque_size(sizeof raced.bytes));
}

void read_raced_memory()
{
    use(raced.bytes[0]);
}

char* block = nullptr;

void read_block()
{
    use(block[0]);
}

// After the read: a free before it would be reported as a use after free.
void free_block()
{
    std::free(block);
}

std::mutex first_mutex;
std::mutex second_mutex;

void lock_first_then_second()
{
    std::lock_guard first(first_mutex);
    std::lock_guard second(second_mutex);
}

void lock_second_then_first()
{
    std::lock_guard second(second_mutex);
    std::lock_guard first(first_mutex);
}

// One of our error types, whose destructor counts itself unguarded.
class probe_error : public std::runtime_error {
public:
    probe_error()
        : std::runtime_error("probe error")
    {
    }
    probe_error(const probe_error&) = default;
    ~probe_error() override { destructions += 1; }
};

// An error of ours with nothing of its own.
class quiet_error : public std::runtime_error {
public:
    quiet_error()
        : std::runtime_error("quiet error")
    {
    }
};

template<typename Error>
std::exception_ptr thrown()
{
    try {
        throw Error();
    } catch (...) {
        return std::current_exception();
    }
}

void read_destructions()
{
    use(destructions);
}

} // namespace

void memcpy_racing_a_read()
{
    one_then_other(read_raced_memory, copy_into_raced_memory);
}

void free_racing_a_read()
{
    block = static_cast<char*>(std::malloc(64));
    std::memset(block, 1, 64);
    one_then_other(read_block, free_block);
}

void mutexes_taken_in_both_orders()
{
    std::thread(lock_first_then_second).join();
    std::thread(lock_second_then_first).join();
}

void exception_destroyed_racing_a_read()
{
    std::exception_ptr last = thrown<probe_error>();
    // Dropping the last pointer to the error destroys it.
    one_then_other(read_destructions, [&] { last = nullptr; });
}

void exception_read_then_dropped_elsewhere()
{
    std::exception_ptr error = thrown<quiet_error>();
    one_then_other(
        [copy = error]() mutable {
            try {
                std::rethrow_exception(copy);
            } catch (const std::exception& caught) {
                use(caught.what()[0]);
            }
            copy = nullptr;
        },
        [&] { error = nullptr; });
}

} // namespace ZYK_PROBE_PLACE
