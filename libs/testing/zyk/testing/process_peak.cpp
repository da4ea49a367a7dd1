#include <zyk/testing/process_peak.hpp>

#include <fstream>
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

} // namespace zyk::testing
