/*
 * Checks how file URLs turn into resources, and how those resources behave when opened, read,
 * closed or refused. The handler tests build URLs from paths in a temporary folder and ask a
 * handler to find or open them; the resource tests skip the handlers and put a resource_impl over
 * std::fstream directly on a path. Opening reports trouble only through the state of the returned
 * stream, while read_all raises an exception. A resource holds one stream at a time, so a test
 * must close it before the next open or read_all. Many error checks compare the source location as
 * well as the text, which ties a message to the code that raises it.
 */
#include <zyk/testing/file_rights.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <zyk/utils/internal/resources/handlers/local_file_handler.hpp>
#include <zyk/utils/internal/resources/handlers/no_file_handler.hpp>
#include <zyk/utils/internal/resources/resource_io/resource_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;


TEST(local_file_handler, exists_for_any_entry_and_absent_otherwise)
{
    zyk::testing::temp_folder folder;
    const auto file = folder.write("a/file.bin", "x");
    std::filesystem::create_symlink(file, folder.path() / "link");
    // The target "gone" is never created. The link itself is on disk, yet exists must answer
    // false, because a link counts by what it leads to.
    std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "dangling");

    const zyk::local_file_handler handler;
    EXPECT_EQ(handler.get_scheme(), "file");
    EXPECT_TRUE(handler.exists(zyk::url("file://" + file)));
    EXPECT_TRUE(handler.exists(zyk::url("file://" + folder.str() + "/a")));
    EXPECT_TRUE(handler.exists(zyk::url("file://" + folder.str() + "/link")));
    EXPECT_FALSE(handler.exists(zyk::url("file://" + folder.str() + "/dangling")));
    EXPECT_FALSE(handler.exists(zyk::url("file://" + folder.str() + "/missing")));
    // A file used as a folder, an over-long name and the empty path count as absent.
    EXPECT_FALSE(handler.exists(zyk::url("file://" + file + "/below")));
    // A name of 300 characters is above the usual limit of 255 bytes, so the system reports an
    // error other than "not found"; exists must still answer false instead of raising it.
    EXPECT_FALSE(handler.exists(zyk::url("file://" + folder.str() + "/" + std::string(300, 'n'))));
    EXPECT_FALSE(handler.exists(zyk::url()));

    // Opening a missing file hands out a resource; only reading reveals it.
    auto missing = handler.open(zyk::url("file://" + folder.str() + "/missing"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->get_path(), folder.str() + "/missing");
    EXPECT_FALSE(missing->is_open());
    // Opening must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

TEST(local_file_handler, a_path_with_a_nul_byte_is_refused_not_cut)
{
    zyk::testing::temp_folder folder;
    const auto file = folder.write("a.txt", "x");
    // The length 5 counts the NUL and the four characters of ".png". Without it the literal would
    // end at the NUL and add nothing. Since a.txt exists, a path cut at the NUL would wrongly be
    // found.
    const zyk::url u("file://" + file + std::string("\0.png", 5));
    using zyk::testing::located;
    using zyk::testing::message_of;
    using zyk::testing::without_line;
    const auto expected = located("libs/utils/zyk/utils/internal/resources/handlers/local_file_handler",
                                  "File path contains a NUL byte: " + file + "\\x00.png");

    const zyk::local_file_handler handler;
    EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { (void)handler.exists(u); })), expected);
    EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { (void)handler.open(u); })), expected);
    EXPECT_EQ(without_line(message_of<std::runtime_error>([&] { (void)handler.open_existing(u); })), expected);
}

TEST(no_file_handler, finds_and_opens_nothing)
{
    const zyk::no_file_handler handler;
    EXPECT_EQ(handler.get_scheme(), "");
    EXPECT_FALSE(handler.exists(zyk::url("file:///")));
    EXPECT_EQ(handler.open(zyk::url("file:///")), nullptr);
    EXPECT_LOCATED_THROW((void)handler.open_existing(zyk::url("file:///x/y")), std::runtime_error,
        "libs/utils/zyk/utils/internal/resources/handlers/url_scheme_handler",
        "Attempted to get not existing resource: /x/y");
}

TEST(resource_impl, opens_once_at_a_time_and_reopens_after_close)
{
    zyk::testing::temp_folder folder;
    const auto path = folder.write("r.bin", "old content");
    zyk::resource_impl<std::fstream> res(path);
    EXPECT_FALSE(res.is_open());

    // A reference to the resource's own stream, so the later read through it shows whether the
    // refused opens moved or closed it.
    auto& in = res.open_read();
    EXPECT_TRUE(res.is_open());
    std::string word;
    in >> word;
    EXPECT_EQ(word, "old");

    // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the braced list needs one common type.
    for (auto open : {+[](zyk::resource& r) { (void)r.open_read(); }, +[](zyk::resource& r) { (void)r.open_write(); }}) {
        EXPECT_LOCATED_THROW(open(res), std::runtime_error,
            "libs/utils/zyk/utils/internal/resources/resource_io/resource_impl", "Resource already opened");
    }
    // The open stream is untouched by the refused opens.
    in >> word;
    EXPECT_EQ(word, "content");

    res.close();
    EXPECT_FALSE(res.is_open());
    // Opening for writing drops the old content: the 11 bytes of "old content" become the 3 bytes
    // of "new", with no tail left over.
    res.open_write() << "new";
    // Closing flushes the buffered bytes and frees the resource; read_all opens it itself and
    // would be refused while it is still open.
    res.close();
    EXPECT_EQ(res.get_path(), path);
    EXPECT_EQ(res.read_all(), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(res.is_open());
}

TEST(resource_impl, a_file_that_does_not_open_fails_the_stream_only)
{
    zyk::testing::temp_folder folder;
    zyk::resource_impl<std::fstream> res(folder.str() + "/missing.bin");
    EXPECT_TRUE(res.open_read().fail());
    EXPECT_FALSE(res.is_open());
    // A failed open leaves the resource closed, so a second try is not refused as "already
    // opened".
    EXPECT_NO_THROW((void)res.open_read());

    zyk::resource_impl<std::fstream> no_folder(folder.str() + "/none/out.bin");
    EXPECT_TRUE(no_folder.open_write().fail());
}

TEST(resource, read_all_returns_the_bytes_or_raises)
{
    zyk::testing::temp_folder folder;
    // Six bytes: a, NUL, b, CR, LF and 0xff. They would expose a read that stops at NUL or
    // translates line ends.
    const std::string binary("a\0b\r\n\xff", 6);
    zyk::resource_impl<std::fstream> file(folder.write("bin", binary));
    const auto bytes = file.read_all();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), binary);

    // An empty file is a successful read of zero bytes, not a failure.
    zyk::resource_impl<std::fstream> empty(folder.write("empty", ""));
    EXPECT_TRUE(empty.read_all().empty());
    EXPECT_FALSE(empty.is_open());

    // Refused on a resource the caller holds open: the caller's stream stays
    // open where it was.
    zyk::resource_impl<std::fstream> held(folder.write("held", "first second"));
    auto& in = held.open_read();
    std::string word;
    in >> word;
    EXPECT_LOCATED_THROW((void)held.read_all(), std::runtime_error,
        "libs/utils/zyk/utils/internal/resources/resource_io/resource_impl", "Resource already opened");
    ASSERT_TRUE(held.is_open());
    in >> word;
    // Getting "second" proves that the read position stayed just behind "first".
    EXPECT_EQ(word, "second");

    // Neither a missing file nor a folder yields invented content.
    for (const auto& path : {folder.str() + "/missing", folder.str()}) {
        zyk::resource_impl<std::fstream> res(path);
        EXPECT_THROW((void)res.read_all(), std::runtime_error) << path;
        EXPECT_FALSE(res.is_open());
    }
}

// A read that fails says why, in the system's words: the resource manager's
// reads (pictures, scripts, an effect's config.json) all come here.
TEST(resource, a_failed_read_names_the_resource_and_the_cause)
{
    zyk::testing::temp_folder folder;
    const std::string source = "libs/utils/zyk/utils/internal/resources/resource_io/resource";
    const auto read = [](const std::string& path) {
        zyk::resource_impl<std::fstream> res(path);
        (void)res.read_all();
    };
    struct failure {
        const char* what;
        std::string path;
        const char* cause;
    };
    // In the last case write returns the path of a regular file, and "/inner.png" then treats that
    // file as a folder.
    for (const auto& f : std::vector<failure>{
             {"missing", folder.str() + "/missing.png", "No such file or directory"},
             {"folder", folder.str(), "Is a directory"},
             {"under a file", folder.write("plain", "x") + "/inner.png", "Not a directory"},
         }) {
        EXPECT_LOCATED_THROW(read(f.path), std::runtime_error, source,
            "Resource can not be read: " + f.path + ": " + f.cause)
            << f.what;
    }

    const std::string locked = folder.str() + "/locked.png";
    zyk::testing::write_unreadable_file(locked, "picture");
    std::string text;
    // The exception is caught inside the callback and only its text is carried out. The result is
    // false when the rights could not be given up, and the text must not be compared then.
    const bool ran = zyk::testing::with_file_rights_held(
        [&] { text = message_of<std::runtime_error>([&] { read(locked); }); });
    if (!ran) {
        GTEST_SKIP() << "running as root, and no thread of this process can give up root's right to read any file";
    }
    EXPECT_EQ(without_line(text), located(source, "Resource can not be read: " + locked + ": Permission denied"));
}

} // namespace
