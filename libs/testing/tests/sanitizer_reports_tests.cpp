// The check that every test running a program applies to its output: each
// sanitizer's report is found among the program's own lines, whole and
// alone, and an output without one passes.

#include <zyk/testing/sanitizer_reports.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// Lines of a viewer's run around a report, some of them close to one.
const std::string before = "[12:00:01|INFO] Trying to load effect /effects/face_attached\n"
                           "error: Cannot decode the picture empty.png: the file is empty\n"
                           "the script's runtime: 12 ms\n";
const std::string after = "[12:00:02|INFO] Trying to activate effect /effects/face_attached\n"
                          "image name: photo_processed.png\n";

struct sample {
    const char* kind;
    std::string report;
};

const sample samples[] = {
    {"AddressSanitizer",
        "=================================================================\n"
        "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc 0x55d5 bp 0x7ffc\n"
        "READ of size 4 at 0x602000000010 thread T0\n"
        "    #0 0x55d5 in zyk::viewer::draw viewer/render_thread.cpp:52\n"
        "SUMMARY: AddressSanitizer: heap-use-after-free viewer/render_thread.cpp:52 in zyk::viewer::draw\n"},
    {"LeakSanitizer",
        "==4242==ERROR: LeakSanitizer: detected memory leaks\n"
        "\n"
        "Direct leak of 40 byte(s) in 1 object(s) allocated from:\n"
        "    #0 0x7f12 in operator new(unsigned long)\n"
        "SUMMARY: AddressSanitizer: 40 byte(s) leaked in 1 allocation(s).\n"},
    {"UndefinedBehaviorSanitizer",
        "libs/types/zyk/types/full_image.cpp:347:20: runtime error: null pointer passed as argument 2, which is "
        "declared to never be null\n"
        "    #0 0x7f12 in zyk::full_image::read libs/types/zyk/types/full_image.cpp:347\n"
        "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior libs/types/zyk/types/full_image.cpp:347:20 in\n"},
    {"ThreadSanitizer",
        "WARNING: ThreadSanitizer: data race (pid=4242)\n"
        "  Write of size 4 at 0x7b0400000010 by thread T1:\n"
        "    #0 zyk::viewer::render_thread::run viewer/render_thread.cpp:80\n"
        "SUMMARY: ThreadSanitizer: data race viewer/render_thread.cpp:80 in zyk::viewer::render_thread::run\n"},
};

// Each kind of report is found in the middle of the output, from the line
// that opens it to its summary, and fails the check naming the program;
// the lines around it stay out.
TEST(sanitizer_reports, each_kind_of_report_is_found_whole_and_fails_the_check)
{
    for (const sample& s : samples) {
        SCOPED_TRACE(s.kind);
        const std::string found = zyk::testing::sanitizer_report(before + s.report + after);
        // The row of '=' before AddressSanitizer's report opens nothing.
        const std::string opening = s.report.substr(s.report.starts_with("====") ? s.report.find('\n') + 1 : 0);
        EXPECT_EQ(found, opening);
        const auto check = zyk::testing::no_sanitizer_report(before + s.report + after, "zyk_viewer");
        EXPECT_FALSE(check);
        EXPECT_THAT(check.message(), StartsWith("a sanitizer reported a fault in zyk_viewer:\n"));
        EXPECT_THAT(check.message(), EndsWith(opening));
    }
}

// A report cut short, the process ended while it was written (no summary),
// or of which only the summary is left, is still found; a long one is cut
// at 60 lines.
TEST(sanitizer_reports, a_report_cut_short_or_long_is_found)
{
    const std::string opening = "==7==ERROR: AddressSanitizer: SEGV on unknown address 0x000000000000\n";
    EXPECT_EQ(zyk::testing::sanitizer_report(before + opening), opening);
    const std::string summary = "SUMMARY: ThreadSanitizer: lock-order-inversion (potential deadlock)\n";
    EXPECT_EQ(zyk::testing::sanitizer_report(before + summary + after), summary);
    std::string frames;
    for (int i = 0; i < 100; ++i)
        frames += "    #" + std::to_string(i) + " 0x7f12 in frame\n";
    const std::string found = zyk::testing::sanitizer_report(opening + frames);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 60);
    EXPECT_THAT(found, StartsWith(opening));
}

// An output without a report passes, however close its lines come to one;
// so does an empty one.
TEST(sanitizer_reports, an_output_without_a_report_passes)
{
    const std::string close_ones = "SUMMARY: 3 pictures written\n"
                                   "error: the script stopped: a runtime error in config.js:3\n"
                                   "WARNING: the camera gives 15 frames a second\n";
    for (const std::string& output : {before + close_ones + after, std::string()}) {
        EXPECT_EQ(zyk::testing::sanitizer_report(output), "");
        EXPECT_TRUE(zyk::testing::no_sanitizer_report(output, "zyk_viewer"));
    }
}

} // namespace
