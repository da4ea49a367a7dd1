#pragma once

// The clock of the script time limits (zyk::js::set_limit_clock) set to a
// test's own while the object lives: the steady clock again after it.

#include <zyk/js_engine/internal/test_hooks.hpp>

namespace zyk::testing {

class scoped_limit_clock {
public:
    explicit scoped_limit_clock(js::limit_clock clock) { js::set_limit_clock(clock); }
    ~scoped_limit_clock() { js::set_limit_clock(nullptr); }
    scoped_limit_clock(const scoped_limit_clock&) = delete;
    scoped_limit_clock& operator=(const scoped_limit_clock&) = delete;
};

} // namespace zyk::testing
