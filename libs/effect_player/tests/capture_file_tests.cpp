/*
 * Tests how capture files are named, created, written and closed, and how mask copy features are
 * added to and removed from a set of feature ids. The recording tests create a capture file in a
 * temporary folder, let it be destroyed, and only then decode the bytes on disk to check header
 * and frames. The naming tests depend on the process-wide time zone, which a scoped guard changes
 * and puts back. The mask tests work purely on in-memory tables and sets.
 */
#include "support/cbor_reader.hpp"

#include <zyk/effect_player/internal/capture/capture_file.hpp>
#include <zyk/effect_player/internal/capture/mask_copy_features.hpp>
#include <zyk/effect_player/internal/frame_data_serializer.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::testing::decode_recording;
using zyk::testing::read_file;

// Sets the process's time zone for one test.
class time_zone {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment. The tzset call makes the C library pick up the
    // new zone.
    explicit time_zone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the zone even when a test leaves early. An originally unset TZ is removed again
    // instead of being set to an empty string, which is a different setting.
    ~time_zone()
    {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the environment a second time, possibly after another guard had changed
    // it.
    time_zone(const time_zone&) = delete;
    time_zone& operator=(const time_zone&) = delete;

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> m_old;
};

// Returns bare names without the folder, sorted because directory iteration has no specified
// order. It does not descend into subfolders.
std::vector<std::string> file_names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(capture_file_name, is_the_local_time_padded_to_fixed_width)
{
    // 2024-03-07 09:05:01 UTC
    constexpr std::time_t when = 1709802301;
    struct case_t {
        const char* zone;
        const char* name;
    };
    // POSIX zone strings count hours west of UTC, so the sign looks reversed: XXX-10 is ten hours
    // ahead and turns 09:05 into 19:05, while XXX+10 is ten hours behind and gives 23:05 on the
    // previous day.
    for (const auto& c : {case_t{"UTC0", "2024-03-07_09-05-01.cbor"}, case_t{"XXX-10", "2024-03-07_19-05-01.cbor"},
             case_t{"XXX+10", "2024-03-06_23-05-01.cbor"}}) {
        // Lives for one iteration, so each case starts from the restored zone.
        const time_zone zone(c.zone);
        EXPECT_EQ(zyk::make_capture_file_name(when), c.name) << c.zone;
    }
}

TEST(capture_file_name, a_time_beyond_the_calendar_is_refused)
{
    // The year of the largest 64-bit time does not fit the int year field of std::tm, so the
    // conversion to local time fails.
    EXPECT_EQ(zyk::testing::message_of<std::runtime_error>(
                  [] { (void)zyk::make_capture_file_name(std::numeric_limits<std::time_t>::max()); }),
        "could not convert calendar time to local time");
}

TEST(capture_file_name, names_a_recording_started_now)
{
    // The clock may move to the next second between the calls, so the name is compared with one
    // taken before and one taken after.
    const auto before = zyk::make_capture_file_name(std::time(nullptr));
    const auto name = zyk::make_capture_file_name();
    const auto after = zyk::make_capture_file_name(std::time(nullptr));
    EXPECT_TRUE(name == before || name == after) << name;
    // The sample text only supplies the expected width: 19 characters of date and time plus 5 for
    // the extension, 24 in all.
    EXPECT_EQ(name.size(), std::string("2024-03-07_09-05-01.cbor").size());
}

TEST(create_frame_data_serializer, creates_missing_folders_and_records_the_chosen_keys)
{
    const zyk::testing::temp_folder root;
    const auto folder = root.str() + "/a/b";
    {
        // The inner scope destroys the capture file before the recording is read back. Neither a
        // nor b exists yet, so both folder levels must be created. The argument 1 shows up below
        // as zlib in the header.
        auto file = zyk::create_frame_data_serializer(
            folder, std::string("rec.cbor"), 1, {{"device", "phone"}}, std::vector<std::string>{"ftk_recognition_result"});
        EXPECT_EQ(file->path, folder + "/rec.cbor");
        // An assertion that stops the test, since the next lines dereference the pointer.
        ASSERT_NE(file->serializer, nullptr);
        EXPECT_EQ(file->serializer->feature_keys(), std::vector<std::string>{"ftk_recognition_result"});
        zyk::frame_data frame;
        frame.frame_number = 7;
        frame.add_event(zyk::allocate_unique<zyk::ftk_recognition_result>());
        file->write_frame(frame);
    }
    const auto recording = decode_recording(read_file(folder + "/rec.cbor"));
    EXPECT_EQ(recording.header["compression_type"], "COMPRESSION_TYPE_ZLIB");
    EXPECT_EQ(recording.header["device_info"]["device"], "phone");
    // Stops here on a wrong count, because frames[0] is indexed without a bounds check below.
    ASSERT_EQ(recording.frames.size(), 1u);
    EXPECT_TRUE(recording.compressed.at(0));
    EXPECT_TRUE(recording.frames[0].contains("ftk_recognition_result"));
}

TEST(create_frame_data_serializer, without_keys_records_every_known_key)
{
    const zyk::testing::temp_folder root;
    auto file = zyk::create_frame_data_serializer(root.str(), std::nullopt, 0, {}, std::nullopt);
    // Passing nullopt for the keys selects the full list, unlike the explicit one-key list in the
    // previous test.
    EXPECT_EQ(file->serializer->feature_keys().size(), zyk::serialization::feature_names().size());
}

TEST(create_frame_data_serializer, recordings_started_in_one_second_get_distinct_files)
{
    const zyk::testing::temp_folder root;
    std::vector<std::unique_ptr<zyk::capture_file>> files;
    for (int i = 0; i < 3; ++i) {
        // All three files stay open together and get no explicit name, so names built from the
        // same second would collide unless creation made them distinct.
        files.push_back(zyk::create_frame_data_serializer(root.str(), std::nullopt, 0, {}, std::nullopt));
    }
    std::set<std::string> paths;
    for (const auto& f : files) {
        paths.insert(f->path);
        EXPECT_EQ(fs::path(f->path).parent_path(), root.path());
    }
    EXPECT_EQ(paths.size(), 3u);
    // Destroys the capture files before their contents are decoded.
    files.clear();
    for (const auto& name : file_names(root.path())) {
        // Every file is a whole recording of its own.
        const auto recording = decode_recording(read_file((root.path() / name).string()));
        EXPECT_EQ(recording.header["compression_type"], "COMPRESSION_TYPE_NONE") << name;
        EXPECT_EQ(fs::path(name).extension(), ".cbor");
    }
    EXPECT_EQ(file_names(root.path()).size(), 3u);
}

TEST(create_frame_data_serializer, an_explicit_name_replaces_an_existing_file)
{
    const zyk::testing::temp_folder root;
    const auto old = root.write("rec.cbor", std::string(1000, 'x'));
    // The reset destroys the new capture file at once, so its contents can be measured on the next
    // line.
    zyk::create_frame_data_serializer(root.str(), std::string("rec.cbor"), 0, {}, std::nullopt).reset();
    // The old file held 1000 bytes, so a smaller size shows its contents were dropped, not
    // appended to or partly overwritten.
    EXPECT_LT(read_file(old).size(), 1000u);
    EXPECT_EQ(file_names(root.path()), std::vector<std::string>{"rec.cbor"});
}

TEST(create_frame_data_serializer, a_folder_that_cannot_be_made_is_reported)
{
    const zyk::testing::temp_folder root;
    // A regular file stands where a parent folder is needed, so creating sub beneath it fails with
    // "Not a directory".
    const auto blocker = root.write("file", "x");
    const auto message = zyk::testing::message_of<std::runtime_error>(
        [&] { (void)zyk::create_frame_data_serializer(blocker + "/sub", std::nullopt, 0, {}, std::nullopt); });
    EXPECT_EQ(zyk::testing::without_line(message),
        zyk::testing::located("libs/effect_player/zyk/effect_player/internal/capture/capture_file",
            "Folder creation failed: " + blocker + "/sub. Error: Not a directory"));
}

TEST(capture_file, without_a_serializer_writing_does_nothing)
{
    // A null serializer is an accepted state: write_frame must return without throwing.
    zyk::capture_file file("somewhere.cbor", nullptr);
    EXPECT_NO_THROW(file.write_frame(zyk::frame_data{}));
}

TEST(mask_copy_features, follow_the_active_segmentation_features)
{
    const auto table = zyk::make_mask_copy_features();
    // Stops the test on a wrong size, as the iterators taken below need at least two entries.
    ASSERT_EQ(table.size(), 5u);
    // A set drops duplicates, so its final size of 5 proves no two masks share a copy id.
    std::set<std::uint64_t> copies;
    for (const auto& [segmentation, copy] : table) {
        EXPECT_NE(segmentation, copy);
        copies.insert(copy);
    }
    EXPECT_EQ(copies.size(), 5u) << "each mask has its own copy feature";

    const auto first = table.begin();
    const auto second = std::next(first);
    // Stands for a feature outside the table, which both adding and removing must leave in place.
    const std::uint64_t unrelated = 1;
    std::set<std::uint64_t> request{first->first, unrelated};
    zyk::add_mask_copy_features(table, request);
    // Only the first segmentation feature was requested, so only its copy appears; the second
    // entry adds nothing.
    EXPECT_EQ(request, (std::set<std::uint64_t>{first->first, first->second, unrelated}));

    // Stopping removes every copy feature, also one whose segmentation
    // feature has gone meanwhile.
    request = {second->second, first->second, unrelated};
    zyk::remove_mask_copy_features(table, request);
    EXPECT_EQ(request, (std::set<std::uint64_t>{unrelated}));
}

} // namespace
