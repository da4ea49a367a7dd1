#include <zyk/testing/temp_folder.hpp>

#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/read_once.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two kinds of objects that loads make of one file.
struct picture {
    std::string bytes;
};
struct sound {
    std::string bytes;
    std::string cut;
};

class read_once_test : public ::testing::Test {
protected:
    read_once_test()
    {
        resources.add_scheme_handler("file");
        resources.add_effect_base_url("file://" + folder.str() + "/");
        folder.write("a.bin", std::string(3000, 'a'));
        folder.write("other.bin", std::string(1000, 'o'));
        EXPECT_EQ(::link((folder.path() / "a.bin").c_str(), (folder.path() / "hard.bin").c_str()), 0);
        fs::create_directory(folder.path() / "sub");
        fs::create_symlink("../a.bin", folder.path() / "sub" / "link.bin");
    }

    // The picture of the file `name`, counting the reads.
    std::shared_ptr<const picture> picture_of(const std::string& name)
    {
        return resources.read_once<picture>(name, "", [&](const std::vector<std::uint8_t>& bytes) {
            ++reads;
            return std::make_shared<picture>(picture{std::string(bytes.begin(), bytes.end())});
        });
    }
    std::shared_ptr<const sound> sound_of(const std::string& name, const std::string& cut)
    {
        return resources.read_once<sound>(name, cut, [&](const std::vector<std::uint8_t>& bytes) {
            ++reads;
            return std::make_shared<sound>(sound{std::string(bytes.begin(), bytes.end()), cut});
        });
    }

    zyk::testing::temp_folder folder;
    zyk::resource_manager resources;
    int reads = 0;
};

// While anything holds what a load made of a file, a load of the same file
// under any name (itself, a hard link, a link inside the folder, another
// spelling) takes it, unread and uncounted; another file is read.
TEST_F(read_once_test, a_file_under_several_names_is_read_once_while_what_was_made_is_held)
{
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 20);
    const zyk::load_budget budget(account);
    const auto first = picture_of("a.bin");
    EXPECT_EQ(first->bytes, std::string(3000, 'a'));
    for (const std::string name : {"a.bin", "./a.bin", "hard.bin", "sub/link.bin", "sub/../a.bin"}) {
        EXPECT_EQ(picture_of(name), first) << name;
    }
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(account->files_read(), 3000U);
    EXPECT_EQ(picture_of("other.bin")->bytes, std::string(1000, 'o'));
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(account->files_read(), 4000U);
}

// Objects of two types made of one file are two objects, each made by its
// own load; so are objects of one type made of one file read in two ways.
TEST_F(read_once_test, two_kinds_of_objects_made_of_one_file_never_mix)
{
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 20);
    const zyk::load_budget budget(account);
    const auto shown = picture_of("a.bin");
    const auto played = sound_of("hard.bin", "0 100");
    const auto cut = sound_of("sub/link.bin", "100 200");
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(played->cut, "0 100");
    EXPECT_EQ(cut->cut, "100 200");
    EXPECT_EQ(sound_of("a.bin", "0 100"), played);
    EXPECT_EQ(picture_of("hard.bin"), shown);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(account->files_read(), 9000U) << "each read counts";
}

// Once nothing holds what was made, the file is read again, and that read
// counts again against the bound of the files read together; a read past
// the bound is refused and not counted. Without a budget every load makes
// its own.
TEST_F(read_once_test, a_file_is_read_again_once_nothing_holds_it_and_every_read_counts)
{
    {
        const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", 7000);
        const zyk::load_budget budget(account);
        auto held = picture_of("a.bin");
        const auto other = picture_of("other.bin");
        held.reset();
        const auto again = picture_of("hard.bin");
        EXPECT_EQ(again->bytes, std::string(3000, 'a'));
        EXPECT_EQ(reads, 3);
        EXPECT_EQ(account->files_read(), 7000U);
        // Held, it is taken; released, its read would pass the bound.
        EXPECT_EQ(picture_of("a.bin"), again);
        EXPECT_THROW((void)sound_of("a.bin", ""), zyk::load_refused);
        EXPECT_EQ(account->files_read(), 7000U) << "what is refused is not counted";
    }
    reads = 0;
    const auto one = picture_of("a.bin");
    EXPECT_NE(picture_of("a.bin"), one);
    EXPECT_EQ(reads, 2);
}

// Two loads of one file on two threads for one account, both making it:
// the one kept first is what both take, the other goes.
TEST_F(read_once_test, two_loads_of_one_file_at_once_share_what_the_first_kept)
{
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 20);
    const zyk::file_identity file = zyk::regular_file(folder.path() / "a.bin").identity();
    std::latch both_making(2);
    std::latch first_kept(1);
    std::shared_ptr<const picture> first;
    std::thread other([&] {
        const zyk::load_budget budget(account);
        first = zyk::read_once<picture>(file, "", [&] {
            both_making.arrive_and_wait();
            return std::make_shared<picture>(picture{"first"});
        });
        first_kept.count_down();
    });
    const zyk::load_budget budget(account);
    const auto second = zyk::read_once<picture>(file, "", [&] {
        both_making.arrive_and_wait();
        first_kept.wait();
        return std::make_shared<picture>(picture{"second"});
    });
    other.join();
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->bytes, "first");
}

} // namespace
