#pragma once

// The clock of the script time limits (zyk::js::set_limit_clock), and the
// work clock of script threads (zyk::js::set_work_clock) when one is given,
// set to a test's own while the object lives: the real clocks again after
// it.

#include <zyk/js_engine/internal/test_hooks.hpp>

namespace zyk::testing {

class scoped_limit_clock {
public:
    explicit scoped_limit_clock(js::limit_clock clock, js::work_clock work = nullptr)
    {
        js::set_limit_clock(clock);
        js::set_work_clock(work);
    }
    ~scoped_limit_clock()
    {
        js::set_limit_clock(nullptr);
        js::set_work_clock(nullptr);
    }
    scoped_limit_clock(const scoped_limit_clock&) = delete;
    scoped_limit_clock& operator=(const scoped_limit_clock&) = delete;
};

} // namespace zyk::testing
