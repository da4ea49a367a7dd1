/*
 * Tests the file-driven frame sources, which check their input and then refuse to run, and the
 * helpers for frame intervals, crops and frame files. Constructors run through failure_of, which
 * turns an exception into a kind and a message. A table can thus tell rejected input, a logic
 * error, from accepted input, which ends in the runtime error "not implemented". The helpers are
 * checked against tables of inputs and exact results.
 */
#include "videos.hpp"

#include <zyk/hosk/camera/bin_mocker.hpp>
#include <zyk/hosk/camera/internal/capture.hpp>
#include <zyk/hosk/camera/video_mocker.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using zyk::rect;
using zyk::testing::temp_folder;
namespace internal = zyk::camera_internal;

// The base mocker on its own: nothing is started.
class plain_mocker : public zyk::camera_base_mocker {
public:
    plain_mocker()
        : camera_base_mocker({}, 30)
    {
    }
    void produce_frame() override {}
};

struct failure {
    std::string kind; // "runtime" or "logic"
    std::string message;
};

// The two standard exception types are not derived from each other, so the order of the handlers
// does not matter. An exception of another type passes through to the test. Logic errors carry
// their source position, and the line is taken out so that edits to the source do not break the
// comparison.
failure failure_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return {"runtime", e.what()};
    } catch (const std::logic_error& e) {
        return {"logic", zyk::testing::without_line(e.what())};
    }
    return {"none", ""};
}

TEST(mockers, construction_ends_with_the_source_message)
{
    temp_folder folder;
    const auto clip = zyk::hosk_testing::write_video(folder.str() + "/clip.avi", 64, 48, 30, 3);
    // Half a frame a second reads as 0 whole frames per second.
    const auto slow = zyk::hosk_testing::write_video(folder.str() + "/slow.avi", 64, 48, 0.5, 2);
    const auto still = folder.write("still.png", "not really a picture");
    const auto frames = folder.path() / "frames";
    folder.write("frames/0001.bin", "raw");
    const auto missing = folder.str() + "/missing";
    const std::string video_mocker = "libs/hosk/zyk/hosk/camera/video_mocker";
    const std::string bin_mocker = "libs/hosk/zyk/hosk/camera/bin_mocker";

    struct example {
        std::string name;
        std::function<void()> construct;
        failure expected;
    };
    // The clip is 64x48. A crop starting at x = 100 leaves nothing of it, and a crop of one pixel
    // is rounded down to even sides, 0x0, so both fail the same check of the frame size. The crop
    // of 21x21 becomes 20x20 and passes.
    const std::vector<example> examples = {
        {"playable video", [&] { zyk::camera_video_mocker({}, clip); }, {"runtime", "not implemented"}},
        {"through the factory", [&] { (void)zyk::camera_video_mocker::open_video_file({}, clip); },
            {"runtime", "not implemented"}},
        {"zero frame rate", [&] { zyk::camera_video_mocker({}, slow); }, {"runtime", "not implemented"}},
        {"crop inside", [&] { zyk::camera_video_mocker({}, clip, rect{10, 10, 21, 21}); },
            {"runtime", "not implemented"}},
        {"crop outside", [&] { zyk::camera_video_mocker({}, clip, rect{100, 0, 10, 10}); },
            {"logic", zyk::testing::located(video_mocker, "m_frame_size > 0")}},
        {"crop of one pixel", [&] { zyk::camera_video_mocker({}, clip, rect{0, 0, 1, 1}); },
            {"logic", zyk::testing::located(video_mocker, "m_frame_size > 0")}},
        {"folder of frames", [&] { zyk::camera_bin_mocker({}, frames.string(), 1280, 720, 0); },
            {"runtime", "not implemented"}},
        {"still image as folder", [&] { zyk::camera_bin_mocker({}, still, 1280, 720, 0); },
            {"logic", zyk::testing::located(bin_mocker, "fs::is_directory(dir_path)")}},
        {"missing folder", [&] { zyk::camera_bin_mocker({}, missing, 1280, 720, 0); },
            {"logic", zyk::testing::located(bin_mocker, "fs::is_directory(dir_path)")}},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.name);
        const auto got = failure_of(e.construct);
        EXPECT_EQ(got.kind, e.expected.kind);
        EXPECT_EQ(got.message, e.expected.message);
    }
}

TEST(mockers, base_refuses_to_run_and_keeps_the_default_interval)
{
    plain_mocker mocker;
    // 1000000 / 30 is 33333.3, cut to whole microseconds.
    EXPECT_EQ(mocker.frame_interval(), 33'333u);
    EXPECT_TRUE(mocker.resolution_names().empty());
    EXPECT_EQ(mocker.selected_resolution(), 0);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { mocker.metadata_request(); }, [&] { mocker.metadata_request_alt(); }, [&] { mocker.start(); }}) {
        EXPECT_THAT(call, testing::ThrowsMessage<std::runtime_error>(testing::StrEq("not implemented")));
    }
    EXPECT_FALSE(mocker.stop());
    EXPECT_TRUE(mocker.stop());
}

TEST(mockers, frame_interval_from_the_frame_rate)
{
    // A rate of 29.97 is first cut to 29, and 1000000 / 29 gives 34482. Cutting 0.5 would give 0
    // and a division by zero, so rates below one use the exact value. An infinite rate gives 1,
    // not 0.
    const std::vector<std::pair<double, std::uint32_t>> table = {
        {30, 33'333},
        {25, 40'000},
        {29.97, 34'482}, // whole frames per second
        {60, 16'666},
        {1, 1'000'000},
        {0.5, 2'000'000}, // below one frame a second: the exact interval
        {0, 33'333}, // unknown: 30 frames a second
        {-1, 33'333},
        {std::nan(""), 33'333},
        {std::numeric_limits<double>::infinity(), 1},
    };
    for (const auto& [rate, interval] : table) {
        EXPECT_EQ(internal::frame_interval_us(rate), interval) << rate << " frames a second";
    }
}

TEST(mockers, crop_is_clamped_to_the_frame_with_even_sides)
{
    struct example {
        rect crop;
        rect expected;
    };
    // The third crop runs from -5 to 15; the part inside is 15 wide, rounded down to 14. The
    // fourth has 64 - 50 = 14 columns and 48 - 40 = 8 rows left. In the last row x + width is
    // 2147485000, more than a signed 32-bit integer holds, so that sum must not be formed in 32
    // bits.
    const std::vector<example> table = {
        {{0, 0, 64, 48}, {0, 0, 64, 48}},
        {{10, 10, 21, 21}, {10, 10, 20, 20}},
        {{-5, -5, 20, 20}, {0, 0, 14, 14}},
        {{50, 40, 100, 100}, {50, 40, 14, 8}},
        {{63, 0, 10, 10}, {63, 0, 0, 10}}, // one column left: odd side becomes 0
        {{64, 0, 10, 10}, {0, 0, 0, 0}},
        {{0, 0, 0, 10}, {0, 0, 0, 0}},
        {{2'147'483'000, 0, 2'000, 10}, {0, 0, 0, 0}},
    };
    for (const auto& e : table) {
        const auto got = internal::clamp_crop(e.crop, 64, 48);
        EXPECT_EQ(got, e.expected) << e.crop.x << "," << e.crop.y << " " << e.crop.width << "x" << e.crop.height;
    }
}

TEST(mockers, frame_files_are_the_bin_files_in_ascending_order)
{
    temp_folder folder;
    // The files are created out of order, so that the order of creation cannot pass for sorting.
    // The suffix must match exactly: upper case does not count, nor does .bin in the middle of a
    // name.
    for (const auto* name : {"0002.bin", "0010.bin", "0001.bin", "upper.BIN", "frame.bin.txt", "notes.txt"}) {
        folder.write(name, "x");
    }
    EXPECT_THAT(internal::list_frame_files(folder.str()),
        testing::ElementsAre(folder.str() + "/0001.bin", folder.str() + "/0002.bin", folder.str() + "/0010.bin"));
    // A folder without frame files gives an empty list, not an error.
    folder.write("empty/readme.txt", "x");
    EXPECT_THAT(internal::list_frame_files(folder.str() + "/empty"), testing::IsEmpty());
}

} // namespace
