#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/read_once.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/utils/stop_request.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

const std::string regular_file_source = "libs/utils/zyk/utils/regular_file";

// A Unix socket bound under the path, while it lives.
class bound_socket {
public:
    explicit bound_socket(const fs::path& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound = m_fd >= 0 && path.native().size() < sizeof address.sun_path
            && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~bound_socket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bound_socket(const bound_socket&) = delete;
    bound_socket& operator=(const bound_socket&) = delete;

    bool bound = false;

private:
    int m_fd;
};

TEST(regular_file, reads_the_file_that_was_opened_whole)
{
    zyk::testing::temp_folder folder;
    const std::string content("a\0b\r\n\xff", 6);
    const fs::path path = folder.write("data.bin", content);
    const zyk::regular_file file(path);
    EXPECT_EQ(file.size(), content.size());
    std::size_t seen = 0;
    const auto bytes = file.read_all([&](std::size_t size) { seen = size; });
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    EXPECT_EQ(seen, content.size());

    // The size is asked before anything is read: a refusal reads nothing.
    EXPECT_THROW((void)file.read_all([](std::size_t) { throw std::length_error("too big"); }), std::length_error);

    // Another file put under the name meanwhile is not what is read: the
    // reopening name reaches the file that was opened and checked.
    folder.write("other.bin", "other");
    fs::rename(folder.path() / "other.bin", path);
    std::ifstream again(file.reopen_name(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), content);
    const auto read = file.read_all();
    EXPECT_EQ(std::string(read.begin(), read.end()), content);

    // Read at an offset, as a demuxer that seeks reads: fewer bytes only at
    // the end, none past it.
    char some[8] = {};
    EXPECT_EQ(file.read_at(2, some, 3), 3U);
    EXPECT_EQ(std::string(some, 3), content.substr(2, 3));
    EXPECT_EQ(file.read_at(4, some, sizeof some), 2U);
    EXPECT_EQ(std::string(some, 2), content.substr(4));
    EXPECT_EQ(file.read_at(100, some, sizeof some), 0U);
}

// What is not a regular file is refused when it is opened, without waiting
// for anything (a FIFO without a writer would hold a blocking open for
// ever), naming the path and what it is.
TEST(regular_file, anything_but_a_regular_file_is_refused_without_waiting)
{
    zyk::testing::temp_folder folder;
    const fs::path fifo = folder.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = folder.path() / "socket.wav";
    const bound_socket listening(socket);
    ASSERT_TRUE(listening.bound);
    struct refused {
        fs::path path;
        int error;
        std::string cause;
        std::optional<std::string> kind;
    };
    for (const auto& r : std::vector<refused>{
             {fifo, 0, "it is a FIFO, not a regular file", "a FIFO"},
             {socket, ENXIO, "No such device or address", "a socket"},
             {"/dev/null", 0, "it is a device, not a regular file", "a device"},
             {folder.path(), EISDIR, "it is a folder, not a regular file", "a folder"},
             {folder.path() / "missing.png", ENOENT, "No such file or directory", std::nullopt},
         }) {
        SCOPED_TRACE(r.path.string());
        try {
            const zyk::regular_file file(r.path);
            ADD_FAILURE() << "opened";
        } catch (const zyk::regular_file_error& e) {
            EXPECT_EQ(e.error(), r.error);
            EXPECT_EQ(e.cause(), r.cause);
            EXPECT_EQ(without_line(e.what()),
                located(regular_file_source, "cannot read " + r.path.string() + ": " + r.cause));
        }
        EXPECT_EQ(zyk::special_file_kind(r.path), r.kind);
    }
    EXPECT_EQ(zyk::special_file_kind(folder.write("plain.txt", "x")), std::nullopt);
}

// A load budget is the calling thread's, the innermost one answering; a
// refusal (std::bad_alloc) becomes load_refused, naming what was loaded and
// how much it would take; anything else the allowance raises passes on.
TEST(load_budget, the_innermost_budget_of_the_thread_answers_and_a_refusal_says_what_and_how_much)
{
    zyk::load_budget::check(std::size_t{1} << 40, "nothing asked"); // no budget: nothing happens
    EXPECT_FALSE(zyk::load_budget::active());
    std::vector<std::size_t> outer_asked;
    {
        const zyk::load_budget outer([&](std::size_t bytes) { outer_asked.push_back(bytes); });
        EXPECT_TRUE(zyk::load_budget::active());
        zyk::load_budget::check(10, "a");
        {
            const zyk::load_budget inner([](std::size_t bytes) {
                if (bytes > 1000) {
                    throw std::bad_alloc();
                }
            });
            zyk::load_budget::check(1000, "fits");
            try {
                zyk::load_budget::check((std::size_t{5} << 20) + 1, "The picture x.png");
                ADD_FAILURE() << "not refused";
            } catch (const zyk::load_refused& e) {
                const std::string refusal = "The picture x.png would take 6 MB, past the script's memory bound";
                EXPECT_EQ(e.refusal(), refusal);
                EXPECT_EQ(without_line(e.what()), located("libs/utils/zyk/utils/load_budget", refusal));
            }
            // Another thread has a budget of its own: none.
            bool other_thread_active = true;
            std::thread([&] { other_thread_active = zyk::load_budget::active(); }).join();
            EXPECT_FALSE(other_thread_active);
        }
        zyk::load_budget::check(20, "b");
        const zyk::load_budget failing([](std::size_t) { throw std::invalid_argument("no"); });
        EXPECT_THROW(zyk::load_budget::check(1, "c"), std::invalid_argument);
    }
    EXPECT_EQ(outer_asked, (std::vector<std::size_t>{10, 20}));
    EXPECT_FALSE(zyk::load_budget::active());
}

// The resource manager reads only regular files, and asks the budget of
// the reading thread for a file's size before it reads it.
// An effect's account is one budget for every thread that installs it: a
// load is asked for with what the loads under way on any of them hold (a
// file's bytes while they are decoded), the files read for it are bounded
// together, and its stop reaches a thread whose innermost budget is another
// one (a script's, during its call).
TEST(load_budget, an_account_counts_the_loads_under_way_and_the_files_read_on_every_thread_that_holds_it)
{
    constexpr std::size_t mb = std::size_t{1} << 20;
    const auto account = std::make_shared<zyk::load_account>(
        [](std::size_t bytes) {
            if (bytes > 100 * mb) {
                throw std::bad_alloc();
            }
        },
        "the bound of the effect's assets", 150 * mb);
    const auto refusal = [](const std::function<void()>& load) { return message_of<zyk::load_refused>(load); };
    {
        const zyk::load_budget budget(account);
        std::optional<zyk::load_budget::held> file;
        file.emplace(60 * mb);
        EXPECT_EQ(account->under_way(), 60 * mb);
        zyk::load_budget::check(40 * mb, "fits beside it");
        // Another thread that loads for the effect sees it too.
        std::string other;
        std::thread([&] {
            const zyk::load_budget same(account);
            other = refusal([] { zyk::load_budget::check(41 * mb, "the samples"); });
        }).join();
        EXPECT_THAT(other, ::testing::EndsWith("the samples would take 101 MB, past the bound of the effect's assets"));
        file.reset();
        EXPECT_EQ(account->under_way(), 0U);
        zyk::load_budget::check(100 * mb, "fits once the file went");

        // The files read together: what is refused is not counted.
        zyk::load_budget::check_file(90 * mb, "the file a");
        EXPECT_THAT(refusal([] { zyk::load_budget::check_file(61 * mb, "the file b"); }),
            ::testing::EndsWith("the file b would bring the files read for the effect's assets to 151 MB, past the "
                                "150 MB they may take together"));
        zyk::load_budget::check_file(60 * mb, "the file c");
        EXPECT_EQ(account->files_read(), 150 * mb);

        // Its stop, seen through a script's budget within it.
        const zyk::load_budget script([](std::size_t) {});
        EXPECT_FALSE(zyk::load_budget::stopped());
        account->stop();
        EXPECT_TRUE(zyk::load_budget::stopped());
    }
    EXPECT_FALSE(zyk::load_budget::stopped());
}

// The stops its owner raises (a reload, another load, the window's close)
// reach every read for the account under way then, on every thread that
// installed it or carries its stops (a video's decoding), and no read begun
// later; its stop for good reaches them all.
TEST(load_budget, a_stop_reaches_the_reads_under_way_on_every_thread_and_none_begun_later)
{
    const auto stops = std::make_shared<zyk::load_account::stop_count>(0);
    const auto account = std::make_shared<zyk::load_account>(nullptr);
    account->share_stop(stops);
    std::optional<zyk::load_budget::read_stops> carried_away;
    std::atomic<int> step{0};
    std::atomic<bool> seen_on_the_other_thread{false};
    // A thread that reads on for what was loaded under the account.
    const auto decoding = [&] {
        const zyk::load_budget::carried carried(*carried_away);
        EXPECT_FALSE(zyk::load_budget::stopped());
        step = 1;
        while (step.load() != 2) {
            std::this_thread::yield();
        }
        seen_on_the_other_thread = zyk::load_budget::stopped()
            && std::string(zyk::read_stop_cause()) == "the read was stopped: its effect was closed";
    };
    {
        const zyk::load_budget under_way(account);
        carried_away = zyk::load_budget::stops();
        std::thread reading(decoding);
        while (step.load() != 1) {
            std::this_thread::yield();
        }
        // Seen through a script's budget within it too.
        const zyk::load_budget script([](std::size_t) {});
        EXPECT_EQ(zyk::read_stop_cause(), nullptr);
        ++*stops;
        EXPECT_TRUE(zyk::load_budget::stopped());
        step = 2;
        reading.join();
        EXPECT_TRUE(seen_on_the_other_thread);
        const zyk::load_budget later(account);
        EXPECT_TRUE(zyk::load_budget::stopped()) << "the outer installations were under way";
    }
    {
        // Begun after the stop: they go on, until the stop for good.
        const zyk::load_budget later(account);
        EXPECT_FALSE(zyk::load_budget::stopped());
        std::thread([&] {
            const zyk::load_budget::carried carried(*carried_away);
            EXPECT_FALSE(zyk::load_budget::stopped());
            account->stop();
            EXPECT_TRUE(zyk::load_budget::stopped());
        }).join();
        EXPECT_TRUE(zyk::load_budget::stopped());
    }
    EXPECT_FALSE(zyk::load_budget::stopped());
}

// The account knows a file by what it is, not by its name: a hard link, a
// link inside the folder and another spelling of the name are the file it
// met first. What a load made of a file is found by the name the file was
// first met under while it is kept; every read counts among the files read,
// a file read again too, so that a file named many times is never read
// without end.
TEST(load_budget, an_account_knows_a_file_under_every_name_and_counts_every_read)
{
    zyk::testing::temp_folder folder;
    folder.write("a.bin", std::string(3000, 'a'));
    folder.write("other.bin", std::string(1000, 'o'));
    ASSERT_EQ(::link((folder.path() / "a.bin").c_str(), (folder.path() / "hard.bin").c_str()), 0);
    fs::create_directory(folder.path() / "sub");
    fs::create_symlink("../a.bin", folder.path() / "sub" / "link.bin");
    const auto identity = [&](const std::string& name) { return zyk::regular_file(folder.path(), name).identity(); };
    const zyk::file_identity a = identity("a.bin");
    for (const std::string name : {"./a.bin", "hard.bin", "sub/link.bin", "sub/../a.bin"}) {
        EXPECT_EQ(identity(name), a) << name;
    }
    EXPECT_NE(identity("other.bin"), a);
    EXPECT_EQ(zyk::regular_file(folder.path() / "hard.bin").identity(), a);

    // Sizes as the callers give them (the files here are small).
    constexpr std::size_t mb = std::size_t{1} << 20;
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", 5 * mb);
    const zyk::load_budget budget(account);
    // What a load made of a file, here the name it read it under, is what
    // a load of it under another name takes.
    const auto first_name = [&](const std::string& name) {
        return zyk::read_once<std::string>(identity(name), "", [&] { return std::make_shared<std::string>(name); });
    };
    const auto first = first_name("a.bin");
    EXPECT_EQ(*first, "a.bin");
    EXPECT_EQ(*first_name("sub/link.bin"), "a.bin");
    EXPECT_EQ(*first_name("other.bin"), "other.bin");

    zyk::load_budget::check_file(2 * mb, "the file a.bin");
    zyk::load_budget::check_file(2 * mb, "the file hard.bin");
    EXPECT_EQ(account->files_read(), 4 * mb) << "a file read again counts again";
    const zyk::file_identity other = identity("other.bin");
    zyk::load_budget::check_file(1 * mb, "the file other.bin");
    EXPECT_EQ(account->files_read(), 5 * mb);
    EXPECT_THAT(message_of<zyk::load_refused>([&] { zyk::load_budget::check_file(2 * mb, "the file ./a.bin"); }),
        ::testing::EndsWith("the file ./a.bin would bring the files read for the effect's assets to 7 MB, "
                            "past the 5 MB they may take together"));
    EXPECT_EQ(account->files_read(), 5 * mb) << "what is refused is not counted";
    // Changed since, under the same inode, it is another file.
    const fs::path changed = folder.path() / "other.bin";
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(1));
    EXPECT_NE(identity("other.bin"), other);

    const auto picture = [&](const std::string& name, int value) {
        return zyk::read_once<int>(identity(name), "picture", [&] { return std::make_shared<int>(value); });
    };
    auto made = picture("a.bin", 7);
    EXPECT_EQ(picture("a.bin", 8), made);
    EXPECT_EQ(*picture("other.bin", 9), 9);
    made.reset();
    EXPECT_EQ(*picture("a.bin", 10), 10) << "what went is not kept alive";
}

TEST(resource_manager_reads, only_regular_files_and_asks_the_budget_for_their_size_first)
{
    zyk::testing::temp_folder folder;
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + folder.str() + "/");
    folder.write("small.bin", std::string(100, 's'));
    folder.write("large.bin", std::string(3000, 'l'));
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.bin").c_str(), 0600), 0);

    EXPECT_THAT(message_of<std::runtime_error>([&] { (void)resources.read_binary("pipe.bin"); }),
        ::testing::EndsWith("Resource can not be read: " + folder.str() + "/pipe.bin: it is a FIFO, not a regular file"));

    std::vector<std::size_t> asked;
    const zyk::load_budget budget([&](std::size_t bytes) {
        asked.push_back(bytes);
        if (bytes > 1000) {
            throw std::bad_alloc();
        }
    });
    EXPECT_EQ(resources.read_text("small.bin"), std::string(100, 's'));
    EXPECT_THAT(message_of<zyk::load_refused>([&] { (void)resources.read_text("large.bin"); }),
        ::testing::HasSubstr("the file " + folder.str() + "/large.bin would take 1 MB, past the script's memory bound"));
    // The file's size before it is read, then its text beside its bytes.
    EXPECT_EQ(asked, (std::vector<std::size_t>{100, 200, 3000}));
}

// Every piece read_all reads; a hook of the test's own while it lives.
class piece_watch {
public:
    explicit piece_watch(std::function<void(int)> each = {})
    {
        s_each = std::move(each);
        s_pieces = 0;
        zyk::set_read_piece_hook([](const fs::path&) {
            const int piece = ++s_pieces;
            if (s_each) {
                s_each(piece);
            }
        });
    }
    ~piece_watch()
    {
        zyk::set_read_piece_hook(nullptr);
        s_each = nullptr;
        zyk::clear_stop_request();
    }
    piece_watch(const piece_watch&) = delete;
    piece_watch& operator=(const piece_watch&) = delete;

    [[nodiscard]] static int pieces() { return s_pieces; }

private:
    static inline std::function<void(int)> s_each;
    static inline std::atomic<int> s_pieces{0};
};

constexpr std::size_t piece = zyk::regular_file::read_piece_bytes;

// A file is read in pieces, each after the first preceded by a look at the
// stop request and at the thread's run: a stop (SIGTERM's request, a reload
// or a close that let the run go) ends the read before its next piece,
// naming the file and why, and what was read goes. A file of one piece is
// read whole (a fallback's files are read as the program ends).
TEST(regular_file, reads_in_pieces_and_stops_before_the_next_piece_when_asked_to)
{
    zyk::testing::temp_folder folder;
    const std::string content(3 * piece + piece / 2, 'p');
    const fs::path path = folder.write("data.bin", content);
    folder.write("small.txt", "small");
    {
        const piece_watch watch;
        const auto bytes = zyk::regular_file(path).read_all();
        EXPECT_EQ(bytes.size(), content.size());
        // Four pieces with bytes, and the one that finds the end.
        EXPECT_EQ(watch.pieces(), 5);
    }
    struct stop {
        std::string name;
        std::function<void()> ask;
        std::string cause;
    };
    std::atomic<bool> let_go{false};
    const auto effect = std::make_shared<zyk::load_account>(nullptr);
    for (const auto& s : std::vector<stop>{
             {"stop request", [] { zyk::request_stop(15); }, "the read was stopped: the program was asked to end"},
             {"run let go",
                 [&] {
                     zyk::set_let_go_flag(&let_go);
                     let_go = true;
                 },
                 "the read was stopped: its run was let go"},
             {"effect closed", [&] { effect->stop(); }, "the read was stopped: its effect was closed"},
         }) {
        SCOPED_TRACE(s.name);
        {
            // The read is for an effect, whose account the thread holds while
            // it reads for it.
            const zyk::load_budget budget(effect);
            const piece_watch watch([&](int n) {
                if (n == 2) {
                    s.ask();
                }
            });
            try {
                (void)zyk::regular_file(path).read_all();
                ADD_FAILURE() << "read whole";
            } catch (const zyk::read_stopped& e) {
                EXPECT_EQ(e.cause(), s.cause);
                EXPECT_EQ(without_line(e.what()),
                    located(regular_file_source, "cannot read " + path.string() + ": " + s.cause));
            }
            EXPECT_EQ(watch.pieces(), 2);
            // A read at an offset, asked while reads are to stop, reads
            // nothing.
            char some[4] = {};
            try {
                (void)zyk::regular_file(path).read_at(0, some, sizeof some);
                ADD_FAILURE() << "read at an offset";
            } catch (const zyk::read_stopped& e) {
                EXPECT_EQ(e.cause(), s.cause);
                EXPECT_STREQ(zyk::read_stop_cause(), s.cause.c_str());
            }
        }
        zyk::clear_stop_request();
        zyk::set_let_go_flag(nullptr);
        EXPECT_EQ(zyk::read_stop_cause(), nullptr);
    }

    // Through a resource, as every file an effect names is read.
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + folder.str() + "/");
    const piece_watch watch([](int) { zyk::request_stop(2); });
    EXPECT_THAT(message_of<std::runtime_error>([&] { (void)resources.read_binary("data.bin"); }),
        ::testing::EndsWith("Resource can not be read: " + path.string()
            + ": the read was stopped: the program was asked to end"));
    EXPECT_EQ(watch.pieces(), 2);
    EXPECT_EQ(resources.read_text("small.txt"), "small");
}

// A file of 20 GB that takes a few KB on disk is refused by its size before
// a piece of it is read, the refusal naming the file, what it would take
// and the bound; a file that grows while it is read is asked for again,
// before what it gained is kept, and refused there.
TEST(regular_file, a_file_past_the_bound_is_refused_by_its_size_and_one_that_grows_when_it_grows)
{
    zyk::testing::temp_folder folder;
    const fs::path sparse = folder.write("huge.png", "");
    fs::resize_file(sparse, std::uintmax_t{20} << 30);
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + folder.str() + "/");
    {
        const piece_watch watch;
        const zyk::load_budget bound(
            [](std::size_t bytes) {
                if (bytes > (std::size_t{1} << 30)) {
                    throw std::bad_alloc();
                }
            },
            "the 1024 MB bound of the assets an effect declares");
        const std::string refusal = message_of<zyk::load_refused>([&] { (void)resources.read_binary("huge.png"); });
        EXPECT_THAT(refusal, ::testing::EndsWith("the file " + sparse.string()
                                 + " would take 20480 MB, past the 1024 MB bound of the assets an effect declares"));
        EXPECT_EQ(watch.pieces(), 0);
    }

    const fs::path growing = folder.write("growing.bin", std::string(piece + piece / 2, 'g'));
    std::vector<std::size_t> asked;
    const piece_watch watch([&](int n) {
        if (n == 1) {
            // Another writer appends three pieces once the read has begun.
            std::ofstream(growing, std::ios::app | std::ios::binary) << std::string(3 * piece, 'h');
        }
    });
    const zyk::regular_file file(growing);
    EXPECT_THROW((void)file.read_all([&](std::size_t size) {
        asked.push_back(size);
        if (size > piece + piece / 2) {
            throw std::length_error("grew past the bound");
        }
    }),
        std::length_error);
    // The size at the opening, then the size it reached with the first
    // read past it (the look for the end, which found more), before that
    // was kept.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], piece + piece / 2);
    EXPECT_GT(asked[1], piece + piece / 2);
    EXPECT_LE(asked[1], 2 * piece);
    // A piece, the rest of the size at the opening, and the look past it.
    EXPECT_EQ(watch.pieces(), 3);
}

} // namespace

namespace {

// Runs with openat2 (the system's) and with the walk that replaces it where
// the system lacks it.
class without_openat2 {
public:
    explicit without_openat2(bool missing) { zyk::set_openat2_missing_for_tests(missing); }
    ~without_openat2() { zyk::set_openat2_missing_for_tests(false); }
    without_openat2(const without_openat2&) = delete;
    without_openat2& operator=(const without_openat2&) = delete;
};

// An effect folder below the test's folder, a file outside it, and links.
struct effect_with_links {
    zyk::testing::temp_folder folder;
    fs::path effect = folder.path() / "effect";
    fs::path outside;

    effect_with_links()
    {
        folder.write("effect/pics/a.png", "inside");
        outside = folder.write("secret.txt", "outside");
        fs::create_symlink(outside, effect / "out_absolute");
        fs::create_symlink("../secret.txt", effect / "out_relative");
        fs::create_symlink("pics/a.png", effect / "in_file");
        fs::create_symlink("pics", effect / "in_folder");
        fs::create_symlink(folder.path(), effect / "out_folder");
    }
};

} // namespace

// A name inside an effect's folder is opened beneath the folder: the open
// itself refuses a ".." or a link leading out of it, so no check made
// before it can be undone by a link swapped in meanwhile. Links that stay
// inside are followed by openat2; the walk that replaces it where the system
// lacks it follows none.
TEST(regular_file, a_name_is_opened_beneath_its_folder_and_never_leads_out_of_it)
{
    effect_with_links f;
    const std::string out_cause = "it leads out of the folder " + f.effect.string();
    const std::string link_cause = "it passes through a link, which is not followed here";
    const struct {
        std::string name;
        // What the open says with openat2 and with the walk; "" reads "inside".
        std::string with_openat2;
        std::string walking;
    } rows[] = {
        {"pics/a.png", "", ""},
        {"pics/../pics/a.png", "", ""},
        {"in_file", "", link_cause},
        {"in_folder/a.png", "", link_cause},
        {"../secret.txt", out_cause, out_cause},
        {"pics/../../secret.txt", out_cause, out_cause},
        {f.outside.string(), out_cause, out_cause},
        {"out_absolute", out_cause, link_cause},
        {"out_relative", out_cause, link_cause},
        {"out_folder/secret.txt", out_cause, link_cause},
    };
    for (const bool missing : {false, true}) {
        const without_openat2 mode(missing);
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name + (missing ? " (walk)" : " (openat2)"));
            const std::string& cause = missing ? r.walking : r.with_openat2;
            try {
                const zyk::regular_file file(f.effect, r.name);
                const auto bytes = file.read_all();
                EXPECT_EQ(cause, "");
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "inside");
            } catch (const zyk::regular_file_error& e) {
                EXPECT_EQ(e.cause(), cause);
                EXPECT_EQ(without_line(e.what()),
                    located(regular_file_source, "cannot read " + (f.effect / r.name).string() + ": " + cause));
            }
        }
    }
}

// The resource manager opens every file of an effect's folder beneath it:
// a picture that was there when the name was looked up, swapped for a link
// out of the folder before it is read, is refused, and so is a ".." name
// that would leave it. Another folder's files are a user's, read as they
// are named.
TEST(resource_manager_reads, a_file_of_an_effect_folder_swapped_for_a_link_out_of_it_is_never_followed)
{
    effect_with_links f;
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_effect_base_url("file://" + f.effect.generic_string() + "/");
    resources.add_base_url("file://" + f.folder.str() + "/");

    EXPECT_EQ(resources.effect_folder_of(f.effect.string() + "/pics/a.png"), f.effect.string());
    EXPECT_EQ(resources.effect_folder_of(f.outside.string()), "");
    EXPECT_EQ(resources.read_text("pics/a.png"), "inside");
    EXPECT_EQ(resources.read_text("in_folder/a.png"), "inside");
    // Found in the other folder, and never looked for above the effect's.
    EXPECT_EQ(resources.read_text("secret.txt"), "outside");
    EXPECT_FALSE(resources.exists("../secret.txt"));

    const auto found = resources.get_resource("pics/a.png", true);
    fs::remove(f.effect / "pics" / "a.png");
    fs::create_symlink(f.outside, f.effect / "pics" / "a.png");
    EXPECT_THAT(message_of<std::runtime_error>([&] { (void)found->read_all(); }),
        ::testing::EndsWith("Resource can not be read: " + f.effect.string() + "/pics/a.png: it leads out of the folder "
            + f.effect.string()));
    EXPECT_THROW((void)resources.read_text("file://" + f.effect.generic_string() + "/pics/a.png"), std::runtime_error);
    EXPECT_THAT(message_of<zyk::regular_file_error>(
                    [&] { (void)zyk::resource_manager::open_file(f.effect.string() + "/out_absolute"); }),
        ::testing::EndsWith(": it leads out of the folder " + f.effect.string()));
    EXPECT_EQ(zyk::resource_manager::open_file("file://" + f.outside.string()).size(), 7U);
}

// The door's piece-by-piece reads for readers with callbacks of their own (a
// decoder's I/O): at an offset, at the file's position and after a seek;
// a read past the first offset stops when a stop is asked for.
TEST(regular_file, reads_at_an_offset_and_at_its_position_and_stops_there_too)
{
    zyk::testing::temp_folder folder;
    const fs::path path = folder.write("data.bin", "0123456789");
    zyk::regular_file file(path);
    char buffer[16] = {};
    EXPECT_EQ(file.read_at(3, buffer, 4), 4U);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(file.read_at(20, buffer, 4), 0U);
    EXPECT_EQ(file.read(buffer, 6), 6U);
    EXPECT_EQ(file.position(), 6U);
    EXPECT_EQ(file.read(buffer, 16), 4U);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file.seek(-2, SEEK_END), 8U);
    EXPECT_EQ(file.seek(-3, SEEK_CUR), 5U);
    EXPECT_EQ(file.read(buffer, 1), 1U);
    EXPECT_EQ(buffer[0], '5');
    EXPECT_THROW((void)file.seek(-1, SEEK_SET), zyk::regular_file_error);

    const piece_watch watch([](int) { zyk::request_stop(); });
    EXPECT_THROW((void)file.read_at(0, buffer, 2), zyk::read_stopped);
    EXPECT_THROW((void)file.read(buffer, 2), zyk::read_stopped);
}
