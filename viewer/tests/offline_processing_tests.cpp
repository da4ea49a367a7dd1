#include "held_file.hpp"
#include "offline_test_kit.hpp"

#include <zyk/async/schedulers.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/utils/stop_request.hpp>

#include <stb_image.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zyk::viewer;
using zyk::testing::file_size_limit;
using zyk::viewer::testing::offline_test;
using zyk::viewer::testing::partial_files;
using zyk::viewer::testing::picture_kind;
using zyk::viewer::testing::picture_kind_of;
using zyk::viewer::testing::write_test_picture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(file_type_from_extension, kinds_by_the_last_components_extension)
{
    const std::vector<std::pair<std::string, file_type>> cases = {
        {"photo.JPG", file_type::image},
        {"a.jpeg", file_type::image},
        {"/x/b.Png", file_type::image},
        {"clip.MOV", file_type::video},
        {"clip.mp4", file_type::video},
        {"anim.GIF", file_type::video},
        {"notes.txt", file_type::unknown},
        {"README", file_type::unknown},
        {"folder.png/inside", file_type::unknown},
        {"archive.png.zip", file_type::unknown},
        {".png", file_type::image},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(file_type_from_extension(path), type) << path;
}

TEST(face_mocks, go_with_the_picture_or_video_beside_them)
{
    EXPECT_EQ(picture_mock_path("/x/photo.PNG"), "/x/photo.json");
    EXPECT_EQ(frame_mock_path("/x/clip.mp4", 5), "/x/clip_5.json");
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"/x/photo.json", "/x/photo.png", true},
        {"/x/photo.json", "/x/photo.JPG", true},
        {"/x/photo.JSON", "/x/photo.png", false}, // the lookup asks for ".json" exactly
        {"/y/photo.json", "/x/photo.png", false},  // beside it, not elsewhere
        {"/x/photo_1.json", "/x/photo.png", false},
        {"/x/clip_1.json", "/x/clip.mp4", true},
        {"/x/clip_250.json", "/x/clip.MOV", true},
        {"/x/clip.json", "/x/clip.mp4", false},
        {"/x/clip_.json", "/x/clip.mp4", false},
        {"/x/clip_05.json", "/x/clip.mp4", false}, // never looked up
        {"/x/clip_x.json", "/x/clip.mp4", false},
        {"/x/clip_2_1.json", "/x/clip.mp4", false},
        {"/x/notes.json", "/x/notes.txt", false},
    };
    for (const auto& [file, input, expected] : cases)
        EXPECT_EQ(is_face_mock_of(file, input), expected) << file << " beside " << input;
}

TEST_F(offline_test, an_image_is_written_beside_itself_in_the_format_its_name_asks)
{
    struct output_case {
        std::string input;
        std::string result_name;
        std::string expected;
        picture_kind kind;
    };
    const std::vector<output_case> cases = {
        {"photo.JPG", "", "photo_processed.JPG", picture_kind::jpeg},
        {"shot.jpeg", "", "shot_processed.jpeg", picture_kind::jpeg},
        // The content follows the extension: PNG for a ".png" name.
        {"photo.png", "out", "out.png", picture_kind::png},
        {"b.png", "", "b_processed.png", picture_kind::png},
    };
    for (const auto& c : cases) {
        write_test_picture(at(c.input), 6, 4);
        processor.result_name = c.result_name;
        offline_result result;
        const auto out = printed([&] { result = run_offline_processing(processor, {}, at(c.input), {}); });
        EXPECT_TRUE(result.ok()) << c.input << out;
        EXPECT_EQ(out, "process_image: image name: " + at(c.expected).string() + "\n");
        EXPECT_EQ(picture_kind_of(at(c.expected)), c.kind) << c.expected;
    }
    ASSERT_EQ(player.images.size(), cases.size());
    EXPECT_EQ(player.images[0].width, 6u);
    EXPECT_EQ(player.images[0].height, 4u);
    EXPECT_FALSE(player.images[0].ftk_debug_info.has_value());
    EXPECT_TRUE(player.starts.empty()); // still images use the player's own run
}

TEST_F(offline_test, the_drawn_picture_is_what_gets_written)
{
    write_test_picture(at("in.png"), 5, 3);
    ASSERT_TRUE(run_offline_processing(processor, {}, at("in.png"), {}).ok());
    int width = 0, height = 0, channels = 0;
    stbi_uc* written = stbi_load(at("in_processed.png").c_str(), &width, &height, &channels, 4);
    stbi_uc* input = stbi_load(at("in.png").c_str(), &width, &height, &channels, 4);
    ASSERT_NE(written, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);
    // The fake inverts: the file holds the player's picture, not the input.
    for (int i = 0; i < width * height * 4; i += 4) {
        EXPECT_EQ(written[i], 255 - input[i]);
        EXPECT_EQ(written[i + 3], 255);
    }
    stbi_image_free(written);
    stbi_image_free(input);
}

TEST_F(offline_test, a_face_mock_beside_the_picture_is_announced_and_passed_on)
{
    write_test_picture(at("face.png"), 4, 4);
    folder.write("face.json", zyk::viewer::testing::face_mock_text);
    const auto out = printed([&] { (void)run_offline_processing(processor, {}, at("face.png"), {}); });
    EXPECT_THAT(out, HasSubstr("Found json FTK mock: " + at("face.json").string() + "\n"));
    ASSERT_EQ(player.images.size(), 1u);
    EXPECT_EQ(player.images[0].ftk_debug_info, at("face.json").string());
}

// A JSON file beside a picture that is no face mock (an ordinary file of
// the same name, one the face engine's reader refuses, or no regular file at
// all) is passed over with a line naming it and why; the picture is
// processed without it.
TEST_F(offline_test, a_json_file_that_is_no_face_mock_is_passed_over_and_the_picture_processed)
{
    struct not_a_mock {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string why;
    };
    const std::vector<not_a_mock> cases{
        {"an ordinary JSON file", [&](const fs::path& p) { folder.write(p.filename().string(), "{\"title\": \"x\"}"); },
            "type must be array, but is string"},
        {"no pose", [&](const fs::path& p) { folder.write(p.filename().string(), "{\"landmarks\": [1, 2]}"); },
            "holds 0 face characteristics, fewer than the six of a pose"},
        {"not JSON", [&](const fs::path& p) { folder.write(p.filename().string(), "holiday notes"); }, "parse error"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
            "it is a FIFO, not a regular file"},
    };
    write_test_picture(at("holiday.png"), 4, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(at("holiday.json"));
        fs::remove(at("holiday_processed.png"));
        player.reset();
        c.make(at("holiday.json"));
        offline_result result;
        const auto out = printed([&] { result = run_offline_processing(processor, {}, at("holiday.png"), {}); });
        EXPECT_TRUE(result.ok()) << out;
        EXPECT_THAT(out, HasSubstr("Skipped " + at("holiday.json").string() + ": not a face mock: "));
        EXPECT_THAT(out, HasSubstr(c.why));
        ASSERT_EQ(player.images.size(), 1u);
        EXPECT_FALSE(player.images[0].ftk_debug_info.has_value());
        EXPECT_TRUE(fs::exists(at("holiday_processed.png")));
    }
}

TEST_F(offline_test, unknown_file_types_fail_with_a_message)
{
    folder.write("notes.txt", "text");
    offline_result result;
    auto out = printed([&] { result = run_offline_processing(processor, {}, at("notes.txt"), {}); });
    EXPECT_EQ(out, "error: \"Process file\" : unknown file type: " + at("notes.txt").string() + "\n");
    EXPECT_EQ(result.exit_code(), 1);

    // A FIFO named like a picture would hold an open for ever: it is refused
    // before anything is opened or written.
    ASSERT_EQ(::mkfifo(at("pipe.jpg").c_str(), 0600), 0);
    out = printed([&] { result = run_offline_processing(processor, {}, at("pipe.jpg"), {}); });
    EXPECT_EQ(out, "error: \"Process file\" : " + at("pipe.jpg").string() + " is a FIFO, not a regular file\n");
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_TRUE(player.images.empty());
}

TEST_F(offline_test, image_failures_are_reported_with_a_non_zero_status)
{
    struct failure_case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<failure_case> cases = {
        {"broken picture", [&] { folder.write("in.png", "not a picture"); },
            "Cannot decode the picture " + at("in.png").string() + ": unknown image type: data != nullptr"},
        {"effect failure",
            [&] {
                write_test_picture(at("in.png"), 4, 4);
                player.fail_at = static_cast<int>(player.images.size()) + 1;
                player.failure = "no effect";
            },
            "no effect"},
        {"output not writable",
            [&] {
                write_test_picture(at("in.png"), 4, 4);
                fs::create_directories(at("in_processed.png")); // a folder takes the name
            },
            "cannot write " + at("in_processed.png").string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        c.arrange();
        offline_result result;
        const auto out = printed([&] { result = run_offline_processing(processor, {}, at("in.png"), {}); });
        EXPECT_EQ(result.exit_code(), 1) << c.name;
        EXPECT_THAT(out, HasSubstr("process_image: \"Process image\" call failed: ")) << c.name;
        EXPECT_THAT(out, HasSubstr(c.message + "\n")) << c.name;
        fs::remove_all(at("in.png"));
        fs::remove_all(at("in_processed.png"));
        // Nothing is left under a temporary name either.
        EXPECT_THAT(names_in(""), ElementsAre()) << c.name;
    }
}

TEST_F(offline_test, a_folder_goes_to_a_sibling_folder_entry_by_entry)
{
    write_test_picture(at("shots/a.jpg"), 4, 4);
    write_test_picture(at("shots/b.png"), 4, 4);
    folder.write("shots/notes.txt", "text");
    fs::create_directories(at("shots/inner"));
    write_test_picture(at("shots/inner/deep.png"), 4, 4);

    offline_result result;
    const auto out = printed([&] { result = run_offline_processing(processor, {}, at("shots"), {}); });
    EXPECT_THAT(names_in("shots_processed"), ElementsAre("a_processed.jpg", "b_processed.png"));
    EXPECT_EQ(picture_kind_of(at("shots_processed/a_processed.jpg")), picture_kind::jpeg);
    EXPECT_EQ(picture_kind_of(at("shots_processed/b_processed.png")), picture_kind::png);
    // The text file and the sub-folder are passed over with a line each;
    // sub-folders are not entered.
    EXPECT_EQ(player.images.size(), 2u);
    EXPECT_TRUE(result.ok()) << out;
    EXPECT_THAT(out, HasSubstr("Skipped " + at("shots/notes.txt").string() + ": neither a picture nor a video\n"));
    EXPECT_THAT(out, HasSubstr("Skipped " + at("shots/inner").string() + ": a folder is not processed\n"));
    EXPECT_THAT(out, HasSubstr("process_image: image name: " + at("shots_processed/a_processed.jpg").string()));
}

TEST_F(offline_test, result_folder_and_result_name_place_the_outputs)
{
    write_test_picture(at("shots/a.jpg"), 4, 4);
    write_test_picture(at("shots/b.png"), 4, 4);

    // A result folder takes the outputs itself; it need not exist yet.
    ASSERT_TRUE(run_offline_processing(processor, {}, at("shots"), at("X")).ok());
    EXPECT_THAT(names_in("X"), ElementsAre("a_processed.jpg", "b_processed.png"));

    // A result name names the new folder and every image in it.
    processor.result_name = "R";
    ASSERT_TRUE(run_offline_processing(processor, {}, at("shots"), {}).ok());
    EXPECT_THAT(names_in("R"), ElementsAre("R.jpg", "R.png"));

    // A single file with both.
    ASSERT_TRUE(run_offline_processing(processor, {}, at("shots/a.jpg"), at("Y")).ok());
    EXPECT_THAT(names_in("Y"), ElementsAre("R.jpg"));
}

TEST_F(offline_test, inputs_sharing_a_result_name_do_not_overwrite_each_other)
{
    write_test_picture(at("shots/a.jpg"), 4, 4);
    write_test_picture(at("shots/b.jpg"), 4, 4);
    write_test_picture(at("shots/c.jpg"), 4, 4);
    write_test_picture(at("shots/d.png"), 4, 4);
    processor.result_name = "R";
    offline_result result;
    const auto out = printed([&] { result = run_offline_processing(processor, {}, at("shots"), {}); });
    ASSERT_TRUE(result.ok()) << out;
    EXPECT_THAT(names_in("R"), ElementsAre("R.jpg", "R.png", "R_2.jpg", "R_3.jpg"));
    // Every actual name is printed.
    EXPECT_THAT(out, HasSubstr("image name: " + at("R/R_3.jpg").string() + "\n"));

    // A new run starts afresh and replaces its own earlier outputs.
    ASSERT_TRUE(run_offline_processing(processor, {}, at("shots"), {}).ok());
    EXPECT_EQ(names_in("R").size(), 4u);
}

TEST_F(offline_test, online_folders_run_their_sorted_images_through_one_video_run)
{
    write_test_picture(at("shots/b.png"), 4, 2);
    write_test_picture(at("shots/a.jpg"), 4, 2);
    folder.write("shots/a.json", zyk::viewer::testing::face_mock_text);
    folder.write("shots/notes.txt", "text");

    offline_result result;
    const auto out = printed([&] { result = run_offline_processing(processor, {true}, at("shots"), {}); });
    ASSERT_TRUE(result.ok()) << out;
    EXPECT_THAT(out, HasSubstr("process_image: image name: a.jpg\nFound json FTK mock: "
                               + at("shots/a.json").string() + "\nprocess_image: image name: b.png\n"));
    ASSERT_EQ(player.starts.size(), 1u);
    EXPECT_EQ(player.starts[0].width, 4);
    EXPECT_EQ(player.starts[0].height, 2);
    EXPECT_TRUE(player.starts[0].manage_media);
    EXPECT_FALSE(player.starts[0].recognizer_video_mode);
    ASSERT_EQ(player.frames.size(), 2u);
    EXPECT_EQ(player.frames[0].passes, 1);
    EXPECT_EQ(player.frames[0].ftk_debug_info, at("shots/a.json").string());
    EXPECT_FALSE(player.frames[1].ftk_debug_info.has_value());
    EXPECT_THAT(player.draw_times, ElementsAre(0u, 0u));
    EXPECT_THAT(player.stops, ElementsAre(false));
    // Each output keeps its input's name, in the format that name asks for.
    EXPECT_THAT(names_in("shots_processed"), ElementsAre("a.jpg", "b.png"));
    EXPECT_EQ(picture_kind_of(at("shots_processed/a.jpg")), picture_kind::jpeg);
    EXPECT_EQ(picture_kind_of(at("shots_processed/b.png")), picture_kind::png);
}

TEST_F(offline_test, online_pictures_of_other_sizes_each_get_their_own_run_and_size)
{
    const std::vector<std::tuple<std::string, int, int>> pictures = {
        {"a.png", 4, 2}, {"b.png", 8, 6}, {"c.png", 8, 6}, {"d.png", 2, 2}};
    for (const auto& [name, width, height] : pictures)
        write_test_picture(at("shots/" + name), width, height);

    offline_result result;
    const auto out = printed([&] { result = run_offline_processing(processor, {true}, at("shots"), {}); });
    ASSERT_TRUE(result.ok()) << out;
    // Pictures of one size share a run; each new size starts one.
    ASSERT_EQ(player.starts.size(), 3u);
    EXPECT_EQ(std::pair(player.starts[1].width, player.starts[1].height), std::pair(8, 6));
    EXPECT_EQ(std::pair(player.starts[2].width, player.starts[2].height), std::pair(2, 2));
    EXPECT_THAT(player.stops, ElementsAre(false, false, false));
    EXPECT_FALSE(player.in_video_processing);
    for (const auto& [name, width, height] : pictures) {
        int written_width = 0, written_height = 0, channels = 0;
        ASSERT_NE(stbi_info(at("shots_processed/" + name).c_str(), &written_width, &written_height, &channels), 0)
            << name;
        EXPECT_EQ(written_width, width) << name;
        EXPECT_EQ(written_height, height) << name;
    }
}

TEST_F(offline_test, an_online_folder_leaves_video_processing_whatever_fails)
{
    // Without images: an empty output folder, no run at all.
    fs::create_directories(at("empty"));
    offline_result result;
    auto out = printed([&] { result = run_offline_processing(processor, {true}, at("empty"), {}); });
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(out, "");
    EXPECT_TRUE(names_in("empty_processed").empty());
    EXPECT_TRUE(player.starts.empty());
    EXPECT_TRUE(player.stops.empty());

    // A failing image is reported, the others are written and the run ends.
    write_test_picture(at("shots/a.png"), 4, 4);
    write_test_picture(at("shots/b.png"), 4, 4);
    write_test_picture(at("shots/c.png"), 4, 4);
    player.fail_at = 2;
    out = printed([&] { result = run_offline_processing(processor, {true}, at("shots"), {}); });
    EXPECT_EQ(result.failures, 1);
    EXPECT_THAT(out, HasSubstr("process_image: \"Process image\" call failed: effect failed\n"));
    EXPECT_THAT(names_in("shots_processed"), ElementsAre("a.png", "c.png"));
    EXPECT_EQ(player.stops.size(), 1u);
    EXPECT_FALSE(player.in_video_processing);
}

// A result folder that cannot be made ends the run before anything is
// processed, saying why: what stands in its way, or where a link to nowhere
// leads. A link to a folder is the folder.
TEST_F(offline_test, a_result_folder_that_cannot_be_made_ends_the_run_saying_why)
{
    write_test_picture(at("shots/a.png"), 4, 4);
    fs::create_directories(at("elsewhere"));
    struct in_the_way {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string why; // empty: it works
    };
    const std::vector<in_the_way> cases{
        {"a file", [&](const fs::path& p) { folder.write(p.filename().string(), "a file in the way"); },
            "it is a file, not a folder"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO, not a folder"},
        {"a link to nowhere", [&](const fs::path& p) { fs::create_directory_symlink(at("gone"), p); },
            "it is a link to " + at("gone").string() + ", which does not exist"},
        {"a folder below a missing one", [&](const fs::path&) {}, "No such file or directory"},
        {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(at("elsewhere"), p); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path result_folder = c.why == "No such file or directory" ? at("missing/out") : at("out");
        fs::remove(at("out"));
        player.reset();
        c.make(result_folder);
        offline_result result;
        const auto out = printed([&] { result = run_offline_processing(processor, {}, at("shots"), result_folder); });
        if (c.why.empty()) {
            EXPECT_TRUE(result.ok()) << out;
            EXPECT_TRUE(fs::exists(at("elsewhere/a_processed.png")));
            continue;
        }
        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_THAT(out, HasSubstr("error: \"Offline processing\" failed: "));
        EXPECT_THAT(out, HasSubstr("cannot make the result folder " + result_folder.string() + ": " + c.why + "\n"));
        EXPECT_TRUE(player.images.empty());
    }
    EXPECT_FALSE(fs::exists(at("gone")));
}

// Names of temporary results and the process that wrote them; anything else
// is no temporary result.
TEST(partial_result_owner, reads_the_process_from_a_temporary_results_name)
{
    EXPECT_EQ(partial_result_owner(partial_path("/x/photo_processed.jpg")), ::getpid());
    const std::vector<std::pair<const char*, std::optional<pid_t>>> names{
        {".x.partial-123.png", 123},
        {".clip.mp4_processed.partial-77.mp4", 77},
        {".R.partial-5", 5},
        {"x.partial-123.png", std::nullopt},   // not hidden
        {".x.partial-.png", std::nullopt},     // no process
        {".x.partial-12a.png", std::nullopt},  // not a number
        {".x.partial-012.png", std::nullopt},  // never written so
        {".x.partial-1.tar.gz", std::nullopt}, // the extension has one dot
        {".partial-5.png", std::nullopt},      // no name before it
        {".x.partial-99999999999.png", std::nullopt},
    };
    for (const auto& [name, owner] : names)
        EXPECT_EQ(partial_result_owner(fs::path("/x") / name), owner) << name;
}

// A temporary result is its run's while the run holds it, whatever number
// its name bears: the clean-up of another run removes only those no process
// holds, and only this user's.
TEST_F(offline_test, temporary_results_are_held_by_their_run_and_only_unheld_ones_are_cleared)
{
    std::optional<partial_result> writing(std::in_place, at("photo_processed.png"));
    EXPECT_TRUE(fs::exists(writing->path()));
    EXPECT_FALSE(writing->written()) << "made empty";
    // Another live run's, under a number that names no process here.
    const zyk::viewer::testing::held_file other(at(".clip_processed.partial-999999.mp4"));
    ASSERT_TRUE(other.held());
    // Unheld: one under this very process's number (a number used again),
    // and one of another user's.
    folder.write(".old.partial-" + std::to_string(::getpid()) + ".png", "half a picture");
    folder.write(".theirs.partial-12.png", "half a picture");
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chown(at(".theirs.partial-12.png").c_str(), 65534, 65534), 0);
    }

    const auto out = printed([&] { remove_stale_partial_results(folder.path()); });
    EXPECT_THAT(out, HasSubstr("Removed " + at(".old.partial-" + std::to_string(::getpid()) + ".png").string()
                         + ": an unfinished result of a run that ended (process " + std::to_string(::getpid())
                         + ")\n"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), as_root ? 1 : 2) << out;
    EXPECT_FALSE(fs::exists(at(".old.partial-" + std::to_string(::getpid()) + ".png")));
    EXPECT_TRUE(fs::exists(writing->path()));
    EXPECT_TRUE(fs::exists(at(".clip_processed.partial-999999.mp4")));
    EXPECT_EQ(fs::exists(at(".theirs.partial-12.png")), as_root);

    // A second writer of the same temporary name waits for it a moment, then
    // gives up naming both.
    try {
        partial_result twin(at("photo_processed.png"));
        ADD_FAILURE() << "two writers of one temporary name";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::EndsWith("cannot write " + at("photo_processed.png").string()
                                  + ": another run is writing " + writing->path().string()));
    }
    // Let go, it is removed.
    const fs::path temporary = writing->path();
    writing.reset();
    EXPECT_FALSE(fs::exists(temporary));
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string bytes;
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        files[fs::relative(entry.path(), folder).string()] = bytes;
    }
    return files;
}

TEST_F(offline_test, a_result_over_an_input_is_refused_before_anything_is_read_or_written)
{
    struct refusal_case {
        std::string name;
        std::function<void()> arrange;
        std::string input;
        std::string result_folder;
        std::string result_name;
        bool online;
        std::string overwritten; // the input named in the refusal
    };
    const std::vector<refusal_case> cases = {
        {"a picture onto itself", [&] { write_test_picture(at("in/photo.jpg"), 4, 4); }, "in/photo.jpg", "",
            "photo", false, "in/photo.jpg"},
        // The content is never read: the name alone is refused.
        {"a video onto itself", [&] { folder.write("in/clip.mp4", "a clip"); }, "in/clip.mp4", "in", "clip",
            false, "in/clip.mp4"},
        {"an online folder into itself", [&] { write_test_picture(at("in/a.png"), 4, 4); }, "in", "in", "", true,
            "in/a.png"},
        {"a folder into itself under a name one of its files has",
            [&] {
                write_test_picture(at("in/a.jpg"), 4, 4);
                write_test_picture(at("in/R.jpg"), 4, 4);
            },
            "in", "in", "R", false, "in/R.jpg"},
        {"a folder into itself over an earlier result",
            [&] {
                write_test_picture(at("in/a.jpg"), 4, 4);
                write_test_picture(at("in/a_processed.jpg"), 4, 4);
            },
            "in", "in/.", "", false, "in/a_processed.jpg"},
        {"a picture onto a link to itself",
            [&] {
                write_test_picture(at("in/photo.png"), 4, 4);
                fs::create_symlink(at("in/photo.png"), at("in/out.png"));
            },
            "in/photo.png", "", "out", false, "in/photo.png"},
        {"a picture onto a hard link to itself",
            [&] {
                write_test_picture(at("in/photo.png"), 4, 4);
                fs::create_hard_link(at("in/photo.png"), at("in/copy.png"));
            },
            "in/photo.png", "", "copy", false, "in/photo.png"},
        {"a folder into itself named through its parent",
            [&] {
                write_test_picture(at("in/a.jpg"), 4, 4);
                write_test_picture(at("in/a_processed.jpg"), 4, 4);
                fs::create_directory(at("other"));
            },
            "in", "other/../in", "", false, "in/a_processed.jpg"},
        {"a folder into a link to itself",
            [&] {
                write_test_picture(at("in/a.jpg"), 4, 4);
                write_test_picture(at("in/R.jpg"), 4, 4);
                fs::create_directory_symlink(at("in"), at("in_link"));
            },
            "in", "in_link", "R", false, "in/R.jpg"},
    };
    for (const auto& c : cases) {
        for (const char* made : {"in", "other", "in_link"})
            fs::remove_all(at(made));
        c.arrange();
        const auto before = tree_of(folder.path());
        player.reset();
        processor.result_name = c.result_name;
        offline_result result;
        const auto out = printed([&] {
            result = run_offline_processing(
                processor, {c.online}, at(c.input), c.result_folder.empty() ? fs::path() : at(c.result_folder));
        });
        EXPECT_EQ(result.exit_code(), 1) << c.name;
        EXPECT_THAT(out, HasSubstr("error: \"Offline processing\" refused: the result "))
            << c.name;
        EXPECT_THAT(out, HasSubstr(" would be written over the input " + at(c.overwritten).string() + ";")) << c.name;
        // Nothing was read, processed or written.
        EXPECT_THAT(out, Not(HasSubstr("image name"))) << c.name;
        EXPECT_TRUE(player.images.empty() && player.frames.empty() && player.starts.empty()) << c.name;
        EXPECT_EQ(tree_of(folder.path()), before) << c.name;
    }
}

// Each path is looked at once, whatever the number of files: a folder of
// many pictures processed into itself is refused having looked at each input
// and each result once (a check by pairs looked at millions).
TEST_F(offline_test, the_check_for_results_over_inputs_looks_at_each_path_once)
{
    constexpr std::size_t count = 1000;
    for (std::size_t i = 0; i < count; ++i)
        folder.write("in/b" + std::to_string(i) + ".jpg", "");
    write_test_picture(at("in/R_1000.jpg"), 4, 4);
    processor.result_name = "R";
    const std::size_t before = paths_looked_at();
    offline_result result;
    const auto out = printed([&] { result = run_offline_processing(processor, {}, at("in"), at("in")); });
    const std::size_t looked_at = paths_looked_at() - before;

    EXPECT_EQ(result.exit_code(), 1);
    // The results are R.jpg, R_2.jpg, ... R_1001.jpg: only R_1000.jpg is taken.
    EXPECT_EQ(out, "error: \"Offline processing\" refused: the result " + at("in/R_1000.jpg").string()
            + " would be written over the input " + at("in/R_1000.jpg").string()
            + "; choose another --result-name or --result-dir\n");
    EXPECT_TRUE(player.images.empty());
    // The entries and the results once each, and a few folders.
    EXPECT_GE(looked_at, 2 * (count + 1));
    EXPECT_LE(looked_at, 2 * (count + 1) + 8);
}

// Whether two paths name one file, and the index that answers it for many:
// the same answers, whichever way the file is named.
TEST_F(offline_test, a_file_is_known_by_every_name_it_has)
{
    write_test_picture(at("d/photo.png"), 4, 4);
    fs::create_hard_link(at("d/photo.png"), at("d/hard.png"));
    fs::create_symlink(at("d/photo.png"), at("d/soft.png"));
    fs::create_symlink(at("d/missing.png"), at("d/dangling.png"));
    ASSERT_EQ(::mkfifo(at("d/pipe").c_str(), 0600), 0);
    fs::create_hard_link(at("d/pipe"), at("d/pipe2"));
    const std::vector<fs::path> files{at("d/photo.png"), at("d/hard.png"), at("d/soft.png"), at("d/dangling.png"),
        at("d/pipe"), at("d/pipe2"), at("d/later.png")};
    const file_index index(files);
    struct lookup {
        fs::path path;
        std::vector<fs::path> named;
    };
    const std::vector<lookup> lookups{
        {at("d/./photo.png"), {at("d/photo.png"), at("d/hard.png"), at("d/soft.png")}},
        // Through a folder that does not exist: no file, compared by its
        // path made normal.
        {at("d/x/../photo.png"), {at("d/photo.png"), at("d/soft.png")}},
        {at("d/hard.png"), {at("d/photo.png"), at("d/hard.png"), at("d/soft.png")}},
        // Not followed: nothing is there.
        {at("d/dangling.png"), {at("d/dangling.png")}},
        // Other kinds of file by their path only.
        {at("d/pipe"), {at("d/pipe")}},
        {at("d/later.png"), {at("d/later.png")}},
        {at("d/missing.png"), {}},
        {at("elsewhere/photo.png"), {}},
    };
    for (const auto& l : lookups) {
        EXPECT_EQ(index.named_by(l.path), l.named) << l.path;
        for (const auto& file : files) {
            const bool named = std::find(l.named.begin(), l.named.end(), file) != l.named.end();
            EXPECT_EQ(same_file(l.path, file), named) << l.path << " and " << file;
        }
    }
}

TEST_F(offline_test, a_picture_that_cannot_be_written_whole_leaves_nothing_behind)
{
    // Noise, so that the picture cannot be compressed below the limit.
    std::mt19937 noise(7);
    std::vector<std::uint8_t> rgba(128 * 128 * 4);
    for (auto& byte : rgba)
        byte = static_cast<std::uint8_t>(noise());
    for (const std::string name : {"full.png", "full.jpg"}) {
        std::string message;
        {
            const file_size_limit full(8192);
            try {
                write_picture(at(name), 128, 128, rgba.data());
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        }
        EXPECT_THAT(message, HasSubstr("cannot write " + at(name).string() + ": File too large")) << name;
        EXPECT_THAT(names_in(""), ElementsAre()) << name;
    }

    // Through a run: the failure line names the file and the cause. (The
    // limit holds for the captured output too, which stays well below it.)
    ASSERT_NE(stbi_write_png(at("in.png").c_str(), 128, 128, 4, rgba.data(), 128 * 4), 0);
    offline_result result;
    std::string out;
    {
        const file_size_limit full(8192);
        out = printed([&] { result = run_offline_processing(processor, {}, at("in.png"), {}); });
    }
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_THAT(out, HasSubstr("\"Process image\" call failed: "));
    EXPECT_THAT(out, HasSubstr("cannot write " + at("in_processed.png").string() + ": File too large\n"));
    EXPECT_THAT(names_in(""), ElementsAre("in.png"));
}

// A picture of more than one band of rows reads back as it was drawn; a
// stop request ends the writing of such a picture between its bands and
// leaves nothing, while a picture of one band is written whole.
TEST_F(offline_test, a_picture_written_in_bands_reads_back_whole_and_a_stop_between_them_leaves_nothing)
{
    constexpr int width = 1100;
    constexpr int height = 1000;
    std::mt19937 noise(11);
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (auto& byte : rgba)
        byte = static_cast<std::uint8_t>(noise());
    write_picture(at("whole.png"), width, height, rgba.data());
    int read_width = 0;
    int read_height = 0;
    int channels = 0;
    stbi_uc* read = stbi_load(at("whole.png").c_str(), &read_width, &read_height, &channels, 4);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read_width, width);
    EXPECT_EQ(read_height, height);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), read));
    stbi_image_free(read);

    set_interrupt_signal(SIGTERM);
    EXPECT_THROW(write_picture(at("stopped.png"), width, height, rgba.data()), zyk::stop_requested_error);
    write_picture(at("small.png"), 64, 64, rgba.data());
    EXPECT_THAT(names_in(""), ElementsAre("small.png", "whole.png"));
}

// A still picture holds three copies of its RGBA pixels: one whose copies
// do not fit in the machine's memory is refused, naming both amounts.
TEST(still_picture_memory, a_picture_whose_copies_exceed_the_memory_is_refused)
{
    constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;
    EXPECT_NO_THROW(check_still_picture_memory(16000, 16000, 4 * gigabyte));
    EXPECT_THAT(zyk::testing::message_of<std::invalid_argument>(
                    [] { check_still_picture_memory(16000, 16000, 2 * gigabyte); }),
        HasSubstr("The picture is 16000x16000 pixels: drawing it takes 2929 MB, more than the machine's 2048 MB of "
                  "memory"));
    EXPECT_GT(machine_memory(), gigabyte / 4);
}

TEST_F(offline_test, an_interrupted_folder_stops_between_inputs_and_says_so)
{
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "one by one");
        fs::remove_all(at("shots"));
        fs::remove_all(at("shots_processed"));
        set_interrupt_signal(0);
        player.reset();
        for (const char* name : {"a.png", "b.png", "c.png"})
            write_test_picture(at(std::string("shots/") + name), 4, 4);
        player.interrupt_at = 1;
        offline_result result;
        const auto out = printed([&] { result = run_offline_processing(processor, {online}, at("shots"), {}); });
        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(result.exit_code(), 128 + SIGTERM);
        EXPECT_THAT(out, HasSubstr("error: \"Offline processing\" interrupted by SIGTERM: the unfinished results "
                                   "were removed\n"));
        // The picture under way was finished; no other was begun.
        EXPECT_EQ(player.images.size() + player.frames.size(), 1u);
        EXPECT_EQ(names_in("shots_processed").size(), 1u);
        EXPECT_FALSE(player.in_video_processing);
    }
}

TEST_F(offline_test, start_runs_the_task_on_the_render_queue_and_waits_for_it)
{
    write_test_picture(at("in.png"), 4, 4);
    folder.write("notes.txt", "text");
    async::fifo_scheduler queue;
    std::atomic<bool> stop{false};
    std::thread render([&] {
        while (!stop)
            queue.run_all_tasks();
    });

    offline_result good;
    offline_result bad;
    printed([&] {
        good = start_offline_processing(processor, &queue, {}, at("in.png"), {});
        bad = start_offline_processing(processor, &queue, {}, at("notes.txt"), {});
    });
    stop = true;
    render.join();
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(bad.exit_code(), 1);
    EXPECT_EQ(picture_kind_of(at("in_processed.png")), picture_kind::png);

    // Without a render thread nothing runs.
    EXPECT_TRUE(start_offline_processing(processor, nullptr, {}, at("in.png"), {}).ok());
    EXPECT_EQ(player.images.size(), 1u);
}

} // namespace
