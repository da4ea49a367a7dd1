// A run of the viewer's signal path in a program of its own, started afresh
// by signal_path_tests for every run (never a copy of the test program made
// by fork alone, whose runtime state a sanitizer does not carry into the
// child's threads): its handlers, the removal of the unfinished results, the
// run's line, and writers of results on two threads until it is interrupted,
// as offline processing does. Then it ends by itself, saying so, with 128 +
// the signal.
//
// zyk_signal_path_child FOLDER
// Descriptor 3 gets a byte once the handlers are in and the writers run,
// descriptor 4 one once the first signal's handler has noted the signal.

#include "interruption.hpp"
#include "partial_results.hpp"
#include "picture_writer.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zyk::viewer;

constexpr int ready_fd = 3;
constexpr int noted_fd = 4;

std::string line_of(int signal)
{
    return std::string("interrupted by ") + signal_name(signal) + "\n";
}

void say_byte(int fd) noexcept
{
    const char byte = 1;
    [[maybe_unused]] const auto said = ::write(fd, &byte, 1);
}

// One writer: a JPEG through the picture writer, or a partial result of its
// own committed every other time, until the run is interrupted.
void write_until_interrupted(const fs::path& folder, int writer)
{
    const std::vector<std::uint8_t> rgba(32 * 32 * 4, 90);
    const auto result = folder / ("result" + std::to_string(writer) + (writer == 0 ? ".jpg" : ".png"));
    for (int k = 0; !interrupted(); ++k) {
        try {
            if (writer == 0) {
                write_picture(result, 32, 32, rgba.data());
                continue;
            }
            partial_result writing(result);
            const char bytes[] = "some of a result";
            [[maybe_unused]] const auto written = ::write(writing.descriptor(), bytes, sizeof bytes);
            if (k % 2 == 0)
                writing.commit();
        } catch (const std::exception&) {
            // Stopped, or its file removed under it: the loop ends at the
            // interruption.
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: zyk_signal_path_child FOLDER\n";
        return 2;
    }
    const fs::path folder = argv[1];

    interrupt_actions actions;
    actions.at_signal = [](bool ending) noexcept {
        if (ending) {
            remove_unfinished_results();
            return;
        }
        remove_unfinished_results_now();
        say_byte(noted_fd);
    };
    actions.last_line = line_of;
    install_interrupt_handlers(std::move(actions));

    // The writers are let go, and the run waits for their ends on a
    // condition (a wait every sanitizer knows blocks, so that a signal that
    // comes to this thread meanwhile is handled at once): a run ended by force
    // while they end leaves no thread that was never joined.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int ended = 0;
    for (int writer = 0; writer < 2; ++writer) {
        std::thread([&, writer] {
            {
                const std::lock_guard lock(mutex);
                ++started;
            }
            changed.notify_all();
            write_until_interrupted(folder, writer);
            const std::lock_guard lock(mutex);
            ++ended;
            changed.notify_all();
        }).detach();
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started == 2; });
    }
    say_byte(ready_fd);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended == 2; });
    }
    const int signal = interrupt_signal();
    say_interruption([signal] { std::cout << line_of(signal) << std::flush; });
    end_interrupt_watch();
    ::_exit(interrupted_exit_code(signal));
}
