#include <zyk/utils/load_budget.hpp>

#include <zyk/utils/error.hpp>

#include <new>

namespace zyk {

namespace {

thread_local load_budget* t_budget = nullptr;

constexpr std::size_t megabyte = std::size_t{1} << 20;

} // namespace

load_budget::load_budget(allowance allow, std::string bound)
    : m_allow(std::move(allow))
    , m_bound(std::move(bound))
    , m_outer(t_budget)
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

void load_budget::check(std::size_t bytes, const std::string& what)
{
    load_budget* const budget = t_budget;
    if (budget == nullptr || !budget->m_allow) {
        return;
    }
    try {
        budget->m_allow(bytes);
    } catch (const std::bad_alloc&) {
        const std::string refusal = ZYK_TEXT(
            what << " would take " << (bytes + megabyte - 1) / megabyte << " MB, past " << budget->m_bound);
        throw load_refused(ZYK_LOCATED(refusal), refusal);
    }
}

} // namespace zyk
