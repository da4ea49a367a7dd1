/*
 * Drives the manager that creates and releases the SDK's process-wide services, mainly the log
 * configurator and the resource manager, through the interface a host uses. Creation turns the
 * given folders, and those in an optional JSON file beside the executable, into base URLs. A
 * failed creation must leave no service behind, and release must take the resource manager down
 * while logging still works. The second half covers log receivers that log again from inside a
 * callback, and processes that exit without a release.
 */
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <zyk/utils/resource_manager.hpp>
#include <zyk/utils/utility_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zyk::severity_level;
using um = zyk::interfaces::utility_manager;

namespace fs = std::filesystem;

using console_capture = zyk::testing::stream_capture;

// Written as a host writes it, with the host interface's own names.
struct receiver : zyk::interfaces::log_record_callback {
    void on_log_record(zyk::interfaces::severity_level level, const std::string& channel,
                       const std::string& message) override
    {
        records.push_back({level, channel, message});
    }
    std::vector<zyk::testing::log_capture::record> records;
};

// Goes through the global instance, so it throws std::logic_error outside the span between
// initialize and release.
std::vector<std::string> base_texts()
{
    std::vector<std::string> texts;
    for (const auto& u : zyk::resource_manager::instance().get_base_urls()) {
        texts.push_back(u.str());
    }
    return texts;
}

// The configuration file sits at a fixed place beside the test executable, so tests of this
// fixture must not run at the same time in several processes.
class utility_manager : public ::testing::Test {
protected:
    utility_manager()
        : exe_folder(fs::canonical("/proc/self/exe").parent_path())
        , config_path(exe_folder / "tesmar.config")
    {
        // Removes a file that an aborted earlier run may have left, which would otherwise add
        // folders to every test.
        fs::remove(config_path);
    }
    ~utility_manager() override
    {
        // Services are process-wide, so a test that leaves them alive would make the next
        // initialize fail. Releasing twice is accepted, so tests may also release on their own.
        um::release();
        fs::remove(config_path);
        for (const auto& extra : created) {
            fs::remove_all(extra);
        }
    }

    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before initialize reads it.
    void write_config(const std::string& text) const { std::ofstream(config_path) << text; }

    // A folder beside the executable, removed at the end of the test.
    std::string make_folder_beside_executable(const std::string& name)
    {
        created.push_back(exe_folder / name);
        fs::create_directories(created.back());
        return created.back().generic_string();
    }

    fs::path exe_folder;
    fs::path config_path;
    std::vector<fs::path> created;
    zyk::testing::temp_folder folder;
};

TEST_F(utility_manager, without_a_configuration_file)
{
    fs::create_directories(folder.path() / "sdk");
    console_capture console;
    um::initialize({folder.str() + "/sdk", "relative/res"});

    // A missing configuration file is normal and costs only a warning.
    EXPECT_THAT(console.lines("WARNING"), ElementsAre("config file doesn't exist: " + config_path.generic_string()));
    EXPECT_THAT(base_texts(), ElementsAre("file:///", "file://" + folder.str() + "/sdk", "file:///relative/res"));
    EXPECT_NO_THROW((void)zyk::log_configurator::instance());
    EXPECT_THAT(console.text(), HasSubstr("|INFO][resource_manager] construct"));

    um::release();
    EXPECT_THROW((void)zyk::resource_manager::instance(), std::logic_error);
    EXPECT_THROW((void)zyk::log_configurator::instance(), std::logic_error);
    // Nothing is left to release at this point, and the call must still be harmless.
    um::release();
}

TEST_F(utility_manager, folders_of_the_configuration_file_follow_the_given_ones)
{
    const auto beside = make_folder_beside_executable("zyk_um_res");
    // "inner" has to exist because the configured path "abs/inner/.." passes through it, and
    // configured folders are checked for existence.
    fs::create_directories(folder.path() / "abs" / "inner");
    const auto abs = folder.str() + "/abs";
    // Four entries for four cases: a name relative to the executable, an absolute path with "..",
    // a missing folder, and a repeat of the second folder in a different spelling.
    write_config(R"({"other": 1, "resources": ["zyk_um_res", ")" + abs + R"(/inner/..", "missing_res", ")" + abs +
                 R"("]})");
    fs::create_directories(folder.path() / "given");

    console_capture console;
    um::initialize({folder.str() + "/given"});

    EXPECT_THAT(base_texts(),
                ElementsAre("file:///", "file://" + folder.str() + "/given", "file://" + beside, "file://" + abs));
    // The missing folder is skipped, while the repeated one gets as far as the resource manager
    // and is refused there. That warning quotes the URL before normalisation, hence one slash more
    // than in the list above.
    EXPECT_THAT(console.lines("WARNING"),
                ElementsAre("Path " + (exe_folder / "missing_res").generic_string() + " doesn't exist, skip",
                            "Base URL already exists: file:///" + abs));
    // load_config resolves ".." and drops missing folders but keeps duplicates, so abs appears
    // twice; only adding base URLs removes the repeat.
    EXPECT_THAT(zyk::utility_manager::load_config(), ElementsAre(beside, abs, abs));
}

TEST_F(utility_manager, configurations_without_folders_add_nothing)
{
    // Valid JSON of an unexpected shape, such as a text instead of a list, another key or an array
    // at the top, counts as having no folders and is not reported.
    for (const std::string text : {R"({"resources": []})", R"({"resources": "res"})", R"({"other": ["res"]})",
                                   R"(["res"])", R"({"resources": {"a": "res"}})"}) {
        SCOPED_TRACE(text);
        write_config(text);
        console_capture console;
        um::initialize({});
        EXPECT_THAT(base_texts(), ElementsAre("file:///"));
        EXPECT_THAT(console.lines("WARNING"), IsEmpty());
        // The next round could not initialize while this manager still exists.
        um::release();
    }
}

TEST_F(utility_manager, a_bad_configuration_fails_creation_and_leaves_it_repeatable)
{
    // A wrong element inside the list and broken JSON are errors, unlike the shapes that are
    // silently ignored in the test above.
    const std::pair<std::string, std::string> rows[] = {
        {R"({"resources": ["res", 5]})", "type must be string, but is number"},
        {R"({"resources": [)", "parse error"},
    };
    for (const auto& [text, message] : rows) {
        SCOPED_TRACE(text);
        write_config(text);
        console_capture console;
        EXPECT_THAT(
            [&] {
                try {
                    um::initialize({});
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
                // Returned when initialize succeeds by mistake; it contains neither expected text,
                // so the check fails with a readable reason.
                return std::string("<nothing raised>");
            }(),
            HasSubstr(message));
        // The failure comes after creation has begun, so everything built up to then must be taken
        // down again. If one service stayed registered, the next initialize would be refused.
        EXPECT_THROW((void)zyk::resource_manager::instance(), std::logic_error);
        EXPECT_THROW((void)zyk::log_configurator::instance(), std::logic_error);
        EXPECT_THROW(um::set_log_record_callback(nullptr, severity_level::debug), std::logic_error);
    }

    fs::remove(config_path);
    console_capture console;
    um::initialize({});
    EXPECT_THAT(base_texts(), ElementsAre("file:///"));
}

TEST_F(utility_manager, a_second_creation_is_refused)
{
    console_capture console;
    um::initialize({});
    zyk::resource_manager* first = &zyk::resource_manager::instance();
    EXPECT_LOCATED_THROW(um::initialize({}), std::logic_error,
        "libs/utils/zyk/utils/scoped_singleton",
        "You are trying to create the second instance of the singleton.: *inst_ptr == nullptr");
    // The refused attempt must not replace or clean up the running services; the same object and
    // its base URLs are still in place.
    EXPECT_EQ(&zyk::resource_manager::instance(), first);
    EXPECT_THAT(base_texts(), ElementsAre("file:///"));
}

TEST_F(utility_manager, host_log_receiver)
{
    auto host = std::make_shared<receiver>();
    // A receiver can be set only after initialize, since there is no manager to hold it before.
    EXPECT_LOCATED_THROW(um::set_log_record_callback(host, severity_level::debug), std::logic_error,
        "libs/utils/zyk/utils/utility_manager_djinni", "Utility manager is uninialized");

    console_capture console;
    um::initialize({});
    um::set_log_record_callback(host, zyk::interfaces::severity_level::debug);
    std::weak_ptr<receiver> watch = host;
    // A plain pointer, so that the test adds no owner of its own. It is valid only while the sink
    // holds the receiver, which the ASSERT below checks before the pointer is used.
    auto* seen = host.get();
    host.reset();
    ASSERT_FALSE(watch.expired()) << "the callback sink keeps the receiver alive";

    zyk::resource_manager::instance().add_base_url("file:///opt");
    ASSERT_FALSE(seen->records.empty());
    EXPECT_EQ(seen->records.back().level, severity_level::debug);
    EXPECT_EQ(seen->records.back().channel, "resource_manager");
    EXPECT_EQ(seen->records.back().message, "added base url: file:///opt");
    // The receiver's level is separate from the console's: the debug record reaches the receiver
    // but is not printed.
    EXPECT_THAT(console.text(), ::testing::Not(HasSubstr("added base url")));

    // The resource manager goes before the log configurator: its last record
    // still reaches the receiver.
    auto keep = watch.lock();
    um::release();
    // Reading through seen is still valid here, because keep has owned the receiver since before
    // the release.
    EXPECT_EQ(seen->records.back().channel, "resource_manager");
    EXPECT_EQ(seen->records.back().message, "destruct");

    // A null receiver removes the callback sink.
    um::initialize({});
    um::set_log_record_callback(keep, severity_level::debug);
    um::set_log_record_callback(nullptr, severity_level::debug);
    // Counted after the removal, so any record that still arrives shows up as a difference.
    const auto count = keep->records.size();
    zyk::resource_manager::instance().add_base_url("file:///opt");
    EXPECT_EQ(keep->records.size(), count);
}

TEST_F(utility_manager, names_survive_release_and_creation)
{
    console_capture console;
    um::initialize({});
    // The names are static and belong to no manager, so a host sets them once and they hold across
    // release and initialize.
    zyk::resource_manager::set_appname("Tesmar Viewer");
    zyk::resource_manager::set_company_name("Tesmar");
    um::release();
    um::initialize({});
    EXPECT_EQ(zyk::resource_manager::get_appname(), "Tesmar/Tesmar Viewer");
}

} // namespace

namespace {

// Runs the body on a thread of its own; a body that does not finish in time
// has deadlocked, which no test can undo, so the process ends.
void within_seconds(int seconds, const std::function<void()>& body)
{
    // A future from std::async waits in its destructor, so merely failing the test on a timeout
    // would hang at the end of this function. That is why the process is ended instead.
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::cerr << "deadlock: the body did not finish within " << seconds << " s" << std::endl;
        std::_Exit(1);
    }
    // Rethrows an exception from the body on the calling thread.
    done.get();
}

// A receiver that logs through the SDK entry point while it handles a record.
struct logging_receiver : zyk::interfaces::log_record_callback {
    void on_log_record(zyk::interfaces::severity_level level, const std::string& channel,
                       const std::string& message) override
    {
        ++calls;
        // Only the "host" channel is answered, so records of the services and of the threads below
        // do not start a chain. Without every_record, a reply is not answered either, because its
        // message is not "first".
        if (channel == "host" && (every_record || message == "first")) {
            zyk::log_sdk_record("host", "reply %d", calls);
        }
        // Read after logging: the nested record must not have changed it.
        records.push_back({level, channel, message});
    }
    bool every_record = false;
    int calls = 0;
    std::vector<zyk::testing::log_capture::record> records;
};

// Filters by channel and keeps the order of arrival, so records of the services do not disturb the
// comparison.
std::vector<std::string> messages_of(const std::vector<zyk::testing::log_capture::record>& records, const std::string& channel)
{
    std::vector<std::string> result;
    for (const auto& r : records) {
        if (r.channel == channel) {
            result.push_back(r.message);
        }
    }
    return result;
}

TEST_F(utility_manager, a_receiver_may_log_while_it_handles_a_record)
{
    um::initialize({});
    console_capture console;
    auto host = std::make_shared<logging_receiver>();
    um::set_log_record_callback(host, severity_level::debug);

    within_seconds(30, [] { zyk::log_sdk_record("host", "first"); });
    // The reply is handled inside the first record's delivery, so it comes
    // first; neither is lost and each keeps its own text.
    EXPECT_THAT(messages_of(host->records, "host"), ElementsAre("reply 1", "first"));
    // The console has the opposite order: it prints a record before the receiver gets it, so
    // "first" is out before the reply exists.
    EXPECT_THAT(console.lines("INFO"), ElementsAre("first", "reply 1"));

    // A receiver that answers every record, its own answers included, is
    // not re-entered without end; the console still gets every record.
    host->records.clear();
    // The reply number is the call count, so starting at 0 makes the first reply "reply 1" again.
    host->calls = 0;
    host->every_record = true;
    within_seconds(30, [] { zyk::log_sdk_record("host", "second"); });
    // Deliveries nest four deep: "second" and replies 1 to 3 reach the receiver, each stored only
    // after its nested one returns, hence the reversed order. "reply 4", logged by the fourth
    // call, is no longer delivered and appears only on the console.
    EXPECT_THAT(messages_of(host->records, "host"), ElementsAre("reply 3", "reply 2", "reply 1", "second"));
    // The console capture is not cleared, so the two lines of the first part come first.
    EXPECT_THAT(console.lines("INFO"), ElementsAre("first", "reply 1", "second", "reply 1", "reply 2", "reply 3", "reply 4"));

    // Other threads log at the same time without waiting for each other.
    host->every_record = false;
    host->records.clear();
    within_seconds(30, [] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // Each thread logs on its own channel, so a lost, doubled or mixed-up record can be
            // traced to its thread.
            threads.emplace_back([i] { zyk::log_sdk_warning(("t" + std::to_string(i)).c_str(), "from %d", i); });
        }
        for (auto& t : threads) {
            t.join();
        }
    });
    for (int i = 0; i < 4; ++i) {
        EXPECT_THAT(messages_of(host->records, "t" + std::to_string(i)), ElementsAre("from " + std::to_string(i)));
    }
}

// What a process printed about its services, one line per channel:
// "resource_manager construct 1 destruct 1".
std::string lifecycle_summary(const std::string& output)
{
    std::string summary;
    for (const std::string channel : {"resource_manager", "local_file_handler"}) {
        int constructed = 0;
        int destructed = 0;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) {
            // Matching from "][" onwards pins the whole channel name, so a longer name with the
            // same ending does not count.
            constructed += line.ends_with("][" + channel + "] construct") ? 1 : 0;
            destructed += line.ends_with("][" + channel + "] destruct") ? 1 : 0;
        }
        summary += channel + " construct " + std::to_string(constructed) + " destruct " + std::to_string(destructed) +
                   "\n";
    }
    return summary;
}

// The host never releases the manager. Whatever it called first, the
// process ends normally and every service goes once, with its record. Each
// case runs in a fresh process, since the order in which the first calls
// made their statics is what matters.
TEST(utility_manager_at_exit, an_unreleased_manager_goes_cleanly_whatever_was_called_first)
{
    // The "threadsafe" style starts the test program anew for each death test instead of only
    // forking, which gives each case statics that nothing has touched yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, std::function<void()>> firsts[] = {
        {"initialize", [] {}},
        {"release", [] { um::release(); }},
        {"set_log_record_callback",
         [] {
             // Setting a receiver before initialize throws std::logic_error. The exception is
             // swallowed because only the statics touched by the call matter here.
             try {
                 um::set_log_record_callback(nullptr, severity_level::info);
             } catch (const std::logic_error&) {
             }
         }},
    };
    // A count of 0 for "destruct" would mean a service was leaked at exit, and 2 that it was
    // destroyed twice.
    const std::string every_service_once = "resource_manager construct 1 destruct 1\n"
                                           "local_file_handler construct 1 destruct 1\n";
    for (const auto& [name, first] : firsts) {
        SCOPED_TRACE(name);
        // The child leaves through std::exit, which runs static destructors, and it does so with a
        // receiver still installed. Its stderr is reduced to the summary, so other log lines do
        // not affect the match.
        EXPECT_EXIT(
            {
                first();
                um::initialize({});
                um::set_log_record_callback(std::make_shared<receiver>(), severity_level::debug);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::ResultOf(lifecycle_summary, every_service_once));
    }
}

} // namespace
