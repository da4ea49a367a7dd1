#pragma once

// A sanitizer's report in a child program's output. A report ends the
// process with a failing status only when the process ends through `exit`
// (or a halting sanitizer ends it); one ended by `_exit`, `std::_Exit` or a
// signal keeps its own status, and ThreadSanitizer lets the program go on.
// So the tests that run a program judge its output too: any report of
// AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer or
// ThreadSanitizer fails them, whatever the exit code.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zyk::testing {

// The first sanitizer report in `output`: its lines from the one that opens
// it to its summary line (at most 60); empty when there is none.
[[nodiscard]] std::string sanitizer_report(std::string_view output);

// Success when `output` holds no sanitizer report; otherwise a failure
// naming `program` and showing the report.
[[nodiscard]] ::testing::AssertionResult no_sanitizer_report(std::string_view output, std::string_view program);

} // namespace zyk::testing
