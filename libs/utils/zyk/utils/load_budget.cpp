#include <zyk/utils/load_budget.hpp>

#include <zyk/utils/error.hpp>

#include <new>

namespace zyk {

namespace {

thread_local load_budget* t_budget = nullptr;

constexpr std::size_t megabyte = std::size_t{1} << 20;

std::size_t megabytes(std::size_t bytes)
{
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

load_budget::load_budget(std::shared_ptr<load_account> account) : m_account(std::move(account)), m_outer(t_budget)
{
    t_budget = this;
}

load_budget::~load_budget()
{
    t_budget = m_outer;
}

bool load_budget::active() noexcept
{
    return t_budget != nullptr;
}

bool load_budget::stopped() noexcept
{
    for (const load_budget* budget = t_budget; budget != nullptr; budget = budget->m_outer) {
        if (budget->m_account && budget->m_account->stopped()) {
            return true;
        }
    }
    return false;
}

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

void load_budget::check_file(std::size_t bytes, const std::string& what)
{
    check(bytes, what);
    load_budget* const budget = t_budget;
    if (budget == nullptr || !budget->m_account || budget->m_account->m_file_bound == 0) {
        return;
    }
    load_account& account = *budget->m_account;
    // Counted as the read is let through: reads on two threads never pass
    // the bound together.
    std::size_t read = account.m_files_read.load();
    for (;;) {
        const std::size_t after = saturated_sum(read, bytes);
        if (after > account.m_file_bound) {
            const std::string refusal = ZYK_TEXT(what << " would bring the files read for the effect's assets to "
                                                      << megabytes(after) << " MB, past the "
                                                      << megabytes(account.m_file_bound) << " MB they may take together");
            throw load_refused(ZYK_LOCATED(refusal), refusal);
        }
        if (account.m_files_read.compare_exchange_weak(read, after)) {
            return;
        }
    }
}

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
