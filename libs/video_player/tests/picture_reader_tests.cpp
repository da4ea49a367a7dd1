// The pictures of a video file one after another in BGR (the camera
// stand-in's reader), read as every video is; and a container whose sample
// tables claim more than a video's share of the memory bound, refused by
// every reader of videos before its demuxer builds them.

#include "clips.hpp"

#include <zyk/testing/many_scans_jpeg.hpp>
#include <zyk/testing/sized_media.hpp>

#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/stop_request.hpp>
#include <zyk/video_player/media_file.hpp>
#include <zyk/video_player/picture_reader.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using zyk::media::picture_reader;
namespace clips = zyk::video_testing;
using outcome = picture_reader::outcome;

using clips::read_file;
using clips::write_file;

// The pictures read, each a packed BGR buffer of its own.
struct pictures {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::vector<std::uint8_t>> read;

    outcome next(picture_reader& reader)
    {
        return reader.next([this](std::uint32_t w, std::uint32_t h) {
            width = w;
            height = h;
            read.emplace_back(std::size_t{w} * h * 3);
            return picture_reader::rows{read.back().data(), std::size_t{w} * 3};
        });
    }
};

TEST(picture_reader, reads_every_picture_in_bgr_then_ends)
{
    picture_reader reader(clips::red_clip());
    EXPECT_EQ(reader.width(), 64U);
    EXPECT_EQ(reader.height(), 64U);
    EXPECT_DOUBLE_EQ(reader.frame_rate(), 30.0);
    pictures seen;
    while (seen.next(reader) == outcome::picture) {
    }
    EXPECT_EQ(seen.read.size(), 15U);
    EXPECT_EQ(seen.width, 64U);
    EXPECT_EQ(seen.height, 64U);
    for (const auto& picture : seen.read) {
        // Blue, green, red of the last pixel.
        EXPECT_NEAR(picture[picture.size() - 3], 0, 8);
        EXPECT_NEAR(picture[picture.size() - 2], 0, 8);
        EXPECT_NEAR(picture[picture.size() - 1], 255, 8);
    }
    EXPECT_EQ(seen.next(reader), outcome::end);
}

// Only a regular file is read (a FIFO without a writer would hold the
// demuxer for ever): anything else is refused without waiting; a file that
// is no video is refused naming it.
TEST(picture_reader, refuses_what_is_no_regular_file_or_no_video)
{
    const std::string fifo = (clips::clip_folder() / "camera_pipe.avi").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THAT([&] { picture_reader reader(fifo); },
        testing::ThrowsMessage<zyk::regular_file_error>(
            testing::EndsWith("cannot read " + fifo + ": it is a FIFO, not a regular file")));
    EXPECT_THAT([&] { picture_reader reader(clips::clip_folder()); },
        testing::Throws<zyk::regular_file_error>());
    const std::string tone = clips::clip("reader_tone.m4a", "-f lavfi -i sine=frequency=440:duration=0.2");
    EXPECT_THAT([&] { picture_reader reader(tone); },
        testing::ThrowsMessage<zyk::media::unreadable_video>(
            testing::EndsWith("cannot read " + tone + ": it has no video stream")));
}

// MJPEG pictures of 2000 scans each: the first is refused as damaged before
// it is decoded, and nothing more is read; the same pictures with their
// usual scans are read.
TEST(picture_reader, an_mjpeg_picture_of_too_many_scans_is_refused_as_damaged)
{
    for (const auto& [name, repeats] : {std::pair{"reader_usual", std::size_t{0}}, std::pair{"reader_scans", std::size_t{2000}}}) {
        for (int i = 0; i < 3; ++i) {
            write_file(std::string(name) + "_" + std::to_string(i) + ".jpg",
                zyk::testing::many_scans_jpeg(320, 240, repeats, static_cast<std::uint8_t>(60 + 40 * i)));
        }
        clips::clip(std::string(name) + ".avi", "-framerate 5 -i {dir}/" + std::string(name) + "_%d.jpg -c:v copy");
    }
    picture_reader usual((clips::clip_folder() / "reader_usual.avi").string());
    pictures read_usual;
    while (read_usual.next(usual) == outcome::picture) {
    }
    EXPECT_EQ(read_usual.read.size(), 3U);

    picture_reader damaged((clips::clip_folder() / "reader_scans.avi").string());
    pictures read_damaged;
    EXPECT_EQ(read_damaged.next(damaged), outcome::damaged);
    EXPECT_EQ(read_damaged.next(damaged), outcome::damaged);
    EXPECT_TRUE(read_damaged.read.empty());
}

// A size check sees the size the header gives before anything is decoded
// (its refusal refuses the file, in its words), and each MJPEG picture's
// own before it is decoded: a picture larger than the check takes ends
// the reading, with the check's message, whatever the header said.
TEST(picture_reader, a_size_check_sees_the_header_and_every_picture_before_it_is_decoded)
{
    write_file("reader_sizes_0.jpg", zyk::testing::many_scans_jpeg(64, 48, 0));
    write_file("reader_sizes_1.jpg", zyk::testing::many_scans_jpeg(200, 40, 0));
    write_file("reader_sizes_2.jpg", zyk::testing::many_scans_jpeg(64, 48, 0));
    const std::string file = clips::clip("reader_sizes.avi", "-framerate 5 -i {dir}/reader_sizes_%d.jpg -c:v copy");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen_sizes;
    const auto at_most_100 = [&](std::uint32_t width, std::uint32_t height) {
        seen_sizes.emplace_back(width, height);
        if (width > 100) {
            throw std::runtime_error("too wide: " + std::to_string(width) + "x" + std::to_string(height));
        }
    };
    picture_reader reader(file, at_most_100);
    EXPECT_EQ(reader.width(), 64U);
    pictures read;
    EXPECT_EQ(read.next(reader), outcome::picture);
    EXPECT_EQ(read.next(reader), outcome::refused);
    EXPECT_EQ(read.next(reader), outcome::refused);
    EXPECT_EQ(reader.refusal(), "too wide: 200x40");
    EXPECT_EQ(read.read.size(), 1U);
    EXPECT_EQ(seen_sizes.back(), std::make_pair(std::uint32_t{200}, std::uint32_t{40}));

    EXPECT_THAT([&] { picture_reader refused(file, [](std::uint32_t, std::uint32_t) { throw std::runtime_error("no"); }); },
        testing::ThrowsMessage<zyk::media::unreadable_video>(testing::StrEq("no")));
}

// A stop ends the reads: one asked for between two reads of the file (from
// the reading thread's own read here, as another thread's would land) ends
// the picture under way, and every later one, without another read; a stop
// request of the process does the same.
TEST(picture_reader, a_stop_ends_the_reads_under_way_and_later)
{
    const std::string clip = clips::clip("reader_detailed.mp4",
        "-f lavfi -i testsrc=size=640x360:rate=30 -t 2 -c:v mpeg4 -q:v 1");
    static std::atomic<int> s_reads{0};
    static std::atomic<int> s_stop_at{0};
    static std::atomic<picture_reader*> s_reader{nullptr};
    zyk::set_read_piece_hook([](const std::filesystem::path&) {
        if (++s_reads == s_stop_at) {
            if (picture_reader* const reader = s_reader.load()) {
                reader->stop();
            } else {
                zyk::request_stop(15);
            }
        }
    });
    for (const bool own_stop : {true, false}) {
        SCOPED_TRACE(own_stop ? "the reader stopped" : "a stop request");
        s_reads = 0;
        s_stop_at = 0;
        picture_reader reader(clip);
        pictures seen;
        ASSERT_EQ(seen.next(reader), outcome::picture);
        s_reader = own_stop ? &reader : nullptr;
        s_stop_at = s_reads + 1;
        outcome last = outcome::picture;
        while (last == outcome::picture) {
            last = seen.next(reader);
        }
        EXPECT_EQ(last, outcome::stopped);
        EXPECT_LT(seen.read.size(), 60U) << "the video was read to its end";
        const int reads = s_reads;
        EXPECT_EQ(seen.next(reader), outcome::stopped);
        EXPECT_EQ(s_reads, reads);
        s_reader = nullptr;
        zyk::clear_stop_request();
    }
    zyk::set_read_piece_hook(nullptr);
}

// The pattern clip with its sample tables rewritten to claim forty million
// samples (the demuxer's index of them would take gigabytes; the file stays
// a few kilobytes) is refused before the demuxer builds anything, naming
// the file and the claim: by the texture, the sound probe and the picture
// reader. The clip as it was opens, and so does a long uncompressed sound
// track.
TEST(picture_reader, an_mp4_whose_sample_tables_claim_forty_million_samples_is_refused_by_every_reader)
{
    const std::string clip = clips::pattern_clip();
    const std::string claiming = write_file("claiming.mp4", zyk::testing::mp4_claiming_samples(read_file(clip), 40'000'000));
    const std::string refusal = "cannot read " + claiming + ": its sample tables claim 40000000 samples";

    zyk::video_texture_impl texture(claiming);
    EXPECT_FALSE(texture.state_flag());
    EXPECT_THAT(texture.open_failure(), testing::HasSubstr(refusal));
    EXPECT_THAT(texture.open_failure(), testing::HasSubstr("MB a video's index may take"));
    EXPECT_FALSE(zyk::media::video_file_has_sound(claiming));
    EXPECT_THAT([&] { picture_reader reader(claiming); },
        testing::ThrowsMessage<zyk::media::unreadable_video>(testing::HasSubstr(refusal)));
    // Named as the caller names it when opened through another name.
    const zyk::regular_file opened(claiming);
    zyk::video_texture_impl reopened(opened.reopen_name(), {}, "shown.mp4");
    EXPECT_THAT(reopened.open_failure(), testing::HasSubstr("cannot read shown.mp4: its sample tables claim "));

    zyk::video_texture_impl usual(clip);
    EXPECT_TRUE(usual.state_flag());
    picture_reader reader(clip);
    pictures seen;
    EXPECT_EQ(seen.next(reader), outcome::picture);
    // Five minutes of uncompressed sound beside the pictures: 4.8 million
    // samples, which the demuxer indexes by pieces of their chunks (some
    // ten thousand entries), open.
    const std::string pcm = clips::clip("long_pcm.mov",
        "-f lavfi -i testsrc=size=64x48:rate=1 -f lavfi -i sine=frequency=440:sample_rate=16000 -t 300 -c:v mpeg4 "
        "-c:a pcm_s16le");
    zyk::video_texture_impl with_sound(pcm);
    EXPECT_TRUE(with_sound.state_flag()) << with_sound.open_failure();
    EXPECT_TRUE(zyk::media::video_file_has_sound(pcm));
}

} // namespace
