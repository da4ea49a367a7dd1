#pragma once

// The viewer as the program tests start it in the background: its standard
// output and error in one file, how it ended, and the most memory it held.
// Whatever its exit code, a sanitizer's report in its output fails the test
// (zyk/testing/sanitizer_reports.hpp), also when it is killed unwaited.
// A copy of the repository's scripted test effect with a script of the
// test's own.

#include "partial_files.hpp"

#include <zyk/testing/process_peak.hpp>
#include <zyk/testing/sanitizer_reports.hpp>
#include <zyk/testing/wait.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zyk::viewer::testing {

struct run_result {
    // -1 when a signal ended it.
    int exit_code = -1;
    std::string out;
    std::string err;
    // The signal that ended it, 0 when it exited.
    int signal = 0;
    // Its own peak resident memory, in kilobytes (0 when not measured).
    long peak_kb = 0;
};

// A viewer started in the background, its standard output and error in one
// file; killed when it is still running as the object goes.
class viewer_process {
public:
    // `environment` comes before the test's own.
    viewer_process(const std::vector<std::string>& args, std::vector<std::string> environment,
        const std::filesystem::path& output)
        : m_output(output)
        , m_program(args.empty() ? std::string() : args.front())
    {
        for (char** e = environ; *e != nullptr; ++e)
            environment.emplace_back(*e);
        const auto pointers = [](const std::vector<std::string>& texts) {
            std::vector<char*> result;
            for (const auto& t : texts)
                result.push_back(const_cast<char*>(t.c_str()));
            result.push_back(nullptr);
            return result;
        };
        auto argv = pointers(args);
        auto envp = pointers(environment);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~viewer_process()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            EXPECT_TRUE(zyk::testing::no_sanitizer_report(output(), m_program));
        }
    }

    viewer_process(const viewer_process&) = delete;
    viewer_process& operator=(const viewer_process&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }

    // What it wrote so far.
    [[nodiscard]] std::string output() const
    {
        std::ifstream in(m_output);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Its result once it ended; nothing when it had not ended by the bound
    // (it is killed when the object goes). Its peak is the most its status
    // showed while it ran, read every 20 ms (zyk/testing/process_peak.hpp).
    std::optional<run_result> wait(std::chrono::seconds bound)
    {
        int status = 0;
        rusage usage{};
        long peak_kb = 0;
        const bool ended = m_pid > 0
            && zyk::testing::wait_until(
                [&] {
                    peak_kb = std::max(peak_kb, zyk::testing::resident_peak_kb(m_pid));
                    return ::wait4(m_pid, &status, WNOHANG, &usage) == m_pid;
                },
                bound, std::chrono::milliseconds(20));
        if (!ended)
            return std::nullopt;
        m_ended = true;
        run_result result;
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.out = output();
        // One that ended before its status was read: wait4's figure, an
        // upper bound.
        result.peak_kb = peak_kb > 0 ? peak_kb : usage.ru_maxrss;
        EXPECT_TRUE(zyk::testing::no_sanitizer_report(result.out, m_program));
        return result;
    }

    // Sends it `signal` and waits for it to end as wait() does, printing how
    // long the ending took; nothing when the signal could not be sent.
    std::optional<run_result> signal_and_wait(int signal, std::chrono::seconds bound)
    {
        const auto signalled = std::chrono::steady_clock::now();
        if (m_pid <= 0 || ::kill(m_pid, signal) != 0)
            return std::nullopt;
        auto result = wait(bound);
        if (result)
            std::cout << "signal " << signal << " ended the viewer after "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count() << " s\n";
        return result;
    }

private:
    std::filesystem::path m_output;
    std::string m_program;
    pid_t m_pid = -1;
    bool m_ended = false;
};

// Copies the scripted test effect to `effect` with `script` for its
// config.js; the copy's path.
inline std::filesystem::path scripted_effect_copy(const std::filesystem::path& effect, const std::string& script)
{
    std::filesystem::copy(std::string(ZYK_EFFECTS_DIR) + "/scripted", effect, std::filesystem::copy_options::recursive);
    std::ofstream(effect / "config.js", std::ios::trunc) << script;
    return effect;
}

} // namespace zyk::viewer::testing
