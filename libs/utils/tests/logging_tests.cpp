/*
 * Logs through the library and compares two outcomes: the text that reaches the console, captured
 * from std::clog, and the records handed to a callback. The fixture owns the configurator, which
 * must be alive for records to reach a sink, and gathers what its callback receives. Console and
 * callback have separate thresholds, so a debug record can reach the callback while the console
 * stays empty. The lifecycle tests stand outside the fixture because they build configurators of
 * their own, and a second one beside a living first is refused.
 */
#include <zyk/testing/log_capture.hpp>

#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/logging.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zyk::severity_level;

using capture = zyk::testing::stream_capture;

// The callback gets channel and message by reference; the strings here are copies, so a record can
// still be checked after the logging call has returned.
struct received {
    severity_level level;
    std::string channel;
    std::string message;
};

// Only one configurator may live at a time, so a test on this fixture must not build another; it
// changes `config` instead.
class logging : public ::testing::Test {
protected:
    // The threshold limits the callback alone, not the console. A later call replaces the callback
    // set before it.
    void install_receiver(severity_level threshold)
    {
        config.set_log_record_callback(
            [this](severity_level level, const std::string& channel, const std::string& message) {
                records.push_back({level, channel, message});
            },
            threshold);
    }

    zyk::log_configurator config;
    std::vector<received> records;
};

TEST_F(logging, console_line_of_a_logged_object)
{
    // The capture has to start before the object is built, because the constructor already logs
    // its line.
    capture out(std::clog);
    {
        zyk::logged_object player("EffectPlayer");
    }
    // The two literals join into one pattern. The time and the hexadecimal field vary from run to
    // run and are matched by shape only; regex_match covers the whole text, so an extra line would
    // fail.
    const std::regex line(R"(\[zyk_sdk\|\d\d:\d\d:\d\d\|0x[0-9a-f]{8}\|INFO\]\[EffectPlayer\] construct\n)"
                          R"(\[zyk_sdk\|\d\d:\d\d:\d\d\|0x[0-9a-f]{8}\|INFO\]\[EffectPlayer\] destruct\n)");
    EXPECT_TRUE(std::regex_match(out.text(), line)) << out.text();
}

TEST_F(logging, severity_names_and_numbers_on_the_console)
{
    // The console drops debug records by default; a filter of -1 lets the rows -1 and 0 through as
    // well.
    config.set_severity_filter(static_cast<severity_level>(-1));
    auto logger = zyk::make_severity_logger("chan");
    struct row {
        int level;
        std::string name;
    };
    // Levels outside 0 to 3 have no name and are shown as their number: level 4 must end in
    // "|4][chan] text 4".
    const row rows[] = {{-1, "-1"}, {0, "DEBUG"}, {1, "INFO"}, {2, "WARNING"}, {3, "ERROR"}, {4, "4"}};
    for (const auto& r : rows) {
        capture out(std::clog);
        ZYK_LOG(logger, static_cast<severity_level>(r.level)) << "text " << r.level;
        EXPECT_THAT(out.text(), ::testing::EndsWith("|" + r.name + "][chan] text " + std::to_string(r.level) + "\n"));
    }
}

// A record is one line on the console, whatever bytes outside input put
// into its channel or message; the receiver gets the record as it was logged.
TEST_F(logging, a_console_line_carries_no_control_bytes)
{
    install_receiver(severity_level::info);
    auto logger = zyk::make_severity_logger("chan\x1b]0;title\x07");
    capture out(std::clog);
    ZYK_LOG_ERROR(logger) << "chunk \x1b[2J not known\nforged line\r";
    // The doubled backslashes stand for visible text: the escape byte becomes the four characters
    // \x1b and the inner line end the two characters \n. Only the last \n is a real line end.
    EXPECT_THAT(out.text(),
        ::testing::EndsWith("|ERROR][chan\\x1b]0;title\\x07] chunk \\x1b[2J not known\\nforged line\\r\n"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "chunk \x1b[2J not known\nforged line\r");
}

TEST_F(logging, console_threshold_and_receiver_threshold_are_separate)
{
    install_receiver(severity_level::debug);
    auto logger = zyk::make_severity_logger("EffectPlayer");
    capture out(std::clog);
    ZYK_LOG_DEBUG(logger) << "quiet";
    EXPECT_EQ(out.text(), "");
    ZYK_LOG_INFO(logger) << "loud";
    EXPECT_THAT(out.text(), ::testing::EndsWith("][EffectPlayer] loud\n"));

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, severity_level::debug);
    EXPECT_EQ(records[0].channel, "EffectPlayer");
    EXPECT_EQ(records[0].message, "quiet");
    EXPECT_EQ(records[1].level, severity_level::info);
    EXPECT_EQ(records[1].message, "loud");
}

TEST_F(logging, receiver_is_replaced_and_removed)
{
    std::vector<std::string> first;
    config.set_log_record_callback(
        [&](severity_level, const std::string&, const std::string& m) { first.push_back(m); }, severity_level::debug);
    // Replaces the callback that fills `first` and raises the threshold to warning, so "below" is
    // dropped and "above" arrives.
    install_receiver(severity_level::warning);
    auto logger = zyk::make_severity_logger("c");
    capture out(std::clog);
    logger.log(severity_level::info, "below");
    logger.log(severity_level::error, "above");
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "above");

    // An empty callback removes the receiver. The debug threshold would admit the error that
    // follows, so the unchanged count shows the removal.
    config.set_log_record_callback({}, severity_level::debug);
    logger.log(severity_level::error, "after removal");
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(logging, message_is_not_built_when_no_sink_accepts)
{
    // With no receiver installed the console is the only sink, and it refuses debug. The streamed
    // operands are then not evaluated at all, so a log statement must not carry side effects the
    // program needs.
    auto logger = zyk::make_severity_logger("c");
    int built = 0;
    auto expensive = [&] {
        ++built;
        return "x";
    };
    ZYK_LOG_DEBUG(logger) << expensive();
    EXPECT_EQ(built, 0);
    capture out(std::clog);
    ZYK_LOG_INFO(logger) << expensive();
    EXPECT_EQ(built, 1);
}

TEST_F(logging, log_functor_and_channel_replacement)
{
    install_receiver(severity_level::debug);
    capture out(std::clog);
    zyk::logged_object object("resource_manager");
    // The functor takes the message first and the level second, the reverse of log().
    object.get_log_functor()("through functor", severity_level::warning);
    object.get_logger().set_channel("renamed");
    EXPECT_EQ(object.get_logger().channel(), "renamed");
    object.get_logger().log(severity_level::info, "after");
    // The three are the constructor's record, the functor's and "after". The destructor's comes
    // only when `object` leaves the scope, past these checks.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "construct");
    EXPECT_EQ(records[1].level, severity_level::warning);
    EXPECT_EQ(records[1].channel, "resource_manager");
    EXPECT_EQ(records[2].channel, "renamed");
}

TEST_F(logging, sdk_records_are_cut_to_1023_characters_under_their_tag)
{
    install_receiver(severity_level::debug);
    capture out(std::clog);
    const std::string long_text(1500, 'a');
    zyk::log_sdk_record("SceneApi", "%s", long_text.c_str());
    zyk::log_sdk_warning("tesmar.config", "config file doesn't exist: %s", "/x/tesmar.config");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].channel, "SceneApi");
    EXPECT_EQ(records[0].level, severity_level::info);
    // Of the 1500 characters the first 1023 are kept and the other 477 are lost, with no mark of
    // the cut.
    EXPECT_EQ(records[0].message, std::string(1023, 'a'));
    EXPECT_EQ(records[1].channel, "tesmar.config");
    EXPECT_EQ(records[1].level, severity_level::warning);
    EXPECT_EQ(records[1].message, "config file doesn't exist: /x/tesmar.config");
}

TEST_F(logging, exceptions_in_sinks_are_printed_and_reach_the_caller)
{
    // The message picks what the callback throws. Logging at debug reaches this callback but not
    // the console.
    config.set_log_record_callback(
        [](severity_level, const std::string&, const std::string& m) {
            if (m == "logic") {
                throw std::invalid_argument("bad argument");
            }
            if (m == "runtime") {
                throw std::runtime_error("bad data");
            }
            throw 42;
        },
        severity_level::debug);
    auto logger = zyk::make_severity_logger("c");
    capture err(std::clog);
    {
        capture out(std::cout);
        EXPECT_THROW(logger.log(severity_level::debug, "logic"), std::invalid_argument);
        // invalid_argument derives from logic_error and is printed under that base, on std::cout;
        // the caller still catches the original type.
        EXPECT_EQ(out.text(), "zyk log: std::logic_error: bad argument\n");
    }
    {
        capture out(std::cout);
        EXPECT_THROW(logger.log(severity_level::debug, "runtime"), std::runtime_error);
        EXPECT_EQ(out.text(), "zyk log: std::runtime_error: bad data\n");
    }
    {
        capture out(std::cout);
        EXPECT_THROW(logger.log(severity_level::debug, "other"), int);
        // An exception outside the standard hierarchy passes through without a printed line.
        EXPECT_EQ(out.text(), "");
    }
}

TEST_F(logging, exception_while_streaming_drops_the_record)
{
    install_receiver(severity_level::debug);
    auto logger = zyk::make_severity_logger("c");
    // The declared return type lets the call stand in a stream expression, though it only throws.
    auto fail = []() -> const char* { throw std::runtime_error("during streaming"); };
    EXPECT_THROW(ZYK_LOG_DEBUG(logger) << "partial " << fail(), std::runtime_error);
    EXPECT_TRUE(records.empty());
}

TEST(logging_lifecycle, reset_then_new_configurator_sets_up_again)
{
    auto logger = zyk::make_severity_logger("again");
    {
        // The scope ends `first` before `second` is built; two at once would throw.
        zyk::log_configurator first;
        first.reset();
        capture out(std::clog);
        logger.log(severity_level::error, "no sinks");
        EXPECT_EQ(out.text(), "");
    }
    zyk::log_configurator second;
    capture out(std::clog);
    // The logger made before either configurator reaches the new sinks without being made again.
    logger.log(severity_level::error, "sinks again");
    EXPECT_THAT(out.text(), ::testing::EndsWith("|ERROR][again] sinks again\n"));
}

TEST(logging_lifecycle, second_configurator_is_refused)
{
    zyk::log_configurator first;
    // The constructor itself throws, and the refused attempt leaves `first` as the registered
    // instance.
    EXPECT_THROW(zyk::log_configurator second, std::logic_error);
    EXPECT_EQ(&zyk::log_configurator::instance(), &first);
}

} // namespace
