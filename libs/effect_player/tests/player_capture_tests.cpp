/*
 * Runs an effect player through frame-data and analytics captures, pushing numbered camera frames
 * into its recognizer and decoding the files that result. Both captures compete for one frame
 * callback on the recognizer, so the order of starts and stops decides where a frame goes. A
 * frame-data capture also widens the recognizer's feature set until it is stopped. The later tests
 * make writing fail through a file size limit or a tiny filesystem, then check what stays on disk
 * and that the host hears of the failure once.
 */
#include "support/cbor_reader.hpp"
#include "support/effect_folder.hpp"
#include "support/player_frames.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/interfaces/analytics.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/internal/frame_data_serializer.hpp>
#include <zyk/recognizer/feature_classes.hpp>
#include <zyk/testing/file_size_limit.hpp>
#include <zyk/testing/small_filesystem.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::testing::camera_frame;
using zyk::testing::decode_recording;
using zyk::testing::frame_numbers;
using zyk::testing::face;
using zyk::testing::read_file;
using zyk::testing::recording;
using zyk::interfaces::feature_id;

// A missing folder gives an empty list, so a test can assert that nothing was written before any
// capture has made the folder. The order of entries is unspecified, which is why callers index the
// result only after checking that it holds one file.
std::vector<fs::path> files_in(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// The errors the player reports to its host.
class told_errors : public zyk::interfaces::error_listener {
public:
    void on_error(const std::string& domain, const std::string& message) override
    {
        const std::lock_guard lock(mutex);
        errors.emplace_back(domain, message);
    }
    // Returns a copy made under the lock, so the caller can go through it while on_error may still
    // be adding entries.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> all() const
    {
        const std::lock_guard lock(mutex);
        return errors;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> errors;
};

// Has no lock, unlike told_errors: the tests read `paths` right after push_frames and count on the
// call having been made by then.
class told_paths : public zyk::interfaces::analytics_listener {
public:
    void on_capture_file_ready(std::string path) override { paths.push_back(path); }
    std::vector<std::string> paths;
};

// The folder fixture is a base class, so it is set up before the player is created and torn down
// after the `player` member is released.
class player_capture : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    player_capture()
    {
        player = zyk::effect_player::create({720, 1280, 0, 2, false, false});
    }

    [[nodiscard]] zyk::recognizer& recognizer() { return player->recognizer(); }
    [[nodiscard]] std::set<std::uint64_t> features() { return recognizer().get_features(); }

    // Pushes frames numbered first.. through the recognizer, one at a time.
    void push_frames(std::uint64_t first, std::uint64_t count, face kind)
    {
        // The range is half open: push_frames(3, 3, ...) pushes 3, 4 and 5, and a count of zero
        // pushes nothing.
        for (auto n = first; n < first + count; ++n) {
            (void)zyk::testing::process(recognizer(), camera_frame(n, kind));
        }
    }

    // Names the folder without creating it.
    [[nodiscard]] std::string recordings() const { return folder.str() + "/recordings"; }

    std::shared_ptr<zyk::effect_player> player;
};

TEST_F(player_capture, frame_data_capture_adds_the_mask_copies_of_active_segmentations_and_stop_removes_them)
{
    const auto pairs = zyk::feature_classes::mask_copy_pairs();
    const auto background = zyk::feature_classes::of(feature_id::background);
    // Zero stands for "not found"; the assertion after the loop ends the test if background has no
    // mask copy in the table.
    std::uint64_t background_copy = 0;
    for (const auto& [segmentation, copy] : pairs) {
        if (segmentation == background) {
            background_copy = copy;
        }
    }
    ASSERT_NE(background_copy, 0U);

    recognizer().set_features_ids({background});
    const auto requested = features();
    // The copy must be absent beforehand, or its appearance after the start and its removal by the
    // stop would prove nothing.
    ASSERT_EQ(requested.count(background_copy), 0U);

    player->start_framedata_capture(recordings(), std::string("first.cbor"));
    auto widened = requested;
    widened.insert(background_copy);
    EXPECT_EQ(features(), widened);

    // A second start widens again (nothing new) and leaves the recording.
    player->start_framedata_capture(folder.str() + "/elsewhere", std::nullopt);
    // The refused start leaves one warning and does not even create its folder.
    EXPECT_EQ(logs.messages(zyk::severity_level::warning),
        std::vector<std::string>{"Framedata capture launch attempt when it's already active."});
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
    EXPECT_EQ(features(), widened);

    // Two starts were made, yet a single stop restores the requested set: starts are not counted.
    // Background itself stays, since the host asked for it.
    player->stop_framedata_capture();
    EXPECT_EQ(features(), requested);
    EXPECT_EQ(features().count(background), 1U);
}

// Face tracking has no mask copy to add, so the set stays equal to `requested` through start and
// stop. The capture receives no frame, yet one file remains, because the file is made by the start
// and not by the first frame.
TEST_F(player_capture, without_segmentations_capture_leaves_the_features_and_a_stop_without_capture_changes_nothing)
{
    const auto face_tracking = zyk::feature_classes::of(feature_id::face_tracking);
    recognizer().set_features_ids({face_tracking});
    const auto requested = features();

    player->stop_framedata_capture();
    EXPECT_EQ(features(), requested);
    EXPECT_TRUE(files_in(recordings()).empty());

    player->start_framedata_capture(recordings(), std::nullopt);
    EXPECT_EQ(features(), requested);
    player->stop_framedata_capture();
    EXPECT_EQ(features(), requested);
    EXPECT_EQ(files_in(recordings()).size(), 1U);
}

TEST_F(player_capture, records_every_processed_frame_until_stopped)
{
    push_frames(1, 2, face::tracked); // before the capture: not recorded
    player->start_framedata_capture(recordings(), std::string("session.cbor"));
    push_frames(3, 3, face::tracked);
    // A frame without a face is recorded too: number 6 is in the expected list. Analytics capture
    // is the one that works on face sequences.
    push_frames(6, 1, face::none);
    player->stop_framedata_capture();
    push_frames(7, 2, face::tracked); // after it: not recorded

    const auto files = files_in(recordings());
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].filename(), "session.cbor");
    const auto file = decode_recording(read_file(files[0].string()));
    EXPECT_EQ(frame_numbers(file), (std::vector<std::uint64_t>{3, 4, 5, 6}));
    for (std::size_t i = 0; i < file.frames.size(); ++i) {
        EXPECT_FALSE(file.compressed[i]);
        EXPECT_TRUE(file.frames[i].contains("full_img")) << i;
    }
}

// The two sessions follow each other at once, so their names must differ even when hardly any time
// has passed. A shared name would show up as one file instead of two.
TEST_F(player_capture, captures_named_by_time_get_distinct_files_through_the_player)
{
    for (std::uint64_t session = 0; session < 2; ++session) {
        player->start_framedata_capture(recordings(), std::nullopt);
        push_frames(10 * session, 1, face::tracked);
        player->stop_framedata_capture();
    }
    const auto files = files_in(recordings());
    ASSERT_EQ(files.size(), 2U);
    for (const auto& f : files) {
        EXPECT_EQ(decode_recording(read_file(f.string())).frames.size(), 1U) << f;
    }
}

TEST_F(player_capture, a_recording_that_cannot_be_made_fails_the_start_and_leaves_no_capture)
{
    // A regular file stands where a parent folder is needed, so the recording's folder cannot be
    // created below it.
    const auto blocker = write("not_a_folder", "a file");
    EXPECT_THROW(player->start_framedata_capture(blocker + "/inside", std::nullopt), std::runtime_error);
    EXPECT_TRUE(logs.messages(zyk::severity_level::warning).empty());

    // Nothing runs: a new start is not refused.
    player->start_framedata_capture(recordings(), std::string("after.cbor"));
    push_frames(1, 1, face::tracked);
    player->stop_framedata_capture();
    // A start during an active capture logs a warning, so an empty list here shows that the failed
    // start left no capture behind.
    EXPECT_TRUE(logs.messages(zyk::severity_level::warning).empty());
    EXPECT_EQ(decode_recording(read_file(recordings() + "/after.cbor")).frames.size(), 1U);
}

TEST_F(player_capture, analytics_capture_writes_face_sequences_and_tells_the_listener_after_closing)
{
    const auto told = std::make_shared<told_paths>();
    // The settings {2, 1} turn frames 1 to 4 into one file: frame 1 is passed over, 2 and 3 fill
    // the sequence, and frame 4 opens no second file.
    player->start_analytics_capture({{"model", "test"}}, {2, 1, folder.str() + "/analytics"}, told);
    push_frames(1, 4, face::tracked);
    // The path arrives before the capture is stopped: filling the sequence closes the file.
    // Decoding it at this point checks that it is already complete when the listener hears of it.
    ASSERT_EQ(told->paths.size(), 1U);
    const auto file = decode_recording(read_file(told->paths[0]));
    EXPECT_EQ(frame_numbers(file), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(file.header["device_info"], nlohmann::json({{"model", "test"}}));
    player->stop_analytics_capture();
    EXPECT_EQ(files_in(folder.path() / "analytics").size(), 1U);
}

TEST_F(player_capture, the_capture_started_last_takes_the_recognizers_frames)
{
    const auto told = std::make_shared<told_paths>();
    const auto analytics = folder.path() / "analytics";

    // Frame-data capture after analytics capture: only the recording.
    player->start_analytics_capture({}, {2, 0, analytics.string()}, told);
    player->start_framedata_capture(recordings(), std::string("a.cbor"));
    push_frames(1, 3, face::tracked);
    player->stop_framedata_capture();
    EXPECT_EQ(frame_numbers(decode_recording(read_file(recordings() + "/a.cbor"))),
        (std::vector<std::uint64_t>{1, 2, 3}));
    // Starting analytics made no file either; one is opened only when frames arrive, and here the
    // recording took them all.
    EXPECT_TRUE(files_in(analytics).empty());
    EXPECT_TRUE(told->paths.empty());

    // The slot is empty after the stop: analytics does not get it back.
    push_frames(4, 2, face::tracked);
    EXPECT_TRUE(files_in(analytics).empty());

    // Analytics capture after frame-data capture: only analytics.
    player->start_framedata_capture(recordings(), std::string("b.cbor"));
    player->start_analytics_capture({}, {2, 0, analytics.string()}, told);
    push_frames(6, 2, face::tracked);
    ASSERT_EQ(told->paths.size(), 1U);
    EXPECT_EQ(frame_numbers(decode_recording(read_file(told->paths[0]))), (std::vector<std::uint64_t>{6, 7}));
    player->stop_framedata_capture();
    player->stop_analytics_capture();
    // The file exists from its start but holds no frames, because analytics took the callback
    // before frame 6 was pushed.
    EXPECT_TRUE(decode_recording(read_file(recordings() + "/b.cbor")).frames.empty());
}

class counted_frames : public zyk::interfaces::frame_data_listener {
public:
    void on_frame_data_processed(std::shared_ptr<zyk::interfaces::frame_data> /*frame*/) override { ++count; }
    int count = 0;
};

// A capture replaces the callback through which the player serves its listeners, and the stop
// leaves that place empty. Frames 1 and 2 are counted, 3 and 4 go to the recording, and 5 reaches
// neither, so the count stays at 2.
TEST_F(player_capture, frame_data_listeners_are_not_called_once_a_capture_has_taken_the_callback)
{
    const auto listener = std::make_shared<counted_frames>();
    player->add_frame_data_listener(listener);
    push_frames(1, 2, face::tracked);
    EXPECT_EQ(listener->count, 2);

    player->start_framedata_capture(recordings(), std::string("c.cbor"));
    push_frames(3, 2, face::tracked);
    player->stop_framedata_capture();
    // Adding a listener again does not put the player's callback back.
    player->add_frame_data_listener(listener);
    push_frames(5, 1, face::tracked);
    EXPECT_EQ(listener->count, 2);
    EXPECT_EQ(frame_numbers(decode_recording(read_file(recordings() + "/c.cbor"))),
        (std::vector<std::uint64_t>{3, 4}));
}

// The first capture wants three frames and gets two, so its file is still open at the restart. The
// new one wants a single frame, so frame 3 alone completes a file, and the first path told belongs
// to the second capture.
TEST_F(player_capture, restarting_analytics_capture_drops_the_open_file_without_telling)
{
    const auto told = std::make_shared<told_paths>();
    const auto analytics = folder.path() / "analytics";
    player->start_analytics_capture({}, {3, 0, analytics.string()}, told);
    push_frames(1, 2, face::tracked); // a sequence file is open
    player->start_analytics_capture({}, {1, 0, analytics.string()}, told);
    EXPECT_TRUE(told->paths.empty());
    push_frames(3, 1, face::tracked);
    ASSERT_EQ(told->paths.size(), 1U);
    EXPECT_EQ(frame_numbers(decode_recording(read_file(told->paths[0]))), std::vector<std::uint64_t>{3});
    player->stop_analytics_capture();
}

// The error records of the capture's stop (one channel or another).
std::size_t errors_saying(const zyk::testing::log_capture& logs, const std::string& text)
{
    // Counts records, not occurrences: a record that contains the text twice adds one.
    std::size_t count = 0;
    for (const auto& record : logs.at_least(zyk::severity_level::error)) {
        count += record.message.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST_F(player_capture, a_recording_on_a_full_disk_stops_at_the_first_failed_write_and_says_so_once)
{
    const auto told = std::make_shared<told_errors>();
    player->effect_manager()->add_error_listener(told);
    const std::string file = recordings() + "/full.cbor";
    player->start_framedata_capture(recordings(), std::string("full.cbor"));
    {
        // The header fits; no frame does: nothing whole is left to keep.
        const zyk::testing::file_size_limit full(fs::file_size(file) + 64);
        // Six frames are pushed although the first write fails, to show that the other five cause
        // no further attempts or reports.
        push_frames(1, 6, face::tracked);
    }

    const auto errors = told->all();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].first, "framedata_capture");
    EXPECT_THAT(errors[0].second, ::testing::StartsWith("Frame data recording stopped: At "));
    // Part of this text is the system's own wording for the error, so the expectation depends on
    // the platform's messages.
    EXPECT_THAT(errors[0].second,
        ::testing::EndsWith("Unable to write data to file " + file + ": File too large; the recording " + file
            + " was removed: it held no whole frame"));
    EXPECT_EQ(errors_saying(logs, "Unable to write"), 1U);
    EXPECT_FALSE(fs::exists(file));

    // The frames go on, and nothing more is tried or said.
    const auto frame = zyk::testing::process(recognizer(), camera_frame(7, face::tracked));
    EXPECT_EQ(frame.frame_number, 7U);
    EXPECT_EQ(told->all().size(), 1U);
    // The shorter text also matches failures other than writing, such as one met while closing or
    // removing the file.
    EXPECT_EQ(errors_saying(logs, "Unable to"), 1U);

    // Stopping is quiet, and a new recording starts as usual.
    player->stop_framedata_capture();
    EXPECT_EQ(errors_saying(logs, "Unable to"), 1U);
    player->start_framedata_capture(recordings(), std::string("after.cbor"));
    push_frames(8, 1, face::tracked);
    player->stop_framedata_capture();
    EXPECT_EQ(frame_numbers(decode_recording(read_file(recordings() + "/after.cbor"))), std::vector<std::uint64_t>{8});
}

// A filesystem that fills up, as a user's disk does: the recording keeps the
// frames written whole and reads to its end; the next one, with no room for
// a frame, leaves no file (whether its start or its first frame fails).
TEST_F(player_capture, a_recording_on_a_full_filesystem_keeps_its_whole_frames_and_the_next_leaves_no_file)
{
    const zyk::testing::small_filesystem disk(64 * 1024);
    // The small filesystem cannot be set up everywhere; the test is then skipped with the reason
    // instead of failing.
    if (!disk.available()) {
        GTEST_SKIP() << disk.why_not();
    }
    const auto told = std::make_shared<told_errors>();
    player->effect_manager()->add_error_listener(told);
    const auto on_disk = (disk.path() / "recordings").string();
    player->start_framedata_capture(on_disk, std::nullopt);
    const auto files = files_in(on_disk);
    ASSERT_EQ(files.size(), 1U);
    // The capture was named by time, so its path has to be learned from the folder.
    const std::string first = files[0].string();
    // Each frame holds a picture of some 9 KB: the disk is full within a few.
    std::uint64_t pushed = 0;
    // The cap of 100 ends the loop if no error is ever reported; the assertion on the error count
    // then fails instead of the test hanging.
    while (told->all().empty() && pushed < 100) {
        push_frames(++pushed, 1, face::tracked);
    }
    player->stop_framedata_capture();
    ASSERT_EQ(told->all().size(), 1U);
    const auto kept = frame_numbers(decode_recording(read_file(first)));
    ASSERT_FALSE(kept.empty());
    // The last frame pushed is the one that failed. If the error came with push 7, frames 1 to 6
    // must be readable.
    EXPECT_EQ(kept.size(), pushed - 1);
    EXPECT_THAT(told->all()[0].second,
        ::testing::EndsWith("Unable to write data to file " + first + ": No space left on device; the recording "
            + first + " keeps its " + std::to_string(kept.size()) + " whole frames"));

    std::string failure;
    // How much room the first recording left is not known, so both outcomes are accepted. If the
    // header does not fit, the start throws. If it fits, the first frame fails and a second error
    // reaches the listener. `failure` takes the message from either path for the shared check
    // below.
    try {
        player->start_framedata_capture(on_disk, std::nullopt);
        push_frames(pushed + 1, 1, face::tracked);
        player->stop_framedata_capture();
        ASSERT_EQ(told->all().size(), 2U);
        failure = told->all()[1].second;
        EXPECT_THAT(failure, ::testing::HasSubstr(" was removed: it held no whole frame"));
    } catch (const zyk::serialization::write_error& e) {
        failure = e.what();
        EXPECT_THAT(failure, ::testing::EndsWith("No space left on device; the file was removed"));
    }
    EXPECT_THAT(failure, ::testing::HasSubstr("Unable to write data to file " + on_disk + "/"));
    // Whichever way the second recording failed, its file is gone and the first one is untouched.
    EXPECT_EQ(files_in(on_disk), std::vector<fs::path>{first});
}

TEST_F(player_capture, analytics_capture_on_a_full_disk_stops_without_announcing_a_broken_file)
{
    const auto told = std::make_shared<told_errors>();
    player->effect_manager()->add_error_listener(told);
    const auto announced = std::make_shared<told_paths>();
    const auto analytics = folder.path() / "analytics";
    fs::create_directories(analytics);
    {
        // The file's header fits; the frames do not.
        const zyk::testing::file_size_limit full(64);
        // The limit is a plain 64 bytes, not added to a file size as in the recording test,
        // because analytics has no file yet at this point.
        player->start_analytics_capture({}, {3, 0, analytics.string()}, announced);
        // Five frames would be enough to fill a sequence of three, so the empty list of announced
        // paths comes from the failed write and not from a lack of frames.
        push_frames(1, 5, face::tracked);
    }
    EXPECT_TRUE(announced->paths.empty());
    const auto errors = told->all();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].first, "analytics_capture");
    EXPECT_THAT(errors[0].second, ::testing::StartsWith("Analytics recording stopped: "));
    EXPECT_THAT(errors[0].second, ::testing::HasSubstr("File too large"));

    // Stopped for good: later face frames start no file.
    const auto files_before = files_in(analytics).size();
    push_frames(6, 4, face::tracked);
    EXPECT_EQ(files_in(analytics).size(), files_before);
    EXPECT_EQ(told->all().size(), 1U);
    player->stop_analytics_capture();
}

} // namespace
