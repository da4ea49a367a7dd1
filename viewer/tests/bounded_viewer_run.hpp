#pragma once

// zyk_viewer run to its end as the program tests start it: its command
// behind timeout and env, its standard output and error in one file, how it
// ended. Whatever its exit code, a sanitizer's report in its output fails
// the test (zyk/testing/sanitizer_reports.hpp).

#include "video_processing.hpp"

#include <zyk/testing/sanitizer_reports.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zyk::viewer::testing {

struct viewer_run {
    int exit_code = -1;
    std::string output; // standard output and error, interleaved
};

// timeout's exit code when it ended the viewer.
inline constexpr int viewer_timed_out = 124;

// Runs `command` (the viewer and its arguments) with the test environment's
// settings and `environment` ("NAME=value" each) added, its output written
// to `log`, ended after `limit` (the exit code is then timeout's, and the
// output starts by saying so).
inline viewer_run run_bounded(const std::vector<std::string>& command, const std::vector<std::string>& environment,
    const std::filesystem::path& log, std::chrono::seconds limit)
{
    std::vector<std::string> line{"timeout", "-k", "5", std::to_string(limit.count()), "env", "ALSOFT_DRIVERS=null",
        "OPENCV_LOG_LEVEL=ERROR", "ASAN_OPTIONS=detect_leaks=0"};
    line.insert(line.end(), environment.begin(), environment.end());
    line.insert(line.end(), command.begin(), command.end());
    const int status = std::system((shell_quoted(line) + " >" + shell_quoted({log.string()}) + " 2>&1").c_str());
    std::ifstream in(log);
    viewer_run result;
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.exit_code == viewer_timed_out) {
        result.output
            = "the viewer did not end within " + std::to_string(limit.count()) + " s; its output:\n" + result.output;
    }
    EXPECT_TRUE(zyk::testing::no_sanitizer_report(result.output, command.front()));
    return result;
}

} // namespace zyk::viewer::testing
