// Image and video processing of the effect player without a drawing surface:
// the mode checks, the refusals that come before any drawing, the effect-sound
// file and the file copy.

#include "support/effect_folder.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zyk::interfaces::pixel_format;

// The places the expected errors must name. They are compared together with the message but
// without the line number, so moving code inside those sources does not break the tests.
constexpr const char* processing_source = "libs/effect_player/zyk/effect_player/internal/processing/offline_processing";
constexpr const char* media_files_source = "libs/effect_player/zyk/effect_player/internal/processing/media_files";

// A file that cannot be opened gives an empty vector and no error, so a caller cannot tell a
// missing file from an empty one by the result.
std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // run into the sign bit of an int. The bytes 00 7D 00 00 give 0x7D00, which is 32000. Reading
    // past the end throws, because at() checks the index.
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8
        | static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// The chunks of a RIFF WAVE file: identifier -> (offset of the body, size).
std::map<std::string, std::pair<std::size_t, std::uint32_t>> wav_chunks(const std::vector<std::uint8_t>& wav)
{
    std::map<std::string, std::pair<std::size_t, std::uint32_t>> chunks;
    EXPECT_GE(wav.size(), 12U);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
    // The first chunk follows the 12 bytes of the RIFF header. The loop ends when fewer than 8
    // bytes are left, too few for another identifier and size.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const auto size = le32(wav, at + 4);
        const auto id = wav.begin() + static_cast<std::ptrdiff_t>(at);
        // A second chunk with the same identifier would replace the first in the map.
        chunks[std::string(id, id + 4)] = {at + 8, size};
        // RIFF pads a body of odd length with one byte that its size does not count: a body of 5
        // bytes moves the position by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1U);
    }
    return chunks;
}

std::shared_ptr<zyk::frame_data> frame_with_image(std::uint32_t width, std::uint32_t height)
{
    auto frame = std::make_shared<zyk::frame_data>();
    // Three bytes per pixel, all 128, so an 8x6 image takes 144 bytes. The width is widened to
    // size_t first, which keeps the product from wrapping in 32 bits.
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 128);
    frame->add_full_img(zyk::full_image_t(
        zyk::bpc8_image_t({width, height}, zyk::color_plane_vector(std::move(pixels)), pixel_format::rgb)));
    return frame;
}

class player_processing_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    player_processing_test()
    {
        player = zyk::effect_player::create({640, 480, 0, 2, false, true});
    }

    std::shared_ptr<zyk::effect_player> player;
};

TEST_F(player_processing_test, the_video_operations_need_video_processing_mode)
{
    const auto frame = frame_with_image(8, 6);
    // The inputs are well formed, for instance 48 bytes for 4x4 pixels of three bytes, so that
    // only the missing mode is left to refuse. Wrapping the calls in functions lets one
    // expectation serve for all five.
    const std::vector<std::function<void()>> calls{
        [&] { player->stop_video_processing(false); },
        [&] { (void)player->process_video_frame(frame, {}, std::nullopt); },
        [&] { (void)player->process_video_frame_image(zyk::full_image_t(zyk::bpc8_image_t(
                  {4, 4}, zyk::color_plane_vector(std::vector<std::uint8_t>(48)), pixel_format::rgb)), {}, 1); },
        [&] { (void)player->draw_video_frame(frame, 40'000'000, pixel_format::bgra); },
        [&] {
            (void)player->draw_video_frame_in_format(
                frame, 40'000'000, pixel_format::argb, zyk::data_t(new std::uint8_t[192](), 192, [](std::uint8_t* b) {
                    // The buffer comes from new[], so it has to be released with delete[]. Its 192
                    // bytes are 8x6 pixels of four bytes.
                    delete[] b;
                }));
        },
    };
    for (const auto& call : calls) {
        EXPECT_LOCATED_THROW(call(), std::logic_error, processing_source, "`start_video_processing` was not called");
    }
}

TEST_F(player_processing_test, drawing_refuses_a_missing_frame_data_by_its_condition)
{
    // Video processing has not been started here either, so getting this message and not the one
    // about the mode shows that the frame is checked first.
    EXPECT_LOCATED_THROW((void)player->draw_video_frame(nullptr, 0, pixel_format::bgra), std::logic_error,
        processing_source, "input_frame_data.get() != nullptr");
}

// Without a surface the effect cannot be activated: the start fails with the
// effect manager's error and the player stays live, so it can start again
// and a stop finds nothing to stop.
TEST_F(player_processing_test, a_failed_start_leaves_the_player_live)
{
    // The second attempt must fail for the same reason as the first. If a failed start left the
    // player in video mode, it would meet a different situation.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto message = zyk::testing::message_of<std::logic_error>(
            [&] { player->start_video_processing(640, 480, zyk::camera_orientation::deg_0, true, true); });
        EXPECT_NE(message.find("Surface size invalid!"), std::string::npos) << message;
    }
    // The same message as for a player that never tried to start, which shows that no half-started
    // mode is left behind.
    EXPECT_LOCATED_THROW(player->stop_video_processing(true), std::logic_error, processing_source,
        "`start_video_processing` was not called");
}

TEST_F(player_processing_test, still_image_inputs_are_checked_before_video_processing_starts)
{
    struct refusal {
        std::function<void()> call;
        std::string message;
    };
    // Frame data without an image and no frame data at all share one message. The short buffer is
    // measured against its stated size: 8x6 pixels of three bytes need 144, and 100 are given.
    const std::vector<refusal> refusals{
        {[&] { (void)player->process_image(zyk::full_image_t(), pixel_format::bgra, {}); },
            zyk::testing::located("libs/types/zyk/types/full_image", "m_image_data != nullptr")},
        {[&] { (void)player->process_image_frame_data(std::make_shared<zyk::frame_data>(), pixel_format::bgra, {}); },
            zyk::testing::located(processing_source, "Image is null in frame data: input_image")},
        {[&] { (void)player->process_image_frame_data(nullptr, pixel_format::bgra, {}); },
            zyk::testing::located(processing_source, "Image is null in frame data: input_image")},
        // A buffer shorter than its size says would be read past its end.
        {[&] {
             (void)player->process_image_buffer(std::vector<std::uint8_t>(100), 8, 6, zyk::camera_orientation::deg_0,
                 false, pixel_format::rgb, pixel_format::bgra, {});
         },
            zyk::testing::located(processing_source, "The input holds 100 bytes, 8x6 pixels of its format need 144")},
    };
    for (const auto& r : refusals) {
        try {
            r.call();
            // Records a failure without throwing by default, so the catch below does not take it
            // for the refusal and the remaining cases still run.
            ADD_FAILURE() << "nothing thrown, expected " << r.message;
        } catch (const std::exception& e) {
            // The exact text is compared, with only the line number taken out.
            EXPECT_EQ(zyk::testing::without_line(e.what()), r.message);
        }
    }
    // An empty buffer for 0x0 pixels holds exactly the 0 bytes it needs, so comparing lengths
    // alone would let it through. Only the type of the error is checked here.
    EXPECT_THROW((void)player->process_image_buffer({}, 0, 0, zyk::camera_orientation::deg_0, false,
                     pixel_format::rgb, pixel_format::bgra, {}),
        std::runtime_error);
    // None of them left the live mode.
    EXPECT_LOCATED_THROW(player->stop_video_processing(false), std::logic_error, processing_source,
        "`start_video_processing` was not called");
}

TEST_F(player_processing_test, effect_sounds_are_a_stereo_16_bit_wav_at_32000_hz_of_the_given_length)
{
    struct length_case {
        std::int64_t duration_ms;
        // Two channels of 16 bits make 4 bytes per sample moment. At 32000 a second, 1000 ms take
        // 32000 * 4 = 128000 bytes and 5 ms take 160 * 4 = 640.
        std::uint32_t data_bytes;
    };
    // Without an effect there are no sounds, so 0 derives no length.
    for (const auto& c : {length_case{1000, 128'000}, length_case{0, 0}, length_case{5, 640}}) {
        const auto path = folder.str() + "/sound_" + std::to_string(c.duration_ms) + ".wav";
        player->write_effect_audio(path, c.duration_ms);
        const auto wav = read_file(path);
        const auto chunks = wav_chunks(wav);
        // Ends the test when a chunk is missing, since the lookups with at() below would throw
        // without saying which length was tried.
        ASSERT_TRUE(chunks.contains("fmt ") && chunks.contains("data")) << c.duration_ms;
        const auto fmt = chunks.at("fmt ").first;
        EXPECT_EQ(le16(wav, fmt), 1);          // PCM
        EXPECT_EQ(le16(wav, fmt + 2), 2);      // channels
        EXPECT_EQ(le32(wav, fmt + 4), 32000U); // samples per second
        EXPECT_EQ(le16(wav, fmt + 14), 16);    // bits per sample
        const auto [data, size] = chunks.at("data");
        EXPECT_EQ(size, c.data_bytes) << c.duration_ms;
        // Must hold before the iterators below are formed: a size larger than the file would carry
        // them past the end of the vector.
        ASSERT_LE(data + size, wav.size());
        // With no effect loaded the sound is silence, which signed 16-bit samples store as zero
        // bytes. For the length 0 the range is empty and the check passes by itself.
        EXPECT_TRUE(std::all_of(wav.begin() + static_cast<std::ptrdiff_t>(data),
            wav.begin() + static_cast<std::ptrdiff_t>(data + size), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST_F(player_processing_test, a_sound_file_that_cannot_be_written_is_reported)
{
    // The parent folder does not exist, so opening fails whatever rights the test runs with.
    const auto path = folder.str() + "/no_such_folder/sound.wav";
    EXPECT_LOCATED_THROW(player->write_effect_audio(path, 10), std::runtime_error, media_files_source,
        "Cannot open the effect sound file for writing: \"" + path + "\": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(player_processing_test, copy_file_copies_every_byte_over_an_existing_file)
{
    // The length is passed because the text starts with a zero byte, where a plain C string would
    // end. The carriage return, the newline and 0x1a are bytes that a copy in text mode may change
    // on some platforms.
    std::string binary("\0\x01\xff\r\n\x1a tail", 10);
    for (const auto& content : {binary, std::string()}) {
        const auto source = write("source.bin", content);
        // Longer than either content, so bytes of the old file would remain at the end if the copy
        // did not cut it off first. For the empty content the result must be an empty file.
        const auto destination = write("copy.bin", "an older and much longer content");
        player->copy_file(source, destination);
        const auto copied = read_file(destination);
        EXPECT_EQ(std::string(copied.begin(), copied.end()), content);
    }
}

TEST_F(player_processing_test, a_copy_that_cannot_be_made_is_reported)
{
    const auto source = write("source.bin", "bytes");
    const auto missing = folder.str() + "/missing.bin";
    const auto unwritable = folder.str() + "/no_such_folder/copy.bin";
    EXPECT_LOCATED_THROW(player->copy_file(missing, folder.str() + "/copy.bin"), std::runtime_error, media_files_source,
        "Cannot open the file to copy: \"" + missing + "\"");
    EXPECT_LOCATED_THROW(player->copy_file(source, unwritable), std::runtime_error, media_files_source,
        "Cannot open the copy's destination: \"" + unwritable + "\"");
    // The first failed copy must not have created its destination, so the source has to be opened
    // before the destination is.
    EXPECT_FALSE(std::filesystem::exists(folder.str() + "/copy.bin"));
}

// Opening the destination empties it: a file copied onto itself, under any
// name of it, is left as it is.
TEST_F(player_processing_test, a_file_copied_onto_itself_keeps_its_bytes)
{
    const auto source = write("sub/source.bin", "the only copy");
    const auto link = folder.str() + "/link.bin";
    const auto hard_link = folder.str() + "/hard.bin";
    // The dotted spellings can be matched by normalising the path and this link by resolving it,
    // but the hard link made next is a separate name of equal standing. Only asking whether both
    // names lead to the same file covers them all.
    std::filesystem::create_symlink(source, link);
    std::filesystem::create_hard_link(source, hard_link);
    for (const auto& destination : {source, folder.str() + "/sub/./source.bin", folder.str() + "/sub/../sub/source.bin",
             link, hard_link}) {
        player->copy_file(source, destination);
        // Reads the source and not the destination, because the harm to look for is the source
        // being emptied when it is opened for writing.
        const auto kept = read_file(source);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the only copy") << destination;
    }
}

} // namespace
