#include <zyk/testing/sanitizer_reports.hpp>

#include <array>
#include <cstddef>

namespace zyk::testing {

namespace {

bool closes_a_report(std::string_view line)
{
    const std::size_t at = line.find("SUMMARY: ");
    if (at == std::string_view::npos)
        return false;
    const std::string_view rest = line.substr(at + 9);
    const std::size_t colon = rest.find(':');
    return colon != std::string_view::npos && rest.substr(0, colon).ends_with("Sanitizer");
}

// The lines that open a report. The ERROR and WARNING lines come after the
// process's "==<pid>==" prefix; UndefinedBehaviorSanitizer's report opens
// with the place, "<file>:<line>:<column>: runtime error: <what>", and every
// sanitizer closes its report with a SUMMARY line (the only line a report
// cut short may have left, or the first one it has).
bool opens_a_report(std::string_view line)
{
    static constexpr std::array<std::string_view, 5> openings{"ERROR: AddressSanitizer:", "ERROR: LeakSanitizer:",
        "ERROR: ThreadSanitizer:", "WARNING: ThreadSanitizer:", ": runtime error: "};
    for (const std::string_view opening : openings) {
        if (line.find(opening) != std::string_view::npos)
            return true;
    }
    return closes_a_report(line);
}

} // namespace

std::string sanitizer_report(std::string_view output)
{
    constexpr int most_lines = 60;
    std::string report;
    int lines = 0;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (lines == 0 && !opens_a_report(line))
            continue;
        report.append(line).push_back('\n');
        if (++lines == most_lines || closes_a_report(line))
            break;
    }
    return report;
}

::testing::AssertionResult no_sanitizer_report(std::string_view output, std::string_view program)
{
    const std::string report = sanitizer_report(output);
    if (report.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a sanitizer reported a fault in " << program << ":\n" << report;
}

} // namespace zyk::testing
