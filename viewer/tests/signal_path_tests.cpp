// The signal path's own code: a temporary result is only ever made as a new
// regular file, and any two signals, at any moment of a run that writes
// results, end it with nothing left, 128 + the first signal and its line.
// Each run is a program of its own (signal_path_child.cpp), started afresh.

#include "interruption.hpp"
#include "partial_results.hpp"
#include "picture_writer.hpp"

#include <zyk/testing/sanitizer_reports.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/stop_request.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zyk::viewer;
using ::testing::HasSubstr;

std::string text_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whatever stands at a result's temporary name is never opened nor written
// through: a FIFO (whose opening for writing waits for a reader), a link to
// a file elsewhere or to nothing, a folder. The result is refused at once
// saying what stands there, and it is left as it was. An unfinished result
// of a run that ended is replaced.
TEST(temporary_result, is_made_new_and_never_through_what_stands_at_its_name)
{
    const zyk::testing::temp_folder folder;
    const fs::path result = folder.path() / "photo_processed.jpg";
    const fs::path partial = partial_path(result);
    const fs::path elsewhere = folder.path() / "elsewhere.txt";
    const std::vector<std::uint8_t> rgba(64 * 64 * 4, 200);
    struct standing {
        const char* what;
        std::function<void()> make;
        // The failure; "" when the result is written.
        std::string failure;
    };
    const std::string refused = "cannot write " + result.string() + ": ";
    const std::vector<standing> cases{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0); },
            refused + "a FIFO stands at its temporary name " + partial.string()},
        {"a link to a file elsewhere", [&] { fs::create_symlink(elsewhere, partial); },
            refused + "a link stands at its temporary name " + partial.string()},
        {"a link to nothing", [&] { fs::create_symlink(folder.path() / "nothing.jpg", partial); },
            refused + "a link stands at its temporary name " + partial.string()},
        // As writers by its name fail on it.
        {"a folder", [&] { fs::create_directory(partial); }, refused + "Is a directory"},
        {"an unfinished result of an ended run", [&] { folder.write(partial.filename(), "half a picture"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.write("elsewhere.txt", "kept");
        c.make();
        // On a thread, so that a writer held by the FIFO fails the test
        // instead of holding it: the FIFO's reader then lets it go.
        auto writing = std::async(std::launch::async, [&] {
            try {
                write_picture(result, 64, 64, rgba.data());
                return std::string();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
        if (writing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the writer waits on what stands at the temporary name";
            const int reader = ::open(partial.c_str(), O_RDONLY | O_NONBLOCK);
            writing.wait();
            ::close(reader);
        }
        const std::string failure = writing.get();
        std::error_code ignored;
        if (!c.failure.empty()) {
            EXPECT_THAT(failure, ::testing::EndsWith(c.failure));
            EXPECT_FALSE(fs::exists(result));
            EXPECT_TRUE(fs::exists(fs::symlink_status(partial))) << "left as it was";
            EXPECT_EQ(text_of(elsewhere), "kept");
            EXPECT_FALSE(fs::exists(folder.path() / "nothing.jpg"));
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(fs::exists(result));
            EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
        }
        fs::remove_all(partial, ignored);
        fs::remove(result, ignored);
    }
}

// What the child wrote until it ended, or until the bound passed (then
// `ended` is false).
std::string read_all(int fd, bool& ended)
{
    std::string text;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        const int polled = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0) {
            ended = false;
            return text;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ended = true;
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string line_of(int signal)
{
    return std::string("interrupted by ") + signal_name(signal) + "\n";
}

// A run of zyk_signal_path_child, started afresh (spawned, not a fork of
// this program), with its standard output, its standard error (into
// `errors`) and its two saying descriptors on pipes of ours.
struct child_run {
    pid_t pid = -1;
    int out = -1;
    int ready = -1;
    int noted = -1;

    child_run(const fs::path& folder, const fs::path& errors)
    {
        int out_pipe[2];
        int ready_pipe[2];
        int noted_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(ready_pipe, O_CLOEXEC) != 0
            || ::pipe2(noted_pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 clears the close-on-exec flag of the copies.
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, ready_pipe[1], 3);
        posix_spawn_file_actions_adddup2(&actions, noted_pipe[1], 4);
        const std::string program = ZYK_SIGNAL_PATH_CHILD;
        const std::string folder_text = folder.string();
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder_text.c_str()), nullptr};
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_pipe[1]);
        ::close(ready_pipe[1]);
        ::close(noted_pipe[1]);
        out = out_pipe[0];
        ready = ready_pipe[0];
        noted = noted_pipe[0];
    }
    ~child_run()
    {
        for (const int fd : {out, ready, noted})
            if (fd >= 0)
                ::close(fd);
    }
    child_run(const child_run&) = delete;
    child_run& operator=(const child_run&) = delete;
};

// Whether a byte came on `fd` within the bound.
bool byte_came(int fd)
{
    pollfd waiting{fd, POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&waiting, 1, 30000)) < 0 && errno == EINTR) {
    }
    char byte = 0;
    return polled > 0 && ::read(fd, &byte, 1) == 1;
}

// Two signals, SIGINT or SIGTERM in either order, sent to a run at random
// moments a few thousand times: back to back (the run may take either
// first: the kernel hands over the lower number first when both wait), or
// the second at a random moment after the first's handler noted it. Every
// run ends with 128 + the signal it took first and that signal's line, said
// once, and leaves no temporary result.
TEST(signal_path, two_signals_at_any_moment_leave_nothing_and_end_with_the_first_and_its_line)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime defers a signal's handler to the end of the
    // call it came in, and now and then never runs it: in a program of a
    // dozen lines with no code of ours (a handler, two threads writing
    // files, the main thread waiting on a condition), 17 of 2,000 signals
    // were never handled, none under AddressSanitizer (docs/measurements.md).
    GTEST_SKIP() << "ThreadSanitizer's runtime loses some signals by itself";
#endif
    constexpr int runs = 2000;
    const zyk::testing::temp_folder folder;
    const zyk::testing::temp_folder logs;
    const fs::path errors = logs.path() / "errors.txt";
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> first_delay_us(0, 2000);
    std::uniform_int_distribution<int> gap_us(0, 2000);
    std::bernoulli_distribution coin(0.5);
    std::map<std::string, int> faults;
    std::string first_fault;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
        child_run child(folder.path(), errors);
        ASSERT_GT(child.pid, 0) << "cannot start " << ZYK_SIGNAL_PATH_CHILD;
        const bool ready = byte_came(child.ready);
        const int first = coin(random) ? SIGTERM : SIGINT;
        const int second = coin(random) ? SIGTERM : SIGINT;
        const bool back_to_back = coin(random);
        std::this_thread::sleep_for(std::chrono::microseconds(first_delay_us(random)));
        ::kill(child.pid, first);
        bool noted = true;
        if (!back_to_back) {
            noted = byte_came(child.noted);
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
        }
        ::kill(child.pid, second);
        bool ended = false;
        const std::string said = read_all(child.out, ended);
        if (!ended)
            ::kill(child.pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);

        const auto fault = [&](const std::string& what) {
            ++faults[what];
            if (first_fault.empty())
                first_fault = "run " + std::to_string(run) + " (" + signal_name(first) + ", " + signal_name(second)
                    + (back_to_back ? ", back to back" : "") + "): " + what + "; it said \"" + said + "\"";
        };
        if (const auto report = zyk::testing::sanitizer_report(text_of(errors)); !report.empty())
            fault("a sanitizer's report:\n" + report);
        if (!ready || !noted || !ended) {
            fault(!ready ? "never ready" : !noted ? "the first signal never noted" : "still running");
            continue;
        }
        // The signal it took first.
        const int taken = back_to_back && said == line_of(second)
            ? second
            : first;
        if (!WIFEXITED(status))
            fault("ended by a signal");
        else if (WEXITSTATUS(status) != interrupted_exit_code(taken))
            fault("exit " + std::to_string(WEXITSTATUS(status)) + ", " + signal_name(taken) + " taken first");
        if (said != line_of(taken))
            fault("not the first signal's line once");
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (partial_result_owner(entry.path()))
                fault("a temporary result left");
            fs::remove(entry.path());
        }
    }
    std::cout << runs << " runs in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\nfirst: " << first_fault;
}

} // namespace
