/*
 * Swaps the limit and the signal handler in the constructor and puts both back in the destructor.
 */
#include <zyk/testing/file_size_limit.hpp>

#include <csignal>

namespace zyk::testing {

file_size_limit::file_size_limit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_saved;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
}

file_size_limit::~file_size_limit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    // Last, so that no write over the lowered limit meets the old handler.
    std::signal(SIGXFSZ, m_saved_handler);
}

} // namespace zyk::testing
