/*
 * Exercises name lookup through a resource manager that owns an ordered list of base URLs and a
 * set of scheme handlers. A name is joined to the base URLs in turn, each candidate goes to the
 * handler for its scheme, and the first one that exists wins. The tests observe this from two
 * sides: returned URLs and file contents, and the captured log records. Base URLs and a "file"
 * handler must be registered before a lookup can succeed. A second fixture covers the static
 * state, such as home, user and application names, which outlives a single manager and therefore
 * has to be reset between tests.
 */
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::testing::message_of;
using zyk::testing::without_line;

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using zyk::severity_level;

// A located error of the resource manager's source.
std::string manager_error(const std::string& body)
{
    // Thrown texts go through without_line before they are compared with this, so edits that shift
    // lines in the manager's source do not break the tests.
    return zyk::testing::located("libs/utils/zyk/utils/internal/resources/resource_manager", body);
}


// Keeps the list order, so a comparison with ElementsAre checks search priority as well as
// content.
std::vector<std::string> base_texts(const zyk::resource_manager& rm)
{
    std::vector<std::string> texts;
    for (const auto& u : rm.get_base_urls()) {
        texts.push_back(u.str());
    }
    return texts;
}

// Members are built in declaration order and destroyed in reverse: the log capture exists before
// the manager is constructed and is still there when the manager goes. Keep rm last.
class resource_manager_test : public ::testing::Test {
protected:
    // Without a handler for "file" every file candidate would end in the "no URL handler for
    // scheme" error instead of a lookup.
    resource_manager_test() { rm.add_scheme_handler("file"); }

    zyk::testing::temp_folder folder;
    zyk::testing::log_capture log;
    zyk::resource_manager rm;
};

TEST_F(resource_manager_test, tries_base_urls_in_order_root_first)
{
    const auto sdk = folder.str() + "/opt/sdk/res";
    const auto model = folder.write("opt/sdk/res/flow/lips_segmentation.tflite", "model");
    rm.add_base_url("file:///");
    rm.add_base_url("file://" + sdk);
    log.clear();

    const auto found = rm.find("flow/lips_segmentation.tflite", true);
    EXPECT_EQ(found.str(), "file://" + model);
    EXPECT_EQ(found.path(), model);
    // Each candidate leaves one "use_url" record, the failed ones too. Two records in this order
    // show that the root was tried first and that the search went on to the sdk folder.
    EXPECT_THAT(log.messages(severity_level::debug, "use_url: "),
                ElementsAre("use_url: file:///flow/lips_segmentation.tflite", "use_url: file://" + model));

    // An absolute path is found under the root before any other folder.
    log.clear();
    EXPECT_EQ(rm.find(model, true).path(), model);
    EXPECT_THAT(log.messages(severity_level::debug, "use_url: "), SizeIs(1));

    // "\" separators resolve like "/".
    EXPECT_EQ(rm.find("flow\\lips_segmentation.tflite", true).path(), model);
}

// Covers priority by insertion order: a name present in two folders comes from the one added
// first, and a name missing there falls through to the next.
TEST_F(resource_manager_test, an_earlier_folder_wins_over_a_later_one)
{
    folder.write("sdk/config.json", "sdk");
    folder.write("effect/config.json", "effect");
    folder.write("effect/only_here.txt", "effect only");
    rm.add_base_url("file:///");
    rm.add_base_url("file://" + folder.str() + "/sdk");
    rm.add_base_url("file://" + folder.str() + "/effect");

    EXPECT_EQ(rm.read_text("config.json"), "sdk");
    EXPECT_EQ(rm.read_text("only_here.txt"), "effect only");

    // With the earlier folder gone, the same name now resolves to the copy it was hiding, so a
    // lookup result is not fixed once it has been made.
    rm.remove_base_url("file://" + folder.str() + "/sdk");
    EXPECT_EQ(rm.read_text("config.json"), "effect");
}

// Contrasts the two ways a lookup can fail. Optional calls return false, a fallback, an empty URL
// or null, while required calls throw; the optional ones checked against the log here still record
// an error.
TEST_F(resource_manager_test, a_missing_name_logs_an_error_on_every_probe)
{
    rm.add_base_url("file:///");
    rm.add_base_url("file://" + folder.str());
    // The message quotes the name as given and then lists the base URLs in search order, separated
    // by ", ".
    const std::string expected =
        "Resource not found with specified URL: \"no/such.file\". Search locations: file:///, file://" + folder.str();

    EXPECT_FALSE(rm.exists("no/such.file"));
    EXPECT_THAT(log.messages(severity_level::error), ElementsAre(expected));
    EXPECT_EQ(rm.read_text_or("no/such.file", "fallback"), "fallback");
    // The log is not cleared in between, so the count is cumulative: one error from exists and one
    // from read_text_or.
    EXPECT_THAT(log.messages(severity_level::error), SizeIs(2));
    EXPECT_TRUE(rm.find("no/such.file", false).empty());
    EXPECT_EQ(rm.get_resource("no/such.file", false), nullptr);
    zyk::url out("file:///untouched");
    // On failure resolve returns a handler with an empty scheme and leaves the output URL as it
    // was, so a caller has to look at the handler and not at the URL.
    EXPECT_EQ(rm.resolve("no/such.file", out, false).get_scheme(), "");
    EXPECT_EQ(out.str(), "file:///untouched");

    // These calls have no way to report a missing resource except by throwing, and all four must
    // carry the same text as the log record.
    for (const auto& required : std::vector<std::function<void()>>{
             [&] { (void)rm.find("no/such.file", true); },
             [&] { (void)rm.get_resource("no/such.file", true); },
             [&] { (void)rm.read_binary("no/such.file"); },
             [&] { (void)rm.read_text("no/such.file"); },
         }) {
        EXPECT_EQ(without_line(message_of<std::runtime_error>(required)), manager_error(expected));
    }
}

// A name with a NUL is rejected with an exception before any lookup, whether the NUL sits in the
// middle of a plain name or at the end of a file URL.
TEST_F(resource_manager_test, a_name_with_a_nul_byte_is_refused_not_cut)
{
    // Without the check the file system sees "config.json" and opens it.
    folder.write("config.json", "effect");
    rm.add_base_url("file://" + folder.str());
    // The explicit lengths keep the bytes from the NUL onwards, which a plain C string would drop:
    // 11 for "config.json", 1 for the NUL and 4 for ".png" make 16. In the second name, 1 + 11 + 1
    // make 13, so the NUL is the last byte.
    const std::string names[] = {std::string("config.json\0.png", 16),
                                 "file://" + folder.str() + std::string("/config.json\0", 13)};
    for (const auto& name : names) {
        // The message shows the NUL as the four characters \x00, as in "config.json\x00.png". For
        // the name that ends in the NUL, the second substr starts exactly at the end of the
        // string, which is valid and gives an empty tail.
        const auto expected = manager_error("Resource name contains a NUL byte: " +
                                            name.substr(0, name.find('\0')) + "\\x00" + name.substr(name.find('\0') + 1));
        // Even the calls that tolerate a missing name throw here: a malformed name is an error of
        // the caller, not a resource that happens to be absent.
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { (void)rm.exists(name); },
                 [&] { (void)rm.find(name, false); },
                 [&] { (void)rm.get_resource(name, false); },
                 [&] { (void)rm.read_binary(name); },
                 [&] { (void)rm.read_text_or(name, "default"); },
             }) {
            EXPECT_EQ(without_line(message_of<std::runtime_error>(call)), expected);
        }
    }
}

// A name that is already a full file URL is used as it stands instead of being appended to a base
// URL.
TEST_F(resource_manager_test, a_file_url_name_is_its_own_candidate)
{
    const auto file = folder.write("data/x.bin", "x");
    rm.add_base_url("file:///");
    rm.add_base_url("file://" + folder.str());
    log.clear();
    EXPECT_EQ(rm.find("file://" + file, true).path(), file);

    // The static accessor and rm refer to the same object: one base URL is removed through each,
    // and the list seen through rm ends up empty.
    zyk::resource_manager::instance().remove_base_url("file:///");
    rm.remove_base_url("file://" + folder.str());
    EXPECT_THAT(rm.get_base_urls(), IsEmpty());
    // The file is still on disk, yet the lookup fails. Without a base URL there is nothing to
    // iterate over, so not even a complete URL is tried, and the message ends in an empty location
    // list.
    EXPECT_THAT(message_of<std::runtime_error>([&] { (void)rm.find("file://" + file, true); }),
                EndsWith("\". Search locations: "));
}

// A missing handler ends the search at the first candidate, unlike a missing file, which moves it
// on to the next base URL.
TEST_F(resource_manager_test, a_scheme_without_handler_fails_at_once)
{
    // An unsupported scheme only logs a warning and registers nothing, which is why "http" is
    // absent from the available schemes expected below.
    rm.add_scheme_handler("http");
    EXPECT_THAT(log.messages(severity_level::warning),
                ElementsAre("URL scheme handler creation failed. Unknown scheme provided: http"));
    rm.add_base_url("file:///");
    rm.add_base_url("file://" + folder.str());
    log.clear();

    const std::string expected = "There is no URL handler for scheme: \"asset\". Available schemes: file";
    EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { (void)rm.find("asset:textures/x.png", true); })),
              manager_error(expected));
    // Two base URLs are registered but only one candidate was tried, so the search did not go on
    // after the handler error.
    EXPECT_THAT(log.messages(severity_level::debug, "use_url: "), ElementsAre("use_url: asset:textures/x.png"));
    EXPECT_THAT(log.messages(severity_level::error), ElementsAre(expected));

    // exists turns the handler error into false but still logs it, which brings the error count to
    // two.
    EXPECT_FALSE(rm.exists("asset:textures/x.png"));
    EXPECT_THAT(log.messages(severity_level::error), SizeIs(2));

    // Registration does not filter duplicates: the second "file" handler is listed next to the
    // first.
    rm.add_scheme_handler("file");
    EXPECT_THAT(message_of<std::runtime_error>([&] { (void)rm.find("asset:x", true); }),
                EndsWith("Available schemes: file, file"));
}

// Adding cleans a URL before comparing it with the list, so different spellings of one folder give
// one entry.
TEST_F(resource_manager_test, base_urls_are_normalised_and_added_once)
{
    rm.add_base_url("file:///");
    rm.add_base_url("file:///" + folder.str() + "/./sdk/../sdk");
    // The same folder in its clean spelling: it is not added again, and a warning is logged
    // instead of an exception.
    rm.add_base_url("file://" + folder.str() + "/sdk");
    rm.add_base_url("file:///C:\\sdk\\res");
    EXPECT_THAT(base_texts(rm), ElementsAre("file:///", "file://" + folder.str() + "/sdk", "file:///C:/sdk/res"));
    EXPECT_THAT(log.messages(severity_level::warning),
                ElementsAre("Base URL already exists: file://" + folder.str() + "/sdk"));
    // The refused duplicate leaves no "added" record, so the four calls give three records, each
    // showing the normalised form.
    EXPECT_THAT(log.messages(severity_level::debug, "added base url: "),
                ElementsAre("added base url: file:///", "added base url: file://" + folder.str() + "/sdk",
                            "added base url: file:///C:/sdk/res"));

    // Removal does not rewrite "\".
    rm.remove_base_url("file:///C:\\sdk\\res");
    // The backslash spelling matches no stored entry, so all three are still there. Callers have
    // to remove a base URL with forward slashes.
    EXPECT_THAT(rm.get_base_urls(), SizeIs(3));
    rm.remove_base_url("file:///C:/sdk/res");
    // Removing a URL that is not in the list is accepted and changes nothing.
    rm.remove_base_url("file:///not/there");
    EXPECT_THAT(base_texts(rm), ElementsAre("file:///", "file://" + folder.str() + "/sdk"));

    // "file:///" followed by an absolute Linux folder resolves to that folder.
    const auto file = folder.write("abs/x.txt", "abs");
    rm.add_base_url("file:///" + folder.str() + "/abs");
    EXPECT_EQ(rm.find("x.txt", true).path(), file);
}

// An effect dropped on one thread takes its folder out of the list while the
// next effect's files are resolved on another: the list changes under the
// resolving thread (adding grows it into new storage, removing shifts it),
// and every name found before and after the change is still found.
TEST_F(resource_manager_test, base_urls_change_while_another_thread_resolves)
{
    const auto sdk_file = folder.write("sdk/model.bin", "model");
    const auto effect_file = folder.write("effect/config.json", "{}");
    rm.add_base_url("file://" + folder.str() + "/sdk");
    // Set to false only after the last round, so lookups overlap with changes for as long as the
    // other thread is running.
    std::atomic<bool> changing{true};
    std::thread changer([&] {
        // Each round grows the list from one entry to ten (sdk, eight "gone" folders, effect) and
        // shrinks it back to one, so every round ends in the state that the final check expects.
        for (int round = 0; round < 200; ++round) {
            for (int i = 0; i < 8; ++i) {
                rm.add_effect_base_url("file://" + folder.str() + "/gone" + std::to_string(i));
            }
            rm.add_effect_base_url("file://" + folder.str() + "/effect");
            for (int i = 0; i < 8; ++i) {
                rm.remove_base_url("file://" + folder.str() + "/gone" + std::to_string(i));
            }
            rm.remove_base_url("file://" + folder.str() + "/effect");
        }
        changing = false;
    });
    int rounds = 0;
    // The second condition guarantees at least one pass, even if the changing thread has finished
    // before this loop starts.
    while (changing || rounds == 0) {
        EXPECT_EQ(rm.find("model.bin", true).path(), sdk_file);
        // Optional, because the effect folder is absent for part of each round. Both outcomes are
        // right; what must not appear is a path other than the effect file. The sdk lookup above
        // is required, since its folder never leaves the list.
        const auto effect = rm.find("config.json", false);
        EXPECT_TRUE(effect.path().empty() || effect.path() == effect_file) << effect.str();
        // Walks the returned list while the other thread changes the manager's own. A URL taken
        // from it may already have been removed when it is asked about, and the query has to cope
        // with that.
        for (const auto& base : rm.get_base_urls()) {
            (void)rm.is_effect_base_url(base);
        }
        ++rounds;
    }
    // The thread must be joined before it goes out of scope, or std::terminate is called. The
    // checks in the loop are EXPECT and not ASSERT for that reason: an ASSERT would return past
    // this join.
    changer.join();
    EXPECT_THAT(base_texts(rm), ElementsAre("file://" + folder.str() + "/sdk"));
}

TEST_F(resource_manager_test, a_base_url_without_scheme_is_refused)
{
    // "C:/sdk" belongs here because a single letter before the colon is read as a drive and not as
    // a scheme.
    for (const std::string text : {"opt/sdk", "/opt/sdk", "C:/sdk"}) {
        log.clear();
        // The refusal is both thrown and logged as a warning, and the list stays empty.
        EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { rm.add_base_url(text); })),
                  manager_error("There is no scheme in URL: " + text));
        EXPECT_THAT(log.messages(severity_level::warning), ElementsAre("There is no scheme in URL: " + text));
    }
    EXPECT_THAT(rm.get_base_urls(), IsEmpty());
}

TEST_F(resource_manager_test, reads_bytes_as_they_are_and_folders_exist)
{
    // The explicit length keeps the bytes after the embedded NUL. That NUL and the CR LF must come
    // back unchanged, so the text calls may neither translate line ends nor stop early.
    const std::string bytes("line 1\r\nline\0 2\xfe", 15);
    folder.write("effect/data.bin", bytes);
    rm.add_base_url("file://" + folder.str());

    const auto binary = rm.read_binary("effect/data.bin");
    EXPECT_EQ(std::string(binary.begin(), binary.end()), bytes);
    EXPECT_EQ(rm.read_text("effect/data.bin"), bytes);
    EXPECT_EQ(rm.read_text_or("effect/data.bin", "default"), bytes);

    auto res = rm.get_resource("effect/data.bin", false);
    ASSERT_NE(res, nullptr);
    // get_resource only locates the file and hands back an object that is not open yet; its path
    // is already known.
    EXPECT_FALSE(res->is_open());
    EXPECT_EQ(res->get_path(), folder.str() + "/effect/data.bin");

    // A folder counts as existing, but it has no content to read.
    EXPECT_TRUE(rm.exists("effect"));
    EXPECT_THROW((void)rm.read_text("effect"), std::runtime_error);
}

// "C:/data/x.png" is appended below the base like any other name, even though it looks absolute.
TEST_F(resource_manager_test, a_drive_letter_name_is_joined_like_a_relative_name)
{
    rm.add_base_url("file:///");
    const auto candidate = zyk::resource_manager::make_candidate_url(rm.get_base_urls()[0], "C:/data/x.png");
    // The rendered URL has a slash before the drive letter and path() does not, so path() can be
    // used directly as a file name.
    EXPECT_EQ(candidate.str(), "file:///C:/data/x.png");
    EXPECT_EQ(candidate.path(), "C:/data/x.png");
    // Backslashes are rewritten first and dot segments resolved afterwards: "a\..\b\.\c.png"
    // becomes "a/../b/./c.png" and then "b/c.png".
    EXPECT_EQ(zyk::resource_manager::make_candidate_url(zyk::url("file:///opt/sdk"), "a\\..\\b\\.\\c.png").str(),
              "file:///opt/sdk/b/c.png");
}

// Known folders and application identity.
class known_folders : public ::testing::Test {
protected:
    // Environment and names are process-wide, so the fixture saves the variables and resets the
    // static values; otherwise the result would depend on which test ran before.
    known_folders()
    {
        for (const char* name : {"USERPROFILE", "HOME"}) {
            // The value is copied at once, since a later setenv may invalidate the pointer from
            // getenv. A null pointer becomes nullopt, which keeps "not set" apart from "set but
            // empty".
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        zyk::resource_manager::_home.clear();
        zyk::resource_manager::_user.clear();
        zyk::resource_manager::set_appname("");
        zyk::resource_manager::set_company_name("");
    }
    ~known_folders() override
    {
        // A variable that was not set at the start is removed again rather than set to an empty
        // text.
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // A null value means that the variable is removed, which lets the table rows below express a
    // missing variable.
    static void set_env(const char* name, const char* value)
    {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

    static std::string folder(int id) { return zyk::resource_manager::get_known_folder_url(id).str(); }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    zyk::testing::log_capture log;
};

TEST_F(known_folders, home_and_user_from_the_environment)
{
    struct row {
        const char* userprofile;
        const char* home;
        std::string expected_home;
        std::string expected_user;
        std::vector<std::string> warnings;
    };
    // USERPROFILE wins over HOME, and the user is whatever follows the last slash of the home
    // folder: "C:/Users/ann" gives "ann". "/home/bob/" has nothing after its last slash, so the
    // user stays empty and a warning is logged.
    const row rows[] = {
        {"C:\\Users\\ann", "/home/bob", "C:/Users/ann", "ann", {}},
        {nullptr, "/home/bob", "/home/bob", "bob", {}},
        {nullptr, "/home/bob/", "/home/bob/", "", {"resource_manager::_user value setting failed"}},
        {nullptr, nullptr, "", "",
         {"resource_manager::_home value setting failed", "resource_manager::_user value setting failed"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected_home);
        // The constructor keeps earlier values when no variable is set, so without this reset the
        // last row would still see the home folder of the row before.
        zyk::resource_manager::_home.clear();
        zyk::resource_manager::_user.clear();
        set_env("USERPROFILE", r.userprofile);
        set_env("HOME", r.home);
        log.clear();
        // Construction is what reads the environment, so the variables must be set and the log
        // cleared before this line.
        zyk::resource_manager rm;
        EXPECT_EQ(zyk::resource_manager::_home, r.expected_home);
        EXPECT_EQ(zyk::resource_manager::_user, r.expected_user);
        EXPECT_EQ(log.messages(severity_level::warning), r.warnings);
        const auto or_not_set = [](const std::string& s) { return s.empty() ? std::string("not set") : s; };
        EXPECT_THAT(log.messages(severity_level::debug),
                    ElementsAre("_home: " + or_not_set(r.expected_home), "_user: " + or_not_set(r.expected_user),
                                "_tmp: " + zyk::resource_manager::get_temp_directory()));
    }

    // Without any home variable the earlier values stay.
    set_env("HOME", "/home/carl");
    { zyk::resource_manager rm; }
    set_env("HOME", nullptr);
    // Drops the records of the previous manager, so the check for no warnings covers only the
    // construction without a home variable.
    log.clear();
    { zyk::resource_manager rm; }
    EXPECT_EQ(zyk::resource_manager::_home, "/home/carl");
    EXPECT_THAT(log.messages(severity_level::warning), IsEmpty());
}

// Hosts pass the numbers; the names keep them.
static_assert(zyk::known_folder_id::desktop == 0 && zyk::known_folder_id::documents == 1 &&
              zyk::known_folder_id::temporary == 2 && zyk::known_folder_id::local_app_data == 3 &&
              zyk::known_folder_id::app_data == 4 && zyk::known_folder_id::app_data_alt == 5 &&
              zyk::known_folder_id::executable == 6);

TEST_F(known_folders, table_of_folders)
{
    zyk::testing::temp_folder home;
    // USERPROFILE would take precedence over the HOME value set next.
    set_env("USERPROFILE", nullptr);
    set_env("HOME", home.str().c_str());
    zyk::resource_manager rm;

    EXPECT_EQ(folder(0), home.str() + "/Desktop");
    EXPECT_EQ(folder(1), home.str() + "/Documents");
    EXPECT_EQ(folder(2), std::filesystem::temp_directory_path().generic_string());
    EXPECT_EQ(folder(3), home.str() + "/AppData/Local");
    const auto exe = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(zyk::resource_manager::get_executable_path(), exe.generic_string());
    // The executable's folder is the entry that ends in "/"; the desktop, documents and
    // application data texts have no trailing slash.
    EXPECT_EQ(folder(6), exe.parent_path().generic_string() + "/");
    for (int id = 0; id <= 6; ++id) {
        // Ids 4 and 5 throw until an application name is set, so they are left out here and
        // checked separately below.
        if (id != 4 && id != 5) {
            EXPECT_TRUE(zyk::resource_manager::get_known_folder_url(id).scheme().empty()) << id;
        }
    }

    for (int id : {4, 5}) {
        EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { (void)folder(id); })),
                  manager_error("Not initialized appname value read attempt"));
    }
    zyk::resource_manager::set_appname("Tesmar Viewer");
    EXPECT_EQ(folder(4), home.str() + "/AppData/Local/Tesmar Viewer");
    zyk::resource_manager::set_company_name("Tesmar");
    // The company becomes a parent folder of the application name, and folders 4 and 5 pick this
    // up on the next call.
    EXPECT_EQ(zyk::resource_manager::get_appname(), "Tesmar/Tesmar Viewer");
    EXPECT_EQ(folder(4), home.str() + "/AppData/Local/Tesmar/Tesmar Viewer");
    EXPECT_EQ(folder(5), folder(4));
    EXPECT_EQ(zyk::join_url(zyk::resource_manager::get_known_folder_url(4), zyk::url("serialized_framedata")).str(),
              home.str() + "/AppData/Local/Tesmar/Tesmar Viewer/serialized_framedata");

    // The texts follow a later change of the home folder.
    zyk::resource_manager::_home = "C:/Users/ann";
    EXPECT_EQ(folder(0), "C:/Users/ann/Desktop");
    EXPECT_EQ(zyk::resource_manager::get_known_folder_url(0).path(), "C:/Users/ann/Desktop");

    // Ids just outside the table on both sides. std::bad_function_call is the exception that an
    // empty std::function raises when it is called.
    for (int id : {7, -1}) {
        EXPECT_THROW((void)folder(id), std::bad_function_call) << id;
    }
    // Asking creates nothing on disk.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

} // namespace
