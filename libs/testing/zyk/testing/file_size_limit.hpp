#pragma once

// A full disk for the test's own process: while the object lives, no file
// the process writes may grow beyond a size, and a write past it fails with
// EFBIG ("File too large") instead of ending the process (SIGXFSZ is
// ignored meanwhile). Output captured into files is limited too.

#include <sys/resource.h>

namespace zyk::testing {

class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes);
    ~file_size_limit();

    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit m_saved{};
    void (*m_saved_handler)(int) = nullptr;
};

} // namespace zyk::testing
