// The viewer's parts that need no window: the command line, the back-end
// choice, the window fitting, the log sink and the autotest listener.

#include "draw_backoff.hpp"
#include "logger.hpp"
#include "viewer_options.hpp"
#include "viewer_window.hpp"

#include <zyk/effect_player/utility.hpp>
#include <zyk/utils/logging.hpp>

#include <CLI/Error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zyk;
using namespace zyk::viewer;

// argv from a list of words, with the program name in front.
class command_line {
public:
    // m_argv points into the strings of m_words, so the words must be complete before the first
    // pointer is taken and must not change afterwards. The object has to live as long as argv is
    // in use, and it must not be copied, because a copy would still point into the strings of the
    // original.
    explicit command_line(std::vector<std::string> words) : m_words(std::move(words))
    {
        // The name goes in before the loop below: an insert at the front moves the strings already
        // there, and pointers taken earlier would no longer be valid.
        m_words.insert(m_words.begin(), "zyk_viewer");
        for (auto& word : m_words) {
            m_argv.push_back(word.c_str());
        }
    }
    [[nodiscard]] int argc() const { return static_cast<int>(m_argv.size()); }
    // The array has no closing null pointer, unlike the argv that main receives, so a reader has
    // to stop at argc().
    [[nodiscard]] const char* const* argv() const { return m_argv.data(); }

private:
    // Owns the characters that the pointers in m_argv refer to.
    std::vector<std::string> m_words;
    std::vector<const char*> m_argv;
};

TEST(viewer_command_line, no_arguments_give_the_defaults)
{
    viewer_options options;
    int exit_code = -1;
    const command_line args({});
    // An assertion that ends the test, since the fields below mean nothing when the line was
    // refused.
    ASSERT_TRUE(define_command_line(options, args.argc(), args.argv(), exit_code));
    EXPECT_EQ(options.camera_id(), 0);
    EXPECT_EQ(options.window_scale(), 1.0F);
    EXPECT_TRUE(options.effect().empty());
    EXPECT_TRUE(options.source().empty());
    EXPECT_TRUE(options.process_path().empty());
    EXPECT_TRUE(options.render_backend_name().empty());
    EXPECT_FALSE(options.online());
    EXPECT_FALSE(options.script_debugging());
    EXPECT_FALSE(options.manual_audio());
}

TEST(viewer_command_line, every_option_fills_its_field)
{
    // The folder and the file have to exist, because the path options refuse a path that is not
    // there. ZYK_SOURCE_DIR has to be a string literal, as it is joined to the text after it at
    // compile time.
    const std::string folder = ZYK_SOURCE_DIR "/tests/effects/camera";
    const std::string file = folder + "/config.json";
    viewer_options options;
    int exit_code = -1;
    const command_line args({"-e", folder, "-p", folder, "-t", file, "--online", "--js-debug", "--manual-audio",
        "--window-scale", "0.5", "--camera-id", "3", "--render-backend", "wgpu", "--result-name", "out",
        "--result-dir", "/no/such/dir"});
    ASSERT_TRUE(define_command_line(options, args.argc(), args.argv(), exit_code));
    EXPECT_EQ(options.effect(), folder);
    EXPECT_EQ(options.process_path(), folder);
    EXPECT_EQ(options.autotest_path(), file);
    EXPECT_TRUE(options.online());
    EXPECT_TRUE(options.script_debugging());
    EXPECT_TRUE(options.manual_audio());
    // 0.5 has an exact float form, so plain equality is enough here.
    EXPECT_EQ(options.window_scale(), 0.5F);
    EXPECT_EQ(options.camera_id(), 3);
    EXPECT_EQ(options.render_backend_name(), "wgpu");
    EXPECT_EQ(options.result_name(), "out");
    // The result folder is made by processing; it need not exist yet.
    EXPECT_EQ(options.result_dir(), "/no/such/dir");

    // A source is a video file or a folder of raw frames.
    for (const std::string& source : {file, folder}) {
        viewer_options with_source;
        const command_line source_args({"-s", source});
        ASSERT_TRUE(define_command_line(with_source, source_args.argc(), source_args.argv(), exit_code)) << source;
        EXPECT_EQ(with_source.source(), source);
    }
}

TEST(viewer_command_line, refused_lines_end_with_the_parser_code)
{
    const std::string folder = ZYK_SOURCE_DIR "/tests/effects/camera";
    const std::string file = folder + "/config.json";
    // The words of one refused line and the CLI11 code that has to come back through exit_code.
    struct refused {
        std::vector<std::string> words;
        CLI::ExitCodes code;
    };
    // Help counts as refused too: the function returns false with code 0, so a caller must read
    // false as "stop now" and take success or error from the code. A camera id that is no number
    // fails in the conversion, while a scale that is no number fails in the validation, as an
    // out-of-range scale does.
    const std::vector<refused> cases{
        {{"--help"}, CLI::ExitCodes::Success},
        {{"-e", "/no/such/effect"}, CLI::ExitCodes::ValidationError},
        {{"-e", file}, CLI::ExitCodes::ValidationError},  // a file is not an effect folder
        {{"-s", "/no/such/clip.mp4"}, CLI::ExitCodes::ValidationError},
        {{"-t", "/no/such/autotest.json"}, CLI::ExitCodes::ValidationError},
        {{"-p", "/no/such/picture.png"}, CLI::ExitCodes::ValidationError},
        {{"--camera-id", "one"}, CLI::ExitCodes::ConversionError},
        {{"--window-scale", "big"}, CLI::ExitCodes::ValidationError},
        {{"--no-such-option"}, CLI::ExitCodes::ExtrasError},
    };
    for (const auto& c : cases) {
        viewer_options options;
        // No expected code is -1, so a refusal that forgets to set the code is noticed, even for
        // help, where 0 is expected.
        int exit_code = -1;
        const command_line args(c.words);
        EXPECT_FALSE(define_command_line(options, args.argc(), args.argv(), exit_code)) << c.words[0];
        EXPECT_EQ(exit_code, static_cast<int>(c.code)) << c.words[0];
    }
}

TEST(viewer_command_line, window_scales_outside_what_a_window_can_take_are_refused)
{
    // The values surround the range from 0.1 to 10: 0.05 lies below it, 10.5 just above. A nan
    // compares false with both limits, so a check that only asks "too small or too large" would
    // let it pass. "1x" starts with a number but does not end with it, and "-1" has to be read as
    // the value, not as another option.
    for (const std::string scale : {"-1", "0", "0.05", "1e10", "10.5", "inf", "-inf", "nan", "big", "1x", ""}) {
        viewer_options options;
        int exit_code = 0;
        const command_line args({"--window-scale", scale});
        ::testing::internal::CaptureStderr();
        // A failed expectation lets the test go on, which matters here: the capture opened above
        // has to be closed before the next turn opens another, as GoogleTest allows one stderr
        // capture at a time.
        EXPECT_FALSE(define_command_line(options, args.argc(), args.argv(), exit_code)) << scale;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(exit_code, static_cast<int>(CLI::ExitCodes::ValidationError)) << scale;
        EXPECT_THAT(err, ::testing::HasSubstr("--window-scale")) << scale;
        // For the empty value only the code and the option's name are checked, not the sentence
        // about the range.
        if (!scale.empty()) {
            EXPECT_THAT(err, ::testing::HasSubstr("the window scale must be a number from 0.1 to 10, not " + scale))
                << scale;
        }
    }
    // Both limits belong to the range. The values are compared exactly, so the text "0.1" has to
    // become the same float as the literal 0.1F.
    for (const auto& [scale, value] : {std::pair{"0.1", 0.1F}, std::pair{"10", 10.0F}, std::pair{"2.5", 2.5F}}) {
        viewer_options options;
        int exit_code = -1;
        const command_line args({"--window-scale", scale});
        ASSERT_TRUE(define_command_line(options, args.argc(), args.argv(), exit_code)) << scale;
        EXPECT_EQ(options.window_scale(), value);
    }
}

TEST(viewer_command_line, render_backend_names)
{
    // The back end is a setting of the whole process, so the value found here is put back at the
    // end for the tests that follow.
    const std::int32_t saved = get_render_backend_type();
    using backend = interfaces::render_backend_type;
    struct name_case {
        std::string name;
        std::optional<backend> selected; // none: refused
        std::string error;
    };
    // The cases depend on their order, as the selection carries over from one to the next. Names
    // are matched with their case, so "OGL" is refused although "ogl" is taken, and "wgl1" is a
    // known name with a message of its own.
    const std::vector<name_case> cases{
        {"ogl", backend::opengl, ""},
        {"wgpu", backend::wgpu, ""},
        {"", backend::wgpu, ""}, // keeps what was set before (wgpu from the line above)
        {"wgl1", std::nullopt, "WebGL 1 backend currently unavailable."},
        {"OGL", std::nullopt, "Invalid render backend name was specified."},
        {"metal", std::nullopt, "Invalid render backend name was specified."},
    };
    for (const auto& c : cases) {
        if (c.selected) {
            select_render_backend(c.name);
            EXPECT_EQ(get_render_backend_type(), static_cast<std::int32_t>(*c.selected)) << c.name;
        } else {
            try {
                select_render_backend(c.name);
                // Reached only when nothing was thrown. It records the failure and the loop goes
                // on; the handler takes std::runtime_error alone, so an exception of an unrelated
                // type fails the test as well.
                ADD_FAILURE() << c.name << " was taken";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
    set_render_backend_type(saved);
}

TEST(viewer_window_fitting, frames_fit_three_quarters_of_the_screen)
{
    struct fit_case {
        float screen_width;
        float screen_height;
        int frame_width;
        int frame_height;
        float scale;
        // Filled in the order width, height, x, y.
        window_placement expected;
    };
    // First case: 1920 * 0.75 = 1440 wide, 1440 * 720 / 1280 = 810 high, centred at (1920 - 1440)
    // / 2 = 240 and (1080 - 810) / 2 = 135. The portrait case starts from the height: 1080 * 0.75
    // = 810, and 810 * 720 / 1280 = 455.6 is cut to 455. With scale 2 the centred x would be (1920
    // - 2880) / 2 = -480, which becomes 0.
    const std::vector<fit_case> cases{
        // A landscape frame takes three quarters of the screen's width.
        {1920, 1080, 1280, 720, 1.0F, {1440, 810, 240, 135}},
        // A portrait frame keeps three quarters of the screen's height.
        {1920, 1080, 720, 1280, 1.0F, {455, 810, 732, 135}},
        // Scale 2 doubles both sides; larger than the screen: top-left corner.
        {1920, 1080, 1280, 720, 2.0F, {2880, 1620, 0, 0}},
        {1280, 1024, 1280, 720, 1.0F, {960, 540, 160, 242}},
        {1280, 1024, 640, 480, 0.5F, {480, 360, 400, 332}},
        // Sides stay within what X takes: 1 to 32767 pixels.
        {7680, 4320, 1280, 720, 10.0F, {32767, 32400, 0, 0}},
        {1920, 1080, 16, 1080, 0.1F, {1, 81, 959, 499}},
    };
    // In the case with scale 10 the width would be 7680 * 0.75 * 10 = 57600 and is cut to 32767,
    // yet the height is 57600 * 720 / 1280 = 32400: it comes from the width before the cut, so the
    // proportions are given up there. In the last case the height is 810 * 0.1 = 81 and the width
    // 81 * 16 / 1080 = 1.2, cut to 1.
    for (const auto& c : cases) {
        const window_placement got = fit_window(c.screen_width, c.screen_height, c.frame_width, c.frame_height, c.scale);
        EXPECT_EQ(got.width, c.expected.width) << c.frame_width << "x" << c.frame_height << " scale " << c.scale;
        EXPECT_EQ(got.height, c.expected.height) << c.frame_width << "x" << c.frame_height << " scale " << c.scale;
        EXPECT_EQ(got.x, c.expected.x) << c.frame_width << "x" << c.frame_height << " scale " << c.scale;
        EXPECT_EQ(got.y, c.expected.y) << c.frame_width << "x" << c.frame_height << " scale " << c.scale;
    }
}

TEST(draw_backoff, failures_in_a_row_double_the_pause_and_thin_out_the_log)
{
    draw_backoff backoff;
    // succeeded() returns the length of the run of failures it ends, which is 0 when the draw
    // before did not fail.
    EXPECT_EQ(backoff.succeeded(), 0);
    std::vector<long> pauses;
    std::vector<int> logged;
    for (int failure = 1; failure <= 14; ++failure) {
        // Failure n asks for a pause of 2^(n-1), held at 1000: the 10th gives 512, and the 11th
        // would give 1024 but gives 1000.
        pauses.push_back(static_cast<long>(backoff.failed().count()));
        // worth_logging() judges the latest failure, so it is asked after failed(). Only the
        // failures whose number is a power of two pass; the 3rd, the 5th to 7th and the 9th to
        // 14th stay silent.
        if (backoff.worth_logging())
            logged.push_back(backoff.failures());
    }
    EXPECT_THAT(pauses, ::testing::ElementsAre(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1000, 1000, 1000, 1000));
    EXPECT_THAT(logged, ::testing::ElementsAre(1, 2, 4, 8));
    // A draw that goes through ends the run: the next failure starts afresh.
    EXPECT_EQ(backoff.succeeded(), 14);
    EXPECT_EQ(backoff.failed().count(), 1);
    EXPECT_TRUE(backoff.worth_logging());
}

class viewer_log_sink : public ::testing::Test {
protected:
    // Each sink is built on this object, which outlives the sinks because they are locals of the
    // test bodies.
    zyk::utility m_utility{std::vector<std::string>{}};
};

TEST_F(viewer_log_sink, records_from_any_thread_reach_the_history_when_the_render_thread_runs_them)
{
    // The sink has to exist before the first record is written, or there is nothing to receive it.
    zyk::logger sink(m_utility);
    severity_logger log("log_sink_test");
    std::thread other([&log] { log.log(severity_level::warning, "from another thread"); });
    other.join();
    log.log(severity_level::debug, "debug record");

    // The returned pointer leads into the history itself, so it holds only while the history is
    // left unchanged. The lookups that are kept come after the queue has been run.
    auto find = [&sink](const std::string& message) {
        for (const auto& r : sink.history()) {
            if (r.message == message) {
                return &r;
            }
        }
        // The cast gives both return statements the same type, which a lambda without a declared
        // return type needs; a bare nullptr would not compile.
        return static_cast<const zyk::logger::record*>(nullptr);
    };
    // Nothing is stored until the render thread's turn.
    EXPECT_EQ(find("from another thread"), nullptr);
    // The test's own thread stands in for the render thread here.
    sink.run_pending_tasks();

    const auto* warning = find("from another thread");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->severity, severity_level::warning);
    EXPECT_EQ(warning->channel, "log_sink_test");
    const auto* debug = find("debug record");
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->severity, severity_level::debug);
}

// The rule at a limit of a few records; the viewer's sink keeps the last
// 1024 (a few reloads' worth: nothing reads them, and a million took hundreds
// of MB).
TEST_F(viewer_log_sink, the_history_drops_the_oldest_record_beyond_its_limit)
{
    EXPECT_EQ(zyk::logger(m_utility).history_limit(), zyk::logger::max_history);
    EXPECT_EQ(zyk::logger::max_history, 1024U);

    constexpr std::size_t limit = 5;
    zyk::logger sink(m_utility, limit);
    // Records that were queued before the test's own are stored now, so that the count taken next
    // includes them.
    sink.run_pending_tasks();
    const std::size_t before = sink.history().size();
    // At least one place must be free, otherwise "first" would already push out a record.
    ASSERT_LT(before, limit);
    sink.queue_record(severity_level::info, "c", "first");
    // Fills the history exactly to the limit. With before = 0 it holds "first" and "record 1" to
    // "record 4", five in all; with before = 2 the loop adds two records after "first", again
    // five.
    for (std::size_t i = 1; i + before < limit; ++i) {
        sink.queue_record(severity_level::info, "c", "record " + std::to_string(i));
    }
    // One record beyond the limit, which pushes out the oldest.
    sink.queue_record(severity_level::info, "c", "last");
    sink.run_pending_tasks();
    ASSERT_EQ(sink.history().size(), limit);
    EXPECT_EQ(sink.history().back().message, "last");
    // Only when the history started empty is "first" the oldest record; otherwise an earlier one
    // was dropped in its place.
    if (before == 0) {
        EXPECT_EQ(sink.history().front().message, "record 1");
    }
}

TEST_F(viewer_log_sink, a_destroyed_sink_receives_nothing_more)
{
    {
        // The sink lives only inside this block, so it is gone when the record below is written.
        zyk::logger sink(m_utility);
    }
    severity_logger log("log_sink_test");
    log.log(severity_level::error, "after the sink");
    // Getting here without a crash is the whole check.
    SUCCEED();
}

// What reaches the history and standard output is escaped. Each thread's
// lines go out whole; a flush sends an unfinished line; the stream gets its
// own buffer back at the end.
TEST_F(viewer_log_sink, the_history_and_the_output_lines_are_escaped)
{
    zyk::logger sink(m_utility);
    // A newline inside a record is escaped as well, so that one record cannot look like two. In
    // the output stream further down, a newline ends the line and is kept.
    sink.queue_record(severity_level::error, "c\x1b", "chunk \x1b[2J\nnext");
    sink.run_pending_tasks();
    ASSERT_FALSE(sink.history().empty());
    EXPECT_EQ(sink.history().back().channel, "c\\x1b");
    EXPECT_EQ(sink.history().back().message, "chunk \\x1b[2J\\nnext");

    std::ostringstream text;
    // The stream is used through its base class on purpose: rdbuf() of std::ostringstream returns
    // its built-in buffer even after another one was installed, and the checks below would not see
    // the exchange. For the same reason text.str() still shows what arrived at the end.
    std::ostream& stream = text;
    std::streambuf* own = stream.rdbuf();
    {
        const zyk::viewer::printable_output output(stream);
        EXPECT_NE(stream.rdbuf(), own);
        // The bytes c3 a9 form a valid UTF-8 character and pass unchanged, while a lone e9 is not
        // valid UTF-8 and is written as an escape.
        stream << "Skipped title\x1b]0;x\x07.txt: " << "neither" << '\n' << "caf\xc3\xa9 \xe9\n";
        EXPECT_EQ(text.str(), "Skipped title\\x1b]0;x\\x07.txt: neither\ncaf\xc3\xa9 \\xe9\n");

        // A line begun on one thread is not cut by another's.
        stream << "first ";
        // "first " is still held back for its own thread at this point, so the line of the other
        // thread reaches the text before it.
        std::thread other([&] { stream << "other line\n"; });
        other.join();
        stream << "line\n" << "unfinished \x1b" << std::flush;
        // Neither a newline nor a flush follows, so this rest goes out when the block ends and the
        // output object is destroyed.
        stream << "end";
    }
    EXPECT_EQ(stream.rdbuf(), own);
    EXPECT_EQ(text.str(),
        "Skipped title\\x1b]0;x\\x07.txt: neither\n"
        "caf\xc3\xa9 \\xe9\n"
        "other line\n"
        "first line\n"
        "unfinished \\x1b"
        "end");
}

TEST(viewer_frame_rates, rates_are_the_inverse_of_the_averaged_durations)
{
    zyk::fps_info_window rates;
    // The second value is the averaged one and the only one that counts: 1 / 0.05 = 20 frames a
    // second, where the first value would give 1 / 0.5 = 2.
    rates.on_recognizer_frame_duration(0.5F, 0.05F);
    rates.on_camera_frame_duration(0.5F, 0.025F);
    rates.on_render_frame_duration(0.5F, 0.1F);
    EXPECT_FLOAT_EQ(rates.recognizer_rate(), 20.0F);
    EXPECT_FLOAT_EQ(rates.camera_rate(), 40.0F);
    EXPECT_FLOAT_EQ(rates.render_rate(), 10.0F);
}

TEST(viewer_test_listener, results_are_printed_and_other_events_ignored)
{
    test_listener listener;
    ::testing::internal::CaptureStdout();
    // The value under "result" is printed as it stands after the event's name, with its quotes
    // left alone.
    listener.on_effect_event("autotest_result", {{"result", R"({"cmd":{"name":"x"}})"}});
    listener.on_effect_event("something_else", {});
    // No window: the completion has nothing to close.
    listener.on_effect_event("autotest_completed", {});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "autotest_result {\"cmd\":{\"name\":\"x\"}}\n");
}

TEST(viewer_test_listener, a_result_event_without_result_is_refused)
{
    test_listener listener;
    ::testing::internal::CaptureStdout();
    // The missing key has to surface as std::out_of_range with exactly this text, so another way
    // of looking the key up can break the test.
    try {
        listener.on_effect_event("autotest_result", {{"other", "x"}});
        ADD_FAILURE() << "a result without \"result\" was printed";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
    }
    // Nothing may be printed before the throw, not even the event's name.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(viewer_test_listener, one_listener_for_the_process)
{
    // Repeated calls have to hand out the same object, so that those who register the listener and
    // those who send it events meet in one place.
    EXPECT_EQ(shared_test_listener(), shared_test_listener());
    EXPECT_NE(shared_test_listener(), nullptr);
}

} // namespace
