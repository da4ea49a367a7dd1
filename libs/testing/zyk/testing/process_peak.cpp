/*
 * Reads a process's memory peak and processor time from Linux's /proc, opening the file afresh on
 * each call; a file that cannot be opened gives no text and so a result of zero.
 */
#include <zyk/testing/process_peak.hpp>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zyk::testing {

long resident_peak_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

std::chrono::milliseconds processor_time(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "<pid> (<name>) <state> ...": the name may hold spaces and
    // parentheses; utime and stime are the 14th and 15th fields.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return std::chrono::milliseconds{0};
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    long long ticks = 0;
    // The text after the name starts at field 3, the state, so counting starts there.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stoll(field);
        }
    }
    // Multiplying first keeps fractions of a second: 7 ticks at 100 a second give 70 ms, not 0.
    return std::chrono::milliseconds{ticks * 1000 / ::sysconf(_SC_CLK_TCK)};
}

} // namespace zyk::testing
