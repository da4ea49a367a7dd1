/*
 * Checks the sizes of loads against a memory allowance and a bound on file bytes, and tells reads
 * when to stop. A thread's budgets form a chain of scoped objects, innermost first; a second chain
 * holds the stops carried from other threads. Checks, held bytes and kept results use the
 * innermost budget's account alone, while a stop is looked for along both chains. Accounts are
 * shared between threads, so their counters are atomic and their map has a mutex; the chains are
 * thread-local.
 */
#include <zyk/utils/load_budget.hpp>

#include <zyk/utils/error.hpp>

#include <new>

namespace zyk {

namespace {

thread_local load_budget* t_budget = nullptr;
thread_local const load_budget::carried* t_carried = nullptr;

constexpr std::size_t megabyte = std::size_t{1} << 20;

std::size_t megabytes(std::size_t bytes)
{
    // Rounded up, so 1048577 bytes read as 2 MB; dividing first avoids the overflow that adding
    // megabyte - 1 to a huge size could cause.
    return bytes / megabyte + (bytes % megabyte != 0 ? 1 : 0);
}

// a + b, at most the largest size.
std::size_t saturated_sum(std::size_t a, std::size_t b)
{
    return a > static_cast<std::size_t>(-1) - b ? static_cast<std::size_t>(-1) : a + b;
}

} // namespace

load_account::load_account(allowance allow, std::string bound, std::size_t file_bound)
    : m_allow(std::move(allow))
    , m_bound(std::move(bound))
    , m_file_bound(file_bound)
{
}

load_budget::load_budget(allowance allow, std::string bound)
    : load_budget(std::make_shared<load_account>(std::move(allow), std::move(bound)))
{
}

load_budget::load_budget(std::shared_ptr<load_account> account)
    : m_account(std::move(account))
    , m_stops_at(m_account ? m_account->stops_under_way() : 0)
    , m_outer(t_budget)
{
    t_budget = this;
}

load_budget::~load_budget()
{
    // Budgets have to end in the reverse order of their making, on the thread that made them, or
    // the head would point to the wrong one.
    t_budget = m_outer;
}

bool load_budget::active() noexcept
{
    return t_budget != nullptr;
}

bool load_budget::stopped() noexcept
{
    for (const load_budget* budget = t_budget; budget != nullptr; budget = budget->m_outer) {
        // A budget installed at count 4 reports a stop once the count is 5; one installed after
        // that stores 5 and goes on.
        if (budget->m_account
            && (budget->m_account->stopped() || budget->m_account->stops_under_way() != budget->m_stops_at)) {
            return true;
        }
    }
    for (const carried* stops = t_carried; stops != nullptr; stops = stops->m_outer) {
        if (stops->stopped()) {
            return true;
        }
    }
    return false;
}

// The result shares ownership of the accounts, so they outlive the budgets here. Carried accounts
// are copied too, which passes stops on through a chain of threads.
load_budget::read_stops load_budget::stops()
{
    read_stops stops;
    for (const load_budget* budget = t_budget; budget != nullptr; budget = budget->m_outer) {
        if (budget->m_account) {
            stops.m_accounts.push_back(budget->m_account);
        }
    }
    for (const carried* outer = t_carried; outer != nullptr; outer = outer->m_outer) {
        stops.m_accounts.insert(
            stops.m_accounts.end(), outer->m_stops->m_accounts.begin(), outer->m_stops->m_accounts.end());
    }
    return stops;
}

// Only a pointer to `stops` is kept: it has to outlive this object unchanged, as m_stops_at
// matches its accounts by index.
load_budget::carried::carried(const read_stops& stops) : m_stops(&stops), m_outer(t_carried)
{
    m_stops_at.reserve(stops.m_accounts.size());
    for (const auto& account : stops.m_accounts) {
        m_stops_at.push_back(account->stops_under_way());
    }
    // Linked in last: if the vector threw after that, no destructor would run to unlink the
    // object.
    t_carried = this;
}

bool load_budget::carried::stopped() const noexcept
{
    for (std::size_t i = 0; i < m_stops_at.size(); ++i) {
        const load_account& account = *m_stops->m_accounts[i];
        if (account.stopped() || account.stops_under_way() != m_stops_at[i]) {
            return true;
        }
    }
    return false;
}

load_budget::carried::~carried()
{
    t_carried = m_outer;
}

// Asks about the new bytes and those under way as one sum: 3 MB asked while 2 MB are held makes 5
// MB. Asking reserves nothing; only a held object raises the count.
void load_budget::check(std::size_t bytes, const std::string& what)
{
    load_budget* const budget = t_budget;
    if (budget == nullptr || !budget->m_account || !budget->m_account->m_allow) {
        return;
    }
    load_account& account = *budget->m_account;
    const std::size_t in_all = saturated_sum(bytes, account.m_under_way.load());
    try {
        account.m_allow(in_all);
    } catch (const std::bad_alloc&) {
        const std::string refusal = ZYK_TEXT(what << " would take " << megabytes(in_all) << " MB, past " << account.m_bound);
        throw load_refused(ZYK_LOCATED(refusal), refusal);
    }
}

// `after` is set on refusal too, for the message: with a bound of 100, 80 counted and 30 asked, it
// is 110 and the counter stays at 80.
bool load_account::count_within(std::atomic<std::size_t>& counter, std::size_t bytes, std::size_t& after)
{
    // Counted as the read is let through: reads on two threads never pass
    // the bound together.
    std::size_t read = counter.load();
    for (;;) {
        after = saturated_sum(read, bytes);
        if (after > m_file_bound) {
            return false;
        }
        // A failed exchange puts the current count into `read`, so the sum and the bound are
        // worked out again.
        if (counter.compare_exchange_weak(read, after)) {
            return true;
        }
    }
}

void load_budget::check_file(std::size_t bytes, const std::string& what)
{
    check(bytes, what);
    load_budget* const budget = t_budget;
    if (budget == nullptr || !budget->m_account || budget->m_account->m_file_bound == 0) {
        return;
    }
    load_account& account = *budget->m_account;
    // Every read counts, a file read again as well: a file met before, under
    // any name, is read again only where nothing holds what was made of it
    // or something else is made of it (read_once.hpp), and no file named
    // many times is read without end.
    std::size_t after = 0;
    if (account.count_within(account.m_files_read, bytes, after)) {
        return;
    }
    const std::string refusal = ZYK_TEXT(what << " would bring the files read for the effect's assets to " << megabytes(after) << " MB, past the "
                                              << megabytes(account.m_file_bound) << " MB they may take together");
    throw load_refused(ZYK_LOCATED(refusal), refusal);
}

std::shared_ptr<const void> load_budget::made(
    std::type_index type, const file_identity& file, const std::string& how)
{
    load_budget* const budget = t_budget;
    if (budget == nullptr || !budget->m_account) {
        return nullptr;
    }
    load_account& account = *budget->m_account;
    const std::lock_guard lock(account.m_made_mutex);
    const auto found = account.m_made.find(load_account::made_key{type, file, how});
    return found != account.m_made.end() ? found->second.lock() : nullptr;
}

// The map holds weak pointers, so keeping an object does not extend its life. Callers go on with
// the returned pointer, which may be another load's object.
std::shared_ptr<const void> load_budget::keep(
    std::type_index type, const file_identity& file, const std::string& how, std::shared_ptr<const void> made)
{
    load_budget* const budget = t_budget;
    if (budget == nullptr || !budget->m_account) {
        return made;
    }
    load_account& account = *budget->m_account;
    const std::lock_guard lock(account.m_made_mutex);
    // What went is forgotten as new things are kept.
    std::erase_if(account.m_made, [](const auto& entry) { return entry.second.expired(); });
    auto& kept = account.m_made[load_account::made_key{type, file, how}];
    // Two loads of one file on two threads: the one kept first is shared.
    if (auto earlier = kept.lock()) {
        return earlier;
    }
    kept = made;
    return made;
}

// The account is remembered, so the bytes leave the one they were added to even if another budget
// is installed by then.
load_budget::held::held(std::size_t bytes)
    : m_account(t_budget != nullptr ? t_budget->m_account : nullptr)
    , m_bytes(bytes)
{
    if (m_account) {
        m_account->m_under_way += m_bytes;
    }
}

load_budget::held::~held()
{
    if (m_account) {
        m_account->m_under_way -= m_bytes;
    }
}

} // namespace zyk
