/*
 * Feeds made-up frames to analytics_capture_controller and checks which of them end up in which
 * recording. The frame() helper builds the input, the listener decodes a recording at the moment
 * it is announced, and files_on_disk() decodes what lies in the folder. Comparing the two shows
 * which files were left unannounced. Tests that expect a partial file destroy the controller
 * before they read the folder, since that closes the file.
 */
#include "support/cbor_reader.hpp"

#include <zyk/effect_player/internal/capture/analytics_capture_controller.hpp>

#include <zyk/testing/temp_folder.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::testing::decode_recording;
using zyk::testing::frame_numbers;
using zyk::testing::read_file;
using zyk::testing::recording;

// Remembers every announced path and reads the file at once, as a host
// uploading it would.
class listener : public zyk::interfaces::analytics_listener {
public:
    void on_capture_file_ready(std::string path) override
    {
        // Both lists grow together, so files[i] is the content of paths[i]. A file that is not
        // complete yet would fail to decode here, inside the announcement.
        paths.push_back(path);
        files.push_back(decode_recording(read_file(path)));
    }

    std::vector<std::string> paths;
    std::vector<recording> files;
};

// A frame without a face comes in two forms: none carries a result whose face is marked invalid,
// absent_result carries no result at all. The controller treats them differently.
enum class face_state { none, tracked, absent_result };

// The default size counts as an ordinary frame; tests pass 1920 x 1080 or 1080 x 1920 for a large
// one.
zyk::frame_data frame(std::uint64_t number, face_state kind, std::uint32_t width = 64, std::uint32_t height = 48)
{
    zyk::frame_data data;
    data.frame_number = number;
    if (kind != face_state::absent_result) {
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        result->faces.resize(1);
        // The result holds one face in both cases; the valid flag alone tells tracked from none.
        result->faces[0].face_rect.valid = kind == face_state::tracked ? 1 : 0;
        data.add_event(std::move(result));
    }
    // Starting from size_t keeps the product from being computed in 32 bits; 64 x 48 gives 9216
    // bytes.
    const auto pixels = std::size_t{width} * height * 3;
    data.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height),
        zyk::color_plane_vector(std::vector<std::uint8_t>(pixels, 0x80)), zyk::interfaces::pixel_format::rgb)));
    return data;
}

class analytics_capture : public ::testing::Test {
protected:
    // The arguments are in the opposite order to analytics_config, which takes the frame count
    // before the first frame.
    std::unique_ptr<zyk::analytics_capture_controller> controller(std::int32_t first_frame, std::int32_t frame_count)
    {
        return std::make_unique<zyk::analytics_capture_controller>(
            zyk::analytics_capture_controller::device_info_map{{"model", "test"}},
            zyk::interfaces::analytics_config{frame_count, first_frame, folder.str() + "/analytics"}, told);
    }

    // The folder may not exist when nothing was recorded; the list is then empty. Directory order
    // is unspecified, so the paths are sorted before decoding.
    std::vector<recording> files_on_disk() const
    {
        std::vector<fs::path> paths;
        if (fs::exists(folder.path() / "analytics")) {
            for (const auto& e : fs::directory_iterator(folder.path() / "analytics")) {
                paths.push_back(e.path());
            }
        }
        std::sort(paths.begin(), paths.end());
        std::vector<recording> files;
        for (const auto& p : paths) {
            files.push_back(decode_recording(read_file(p.string())));
        }
        return files;
    }

    // Controllers are locals of the tests, so they are gone before the fixture removes this
    // folder.
    zyk::testing::temp_folder folder;
    std::shared_ptr<listener> told = std::make_shared<listener>();
};

// With first frame 2 and count 3, frames 1 and 2 are passed over, 3 to 5 are written, and frame 6
// comes after the window.
TEST_F(analytics_capture, writes_one_window_of_face_frames_and_announces_it_once)
{
    auto c = controller(2, 3);
    for (std::uint64_t n = 1; n <= 6; ++n) {
        c->on_frame(frame(n, face_state::tracked));
    }
    ASSERT_EQ(told->paths.size(), 1u);
    EXPECT_EQ(fs::path(told->paths[0]).parent_path(), folder.path() / "analytics");
    // The announced file is already complete.
    const auto& file = told->files[0];
    EXPECT_EQ(frame_numbers(file), (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_EQ(file.header["compression_type"], "COMPRESSION_TYPE_ZLIB");
    EXPECT_EQ(file.header["device_info"], (nlohmann::json{{"model", "test"}}));
    for (const auto& f : file.frames) {
        EXPECT_TRUE(f.contains("full_img"));
        EXPECT_TRUE(f.contains("ftk_recognition_result"));
        EXPECT_EQ(f.size(), 5u) << "the frame numbers and the two keys only: " << f.dump().substr(0, 200);
    }
    // Still one file after the controller is gone: frame 6 did not open another.
    c.reset();
    EXPECT_EQ(files_on_disk().size(), 1u);
}

TEST_F(analytics_capture, a_faceless_frame_drops_the_partial_file_silently_and_starts_over)
{
    auto c = controller(1, 3);
    // Frame 1 passed over, 2 and 3 written, 4 has no face, then 5 passed
    // over and 6, 7, 8 form the whole window.
    const std::vector<face_state> kinds{face_state::tracked, face_state::tracked, face_state::tracked, face_state::none, face_state::tracked,
        face_state::absent_result, face_state::tracked, face_state::tracked, face_state::tracked};
    std::uint64_t n = 0;
    for (const auto kind : kinds) {
        c->on_frame(frame(++n, kind));
    }
    ASSERT_EQ(told->files.size(), 1u);
    // Frame 6 has no result at all. It is not written and does not restart the count, so the
    // pass-over of frame 5 still holds and the window is 7, 8, 9.
    EXPECT_EQ(frame_numbers(told->files[0]), (std::vector<std::uint64_t>{7, 8, 9}));
    c.reset();
    const auto files = files_on_disk();
    ASSERT_EQ(files.size(), 2u) << "the partial file stays, unannounced";
    std::vector<std::vector<std::uint64_t>> windows;
    for (const auto& f : files) {
        windows.push_back(frame_numbers(f));
    }
    // Sorted by content, so the check does not depend on how the files are named.
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(windows, (std::vector<std::vector<std::uint64_t>>{{2, 3}, {7, 8, 9}}));
}

// Frame 1 opens a window file, and the large frame 2 goes to its own file, announced first. Frame
// 2 does not count towards the window: 1, 3 and 4 are its three frames.
TEST_F(analytics_capture, a_large_face_frame_gets_a_file_of_its_own)
{
    auto c = controller(0, 3);
    c->on_frame(frame(1, face_state::tracked));
    c->on_frame(frame(2, face_state::tracked, 1920, 1080));
    c->on_frame(frame(3, face_state::tracked, 1000, 1000));
    c->on_frame(frame(4, face_state::tracked));
    ASSERT_EQ(told->files.size(), 2u);
    EXPECT_EQ(frame_numbers(told->files[0]), std::vector<std::uint64_t>{2});
    EXPECT_EQ(frame_numbers(told->files[1]), (std::vector<std::uint64_t>{3, 4}))
        << "the window goes on in a new file; 1000x1000 is an ordinary frame";
    // Complete: only large frames are recorded now.
    c->on_frame(frame(5, face_state::tracked));
    c->on_frame(frame(6, face_state::tracked, 1920, 1080));
    ASSERT_EQ(told->files.size(), 3u);
    EXPECT_EQ(frame_numbers(told->files[2]), std::vector<std::uint64_t>{6});
}

// A count of 0 or below means no window. Two controllers write to the same folder in turn, and the
// two files found at the end show that the second did not overwrite the first.
TEST_F(analytics_capture, without_a_window_only_large_frames_are_recorded)
{
    for (const std::int32_t count : {0, -1}) {
        auto c = controller(0, count);
        c->on_frame(frame(1, face_state::tracked));
        c->on_frame(frame(2, face_state::tracked, 1080, 1920));
    }
    ASSERT_EQ(told->files.size(), 2u);
    for (const auto& f : told->files) {
        EXPECT_EQ(frame_numbers(f), std::vector<std::uint64_t>{2});
    }
    EXPECT_EQ(files_on_disk().size(), 2u);
}

// Two of five frames are written, so the window is unfinished when the controller goes.
TEST_F(analytics_capture, destroying_a_controller_closes_its_file_without_announcing_it)
{
    auto c = controller(0, 5);
    c->on_frame(frame(1, face_state::tracked));
    c->on_frame(frame(2, face_state::tracked));
    c.reset();
    EXPECT_TRUE(told->paths.empty());
    const auto files = files_on_disk();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(frame_numbers(files[0]), (std::vector<std::uint64_t>{1, 2}));
}

// The file is written even with nobody to tell. A tracked face without a picture raises an
// exception instead of being passed over.
TEST_F(analytics_capture, works_without_a_listener_and_needs_the_full_image)
{
    auto c = std::make_unique<zyk::analytics_capture_controller>(zyk::analytics_capture_controller::device_info_map{},
        zyk::interfaces::analytics_config{1, 0, folder.str() + "/analytics"}, nullptr);
    c->on_frame(frame(1, face_state::tracked));
    EXPECT_EQ(files_on_disk().size(), 1u);

    zyk::frame_data no_image;
    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    result->faces.resize(1);
    result->faces[0].face_rect.valid = 1;
    no_image.add_event(std::move(result));
    EXPECT_ANY_THROW(c->on_frame(no_image));
}

// A negative first frame starts inside the window; the extremes of the
// range write nothing rather than overflow.
TEST_F(analytics_capture, first_frames_below_zero_shorten_the_window_and_the_extremes_write_nothing)
{
    // Positions count from 0 at frame 1. First frame -1 with count 3 covers positions -1, 0 and 1,
    // which leaves frames 1 and 2. The lowest value puts the whole window before the first frame,
    // the highest far beyond the fourth.
    struct window_case {
        std::int32_t first_frame;
        std::vector<std::uint64_t> written;
    };
    const std::vector<window_case> cases{{-1, {1, 2}}, {std::numeric_limits<std::int32_t>::min(), {}},
        {std::numeric_limits<std::int32_t>::max(), {}}};
    for (const auto& [first_frame, written] : cases) {
        // The listener is shared by the cases, so what the previous one announced is cleared.
        told->paths.clear();
        told->files.clear();
        auto c = controller(first_frame, 3);
        for (std::uint64_t n = 1; n <= 4; ++n) {
            c->on_frame(frame(n, face_state::tracked));
        }
        if (written.empty()) {
            EXPECT_TRUE(told->files.empty()) << first_frame;
        } else {
            ASSERT_EQ(told->files.size(), 1U) << first_frame;
            EXPECT_EQ(frame_numbers(told->files[0]), written) << first_frame;
        }
    }
}

} // namespace
