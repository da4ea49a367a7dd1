#include <zyk/utils/clock.hpp>

#include <zyk/utils/error.hpp>

#include <atomic>

namespace zyk {

namespace {

// The installed source; null for the steady clock.
std::atomic<const clock_source*> installed_clock_source{nullptr};

// Puts `replaced` back in place of `source`, which must be the one installed.
void uninstall_clock_source(const clock_source* source, const clock_source* replaced)
{
    const clock_source* expected = source;
    ZYK_ASSERT_MSG(installed_clock_source.compare_exchange_strong(expected, replaced, std::memory_order_acq_rel),
        "Clock sources must be uninstalled in the reverse order of their installation");
}

} // namespace

monotonic_clock::time_point monotonic_clock::now() noexcept
{
    if (const clock_source* source = installed_clock_source.load(std::memory_order_acquire)) {
        return source->now();
    }
    return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

scoped_clock_source::scoped_clock_source(const clock_source& source) noexcept
    : m_source(&source)
    , m_replaced(installed_clock_source.exchange(&source, std::memory_order_acq_rel))
{
}

// Ending out of order would leave installed a source that is about to go:
// the check throws out of the destructor, which ends the process.
scoped_clock_source::~scoped_clock_source()
{
    uninstall_clock_source(m_source, m_replaced);
}

} // namespace zyk
