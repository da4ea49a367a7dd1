// Offline video through the real effect player on OpenGL: the overlapped
// stages (decoding, recognition and encoding on threads of their own) write
// the same processed video and sounds as the stages one after another.

#include "video_processing.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::shell_quoted;

using picture = std::vector<std::uint8_t>;

std::vector<picture> decoded_pictures(const fs::path& video)
{
    std::vector<picture> pictures;
    zyk::video_texture_impl decoder(video.string());
    decoder.play(0.0, 1000000.0, false);
    for (decoder.decode_frame_at(-1); decoder.is_playing(); decoder.decode_frame_at(-1)) {
        const auto frame = decoder.current_frame();
        if (frame == nullptr)
            break;
        const auto& view = frame->view();
        pictures.emplace_back(view.data, view.data + static_cast<std::size_t>(view.stride) * view.height);
    }
    return pictures;
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(video_stages, overlapped_stages_write_what_one_stage_after_another_writes)
{
    const zyk::testing::temp_folder folder;
    const fs::path clip = folder.path() / "clip.mp4";
    // A moving picture in H.264 with reordered frames, 15 frames at 25 a second.
    const std::string make = "ffmpeg -nostdin -y -v error -loop 1 -i "
        + shell_quoted({std::string(ZYK_SOURCE_DIR) + "/tests/images/drawn_face.jpg"})
        + " -vf \"zoompan=z='1+0.03*on':d=1:s=240x320:fps=25\" -frames:v 15 -c:v libx264 -bf 2 "
        + shell_quoted({clip.string()});
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    // A media tool that only writes a word into its output file (its last
    // argument; an empty one is no output): the merge is not what is
    // compared.
    const fs::path stub = folder.path() / "bin" / zyk::viewer::merge_tool_name;
    fs::create_directories(stub.parent_path());
    std::ofstream(stub) << "#!/bin/sh\nfor last; do :; done; printf stub > \"$last\"\nexit 0\n";
    fs::permissions(stub, fs::perms::owner_all);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (stub.parent_path().string() + ":" + path).c_str(), 1);

    zyk::testing::gl_context::current();
    ASSERT_EQ(zyk::gl::load_gl(), 1);
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
    auto player = zyk::effect_player::create({720, 1280, 0, 2, false, true});
    player->surface_created(720, 1280);
    zyk::viewer::offline_processor processor{player.get(), "", {}};

    // A fixture effect that draws a mesh over each moving picture (one whose
    // drawing hangs on nothing but its frames: a video texture would also
    // hang on how long the player played live before the run).
    struct run {
        zyk::viewer::video_stages stages;
        fs::path folder;
    };
    const std::vector<run> runs = {{zyk::viewer::video_stages::one_after_another, folder.path() / "one"},
        {zyk::viewer::video_stages::overlapped, folder.path() / "overlapped"}};
    for (const run& r : runs) {
        fs::create_directories(r.folder);
        // Each run starts from a freshly loaded effect (loading the one that
        // is current again would keep it as it is).
        ASSERT_NE(player->effect_manager()->load(std::string(ZYK_EFFECTS_DIR) + "/camera"), nullptr);
        ASSERT_NE(player->effect_manager()->load(std::string(ZYK_EFFECTS_DIR) + "/skinned"), nullptr);
        ::testing::internal::CaptureStdout();
        const bool ok = zyk::viewer::process_video(processor, clip, r.folder, 15, false, r.stages);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << out;
        EXPECT_THAT(out, ::testing::HasSubstr("process_video: total frames: 16\n"));
    }
    player->surface_destroyed();
    player.reset();
    setenv("PATH", path.c_str(), 1);

    const auto one = decoded_pictures(runs[0].folder / "clip.mp4_processed.mp4");
    const auto overlapped = decoded_pictures(runs[1].folder / "clip.mp4_processed.mp4");
    ASSERT_EQ(one.size(), 15U);
    ASSERT_EQ(overlapped.size(), one.size());
    for (std::size_t k = 0; k < one.size(); ++k)
        EXPECT_TRUE(overlapped[k] == one[k]) << "frame " << k + 1 << " differs";
    // The pictures move: equal runs are not equal by accident.
    EXPECT_NE(one.front(), one.back());
    EXPECT_EQ(file_bytes(runs[1].folder / "clip.mp4_effect_sounds.wav"),
        file_bytes(runs[0].folder / "clip.mp4_effect_sounds.wav"));
}

} // namespace
