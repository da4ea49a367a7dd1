#include <zyk/utils/let_go.hpp>

namespace zyk {

namespace {

thread_local const std::atomic<bool>* t_let_go = nullptr;

} // namespace

void set_let_go_flag(const std::atomic<bool>* flag) noexcept
{
    t_let_go = flag;
}

bool thread_may_be_let_go() noexcept
{
    return t_let_go != nullptr;
}

bool thread_let_go() noexcept
{
    // Acquire: the waiter set it before its host went on to take down
    // what this thread would reach.
    const std::atomic<bool>* flag = t_let_go;
    return flag != nullptr && flag->load(std::memory_order_acquire);
}

let_go_error::let_go_error()
    : std::runtime_error("The run was let go: its host went on without it, and it reaches nothing of the host")
{
}

void throw_if_let_go()
{
    if (thread_let_go()) {
        throw let_go_error();
    }
}

} // namespace zyk
