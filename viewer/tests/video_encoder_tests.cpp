/*
 * Checks the video encoder and its colour conversion by making pictures in memory, encoding them
 * with the MPEG-4 codec and comparing what comes back. In the round trips, pixels pass through
 * open, encode_frame and finish, in that order, into a file below a temporary folder; then
 * FFmpeg's own reader returns its size, colour tags, rotation, frame times and one sample per
 * plane. finish has to come before the reading, as it completes the file. The conversion is also
 * tested alone, against floating-point formulas. Further tests cover bit rates, refused input,
 * failed opens and a file that hits a size limit, where return values, messages and leftover files
 * count.
 */
#include "video_encoder.hpp"

#include <zyk/testing/file_size_limit.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/log_configurator.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

// FFmpeg's messages while it lives, a line each: they reach the "ffmpeg"
// logger, named by the file they are about.
struct ffmpeg_lines {
    ffmpeg_lines()
    {
        // The callback holds this object's address, so the object must stay where it was built
        // until its destructor has cleared the callback.
        config.set_log_record_callback(
            [this](zyk::severity_level, const std::string& channel, const std::string& message) {
                // Messages of other channels are dropped. The newline closes each message, which
                // the rotation test relies on: its pattern ends in one, so a tag of "90" cannot be
                // mistaken for "90.5".
                if (channel == "ffmpeg")
                    text += message + "\n";
            },
            zyk::severity_level::debug);
    }
    // Members are destroyed in reverse order, text before config. Clearing the callback first
    // keeps a late message from being added to a string that is already gone.
    ~ffmpeg_lines() { config.set_log_record_callback({}, zyk::severity_level::debug); }

    zyk::log_configurator config;
    std::string text;
};

using zyk::viewer::video_encoder;

struct decoded_frame
{
    // Computed from the time stamp in the file and the frame rate given to decode, so it is right
    // only when that rate is the one the file was encoded with.
    std::int64_t pts = 0; // in frames
    int y = 0, u = 0, v = 0; // at the picture's centre
};

struct decoded_video
{
    // While this is false the file could not be opened and every other field still has its
    // default.
    bool opened = false;
    int width = 0, height = 0;
    AVColorSpace colour_space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange colour_range = AVCOL_RANGE_UNSPECIFIED;
    // Empty when the stream has no matrix at all, which the rotation test tells apart from a
    // matrix of 0 degrees.
    std::optional<double> clockwise_rotation; // from the display matrix
    std::vector<decoded_frame> frames;
};

// Reads the file back with FFmpeg's own demuxer and decoder.
decoded_video decode(const std::string& file, int frame_rate)
{
    decoded_video result;
    AVFormatContext* format = nullptr;
    // A failed open leaves no context behind, so this early return has nothing to free.
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return result;
    avformat_find_stream_info(format, nullptr);
    AVStream* stream = format->streams[0];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, stream->codecpar);
    avcodec_open2(context, codec, nullptr);
    result.opened = true;
    result.width = stream->codecpar->width;
    result.height = stream->codecpar->height;
    result.colour_space = stream->codecpar->color_space;
    result.colour_range = stream->codecpar->color_range;
    if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)))
        result.clockwise_rotation = -av_display_rotation_get(matrix); // which counts counter-clockwise

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every picture that is ready; a negative result means the decoder wants more input or
    // is drained. The one frame object is reused, so the samples are copied out before the next
    // call.
    auto take_frames = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            // Time stamps count in units of the stream's time base. Converted to seconds and
            // multiplied by the frame rate they give the frame number: at 30 frames a second, 0.1
            // s is frame 3, and rounding absorbs the small error of the floating-point product.
            const double seconds = static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
            // The two chroma planes have half the resolution in both directions, so their indices
            // are halved again. In a 64 x 48 picture luma is read at row 24, column 32 and chroma
            // at row 12, column 16. Rows are stepped by linesize, which may be larger than the
            // width.
            const int cx = frame->width / 2, cy = frame->height / 2;
            result.frames.push_back({std::llround(seconds * frame_rate),
                frame->data[0][cy * frame->linesize[0] + cx],
                frame->data[1][(cy / 2) * frame->linesize[1] + cx / 2],
                frame->data[2][(cy / 2) * frame->linesize[2] + cx / 2]});
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // Pictures are taken after each packet, so the decoder's output does not pile up until it
        // refuses further input. The packet is released each time because the next read fills it
        // anew.
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        take_frames();
    }
    // A null packet tells the decoder that the input has ended, so it hands out pictures it was
    // holding back. Without this and the last take_frames, the frame counts could come out short.
    avcodec_send_packet(context, nullptr);
    take_frames();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return result;
}

struct rgb
{
    std::uint8_t r, g, b;
};

// A picture of one colour; padding bytes beyond each row and the alpha byte
// hold values that must not show.
std::vector<std::uint8_t> solid(int width, int height, rgb colour, int bytes_per_pixel, int stride)
{
    // The padding is there after the last row too, so the size is stride times height: rows of 64
    // * 3 + 5 = 197 bytes and 48 of them make 9456 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height, 0x5a);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j) * bytes_per_pixel];
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            if (bytes_per_pixel == 4)
                p[3] = 7;
        }
    return pixels;
}

TEST(video_encoder, bit_rate_is_given_or_derived_from_size_and_frame_rate)
{
    struct row
    {
        // A given of 0 asks for the derived rate; any other value is expected back multiplied by
        // 8.
        int width, height, frame_rate, given;
        std::int64_t expected;
    };
    // The derived rows follow width x height x frame rate x 3 / 32, truncated, then times 8. For
    // 1280 x 720 at 30 that is 27'648'000 x 3 / 32 = 2'592'000, and times 8 it is 20'736'000.
    // Truncation comes before the factor 8, so 3 x 3 at 1 gives 0, not 6.
    const row rows[] = {
        {1280, 720, 30, 0, 20'736'000},
        {640, 480, 25, 0, 5'760'000},
        {3, 3, 1, 0, 0}, // 27 / 32 truncates
        {1280, 720, 30, 1'000'000, 8'000'000},
        // Products beyond 32 bits stay exact.
        {7680, 4320, 60, 0, 1'492'992'000},
        {640, 480, 30, 400'000'000, 3'200'000'000},
    };
    for (const row& r : rows)
        EXPECT_EQ(video_encoder::bit_rate(r.width, r.height, r.frame_rate, r.given), r.expected)
            << r.width << "x" << r.height << "@" << r.frame_rate << " given " << r.given;
}

TEST(video_encoder, the_derived_bit_rate_is_the_codecs)
{
    zyk::testing::temp_folder folder;
    video_encoder encoder;
    std::string dump;
    bool opened = false;
    {
        // The expected text is logged during open, so only that call is captured. The text is
        // copied out because it dies with this object.
        ffmpeg_lines lines;
        opened = encoder.open(folder.str() + "/hd.mp4", "mpeg4", 1280, 720, 0.0, 30, 0);
        dump = lines.text;
    }
    ASSERT_TRUE(opened) << dump;
    // The 20'736'000 bits a second derived for this size and rate, in thousands.
    EXPECT_THAT(dump, ::testing::HasSubstr("20736 kb/s"));
    EXPECT_THAT(dump, ::testing::HasSubstr("mpeg4"));
    encoder.finish();
}

// The decoded colours of plain pictures; chroma is limited to 16..240.
TEST(video_encoder, decoded_colours_of_plain_pictures)
{
    struct row
    {
        const char* name;
        rgb colour;
        int y, u, v;
        int bytes_per_pixel, stride; // stride 0: packed rows
    };
    const row rows[] = {
        {"white", {255, 255, 255}, 235, 128, 128, 4, 0},
        {"black", {0, 0, 0}, 16, 128, 128, 4, 0},
        {"red", {255, 0, 0}, 81, 85, 240, 4, 0},
        {"blue", {0, 0, 255}, 41, 240, 107, 4, 0},
        {"red from padded rgb rows", {255, 0, 0}, 81, 85, 240, 3, 64 * 3 + 5},
    };
    const int width = 64, height = 48, frame_rate = 25;
    zyk::testing::temp_folder folder;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = folder.str() + "/" + r.name + ".mp4";
        // The picture builder needs the real row length, while encode_frame is handed the table's
        // own value: for a 0 it has to arrive at the same 64 * 4 = 256 bytes by itself.
        const int stride = r.stride == 0 ? width * r.bytes_per_pixel : r.stride;
        const auto pixels = solid(width, height, r.colour, r.bytes_per_pixel, stride);
        {
            video_encoder encoder;
            ASSERT_TRUE(encoder.open(file, "mpeg4", width, height, 0.0, frame_rate, 0));
            for (int k = 1; k <= 3; ++k)
                ASSERT_TRUE(encoder.encode_frame(k, pixels.data(), r.bytes_per_pixel, r.stride));
            encoder.finish();
        }
        const decoded_video video = decode(file, frame_rate);
        ASSERT_TRUE(video.opened);
        EXPECT_EQ(video.width, width);
        EXPECT_EQ(video.height, height);
        // The file has to name the matrix and the limited range that the samples were converted
        // with; a player that assumed others would show shifted colours.
        EXPECT_EQ(video.colour_space, AVCOL_SPC_SMPTE170M);
        EXPECT_EQ(video.colour_range, AVCOL_RANGE_MPEG);
        ASSERT_EQ(video.frames.size(), 3u);
        for (const decoded_frame& f : video.frames) {
            // The codec is lossy, so a step of one either way is accepted.
            EXPECT_NEAR(f.y, r.y, 1);
            EXPECT_NEAR(f.u, r.u, 1);
            EXPECT_NEAR(f.v, r.v, 1);
        }
    }
}

// The conversion's values as single-precision formulas give them, rounded to
// the nearest integer and limited (luma 16..235, chroma 16..240).
struct reference_yuv
{
    int y, u, v;
};
reference_yuv reference(int r, int g, int b)
{
    const auto limited = [](float value, float high) {
        return static_cast<int>(std::lround(std::clamp(value, 16.0F, high)));
    };
    const float fr = static_cast<float>(r), fg = static_cast<float>(g), fb = static_cast<float>(b);
    // The factor 0.85882354 is 219 / 255 and takes 0..255 to 16..235. Pure red gives luma 76.245 *
    // 0.8588 + 16 = 81.48, so 81, and u = 128 - 43.03 = 84.97, so 85. Its v is 127.5 + 128 =
    // 255.5, which the limit cuts to 240.
    return {limited((0.299F * fr + 0.587F * fg + 0.114F * fb) * 0.85882354F + 16.0F, 235.0F),
        limited((0.436F * fb - (0.14713F * fr + 0.28886F * fg)) * 1.1467891F + 128.0F, 240.0F),
        limited((0.615F * fr - 0.51499F * fg - 0.10001F * fb) * 0.8130081F + 128.0F, 240.0F)};
}

TEST(rgba_to_yuv420, every_colour_converts_as_the_formulas_give_it)
{
    // Colours in steps of 3 (86 levels a channel), one per pixel of a 2 x 1
    // picture: the first pixel gives the luma, the second (the block's last)
    // the chroma too.
    int off_by_one = 0;
    // Ends at 86 * 86 * 86 = 636'056, so fewer than 6'360 values may be off by one, although four
    // values are compared for each colour.
    int colours = 0;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 3) {
                const std::uint8_t pixels[8] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                    static_cast<std::uint8_t>(b), 0, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                    static_cast<std::uint8_t>(b), 0};
                std::uint8_t y[2] = {}, u = 0, v = 0;
                // The picture is 2 wide and 1 high, with 4 bytes a pixel and 8 a row; each plane
                // is then passed with its own row length. One block covers it all, so one sample
                // each of u and v is enough.
                zyk::viewer::rgba_to_yuv420(pixels, 2, 1, 4, 8, {y, 2, &u, 1, &v, 1});
                const reference_yuv expected = reference(r, g, b);
                for (const auto& [got, want] : {std::pair{int{y[0]}, expected.y}, std::pair{int{y[1]}, expected.y},
                         std::pair{int{u}, expected.u}, std::pair{int{v}, expected.v}}) {
                    // A fatal check ends the test at the first colour that is wrong by more than
                    // one, instead of printing a message for each of the many thousands that may
                    // follow.
                    ASSERT_LE(std::abs(got - want), 1) << r << "," << g << "," << b;
                    off_by_one += got != want ? 1 : 0;
                }
                ++colours;
            }
    // Only values that lie on a rounding edge may differ.
    EXPECT_LT(off_by_one, colours / 100);
}

TEST(rgba_to_yuv420, each_blocks_chroma_comes_from_its_last_pixel)
{
    // 3 x 3 pixels (rows padded by 2 bytes): blocks of 2 x 2, 1 x 2, 2 x 1
    // and 1 x 1 pixels, from RGB, RGBA and a wider pixel.
    const rgb colours[3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
        {{255, 255, 255}, {0, 0, 0}, {200, 100, 50}},
        {{10, 20, 30}, {250, 128, 0}, {90, 90, 200}}};
    for (const int bytes_per_pixel : {3, 4, 6}) {
        SCOPED_TRACE(bytes_per_pixel);
        const int stride = 3 * bytes_per_pixel + 2;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * 3, 0x5a);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                std::uint8_t* p = &pixels[static_cast<std::size_t>(i * stride + j * bytes_per_pixel)];
                p[0] = colours[i][j].r;
                p[1] = colours[i][j].g;
                p[2] = colours[i][j].b;
            }
        // Each plane row has one byte more than it needs: luma is 3 wide in rows of 4, chroma 2
        // wide in rows of 3. All bytes start at 0, so a write past the width shows up in the spare
        // ones.
        std::uint8_t y[3 * 4] = {}, u[2 * 3] = {}, v[2 * 3] = {};
        zyk::viewer::rgba_to_yuv420(pixels.data(), 3, 3, bytes_per_pixel, stride, {y, 4, u, 3, v, 3});
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(y[i * 4 + j], reference(colours[i][j].r, colours[i][j].g, colours[i][j].b).y)
                    << i << "," << j;
        // A block starts at twice its index and ends one pixel further or at the picture's edge.
        // Block 0,1 starts at row 0, column 2, where no column 3 exists, so its last pixel is row
        // 1, column 2.
        const std::pair<int, int> last_pixels[2][2] = {{{1, 1}, {1, 2}}, {{2, 1}, {2, 2}}};
        for (int bi = 0; bi < 2; ++bi)
            for (int bj = 0; bj < 2; ++bj) {
                const auto [i, j] = last_pixels[bi][bj];
                const reference_yuv expected = reference(colours[i][j].r, colours[i][j].g, colours[i][j].b);
                EXPECT_EQ(u[bi * 3 + bj], expected.u) << bi << "," << bj;
                EXPECT_EQ(v[bi * 3 + bj], expected.v) << bi << "," << bj;
            }
        // Nothing is written beyond the planes' widths.
        EXPECT_EQ(y[3], 0);
        EXPECT_EQ(u[2], 0);
    }
}

TEST(video_encoder, presentation_times_count_from_the_first_frame_number)
{
    struct row
    {
        std::vector<int> numbers;
        std::vector<std::int64_t> pts;
    };
    // Each time is the frame number less the first one: 6 - 3 = 3. The dropped frame leaves a gap,
    // so the pictures after it keep their moment instead of moving forward.
    const row rows[] = {
        {{3, 4, 6}, {0, 1, 3}}, // frame 5 was dropped
        {{1, 2, 3}, {0, 1, 2}},
        {{10, 20}, {0, 10}},
    };
    const int width = 32, height = 32, frame_rate = 30;
    const auto pixels = solid(width, height, {10, 200, 30}, 4, width * 4);
    zyk::testing::temp_folder folder;
    int index = 0;
    for (const row& r : rows) {
        const std::string file = folder.str() + "/pts" + std::to_string(index++) + ".mp4";
        video_encoder encoder;
        ASSERT_TRUE(encoder.open(file, "mpeg4", width, height, 0.0, frame_rate, 0));
        for (int k : r.numbers)
            ASSERT_TRUE(encoder.encode_frame(k, pixels.data(), 4, 0));
        encoder.finish();

        std::vector<std::int64_t> pts;
        for (const decoded_frame& f : decode(file, frame_rate).frames)
            pts.push_back(f.pts);
        EXPECT_EQ(pts, r.pts) << "first frame number " << r.numbers.front();
    }
}

// The rotation counts clockwise, as the "rotate" tag does.
TEST(video_encoder, rotation_is_recorded_in_the_display_matrix)
{
    struct row
    {
        double rotation;
        std::optional<double> clockwise_rotation;
        std::string rotate_tag; // the stream's "rotate" metadata, shown by the format dump
    };
    // The tag has whole degrees, 90.5 becoming "90", while the matrix keeps the fraction. A
    // rotation of 0 writes neither of them.
    const row rows[] = {
        {90.0, 90.0, "90"},
        {90.5, 90.5, "90"},
        {-90.0, -90.0, "-90"}, // negative rotations are kept
        {0.0, std::nullopt, ""},
    };
    const int width = 32, height = 16, frame_rate = 30;
    const auto pixels = solid(width, height, {0, 0, 0}, 4, width * 4);
    zyk::testing::temp_folder folder;
    for (const row& r : rows) {
        SCOPED_TRACE(r.rotation);
        const std::string file = folder.str() + "/rot" + std::to_string(r.rotation) + ".mp4";
        video_encoder encoder;
        std::string dump;
        bool opened = false;
        {
            ffmpeg_lines lines;
            opened = encoder.open(file, "mpeg4", width, height, r.rotation, frame_rate, 0);
            dump = lines.text;
        }
        ASSERT_TRUE(opened) << dump;
        if (r.rotate_tag.empty())
            EXPECT_THAT(dump, ::testing::Not(::testing::HasSubstr("rotate")));
        else
            EXPECT_THAT(dump, ::testing::ContainsRegex("rotate *: " + r.rotate_tag + "\n"));
        ASSERT_TRUE(encoder.encode_frame(0, pixels.data(), 4, 0));
        encoder.finish();

        const decoded_video video = decode(file, frame_rate);
        ASSERT_TRUE(video.opened);
        // Must be fatal: the values are dereferenced below, which needs both of them to be
        // present.
        ASSERT_EQ(video.clockwise_rotation.has_value(), r.clockwise_rotation.has_value());
        if (r.clockwise_rotation) {
            // The matrix stores fixed-point numbers, so the angle read back is close but not
            // exact.
            EXPECT_NEAR(*video.clockwise_rotation, *r.clockwise_rotation, 0.01);
        }
    }
}

TEST(video_encoder, failures_to_open_are_reported_and_leave_no_file)
{
    struct row
    {
        const char* name;
        std::string file; // below the temp folder
        std::string codec;
        int frame_rate;
        // Compared as a part of the output. Some entries stop at an opening quote because the path
        // that follows lies in a temporary folder and differs from run to run.
        std::string message;
    };
    const row rows[] = {
        {"unknown codec", "a.mp4", "no_such_codec", 30, "Codec 'no_such_codec' not found\n"},
        {"unknown container", "a.no_such_format", "mpeg4", 30, "Could not deduce the output format from '"},
        {"zero frame rate", "a.mp4", "mpeg4", 0, "Could not open codec: "},
        {"missing folder", "missing/a.mp4", "mpeg4", 30, "Could not open '"},
        {"codec the container refuses", "a.mp4", "ffv1", 30, "Could not write the header of '"},
    };
    zyk::testing::temp_folder folder;
    const auto pixels = solid(16, 16, {1, 2, 3}, 4, 64);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = folder.str() + "/" + r.file;
        video_encoder encoder;
        ::testing::internal::CaptureStderr();
        const bool opened = encoder.open(file, r.codec, 16, 16, 0.0, r.frame_rate, 0);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened);
        EXPECT_THAT(errors, ::testing::HasSubstr(r.message));
        // After a failed open the encoder must turn frames down, even when the pixels themselves
        // are fine.
        EXPECT_FALSE(encoder.encode_frame(1, pixels.data(), 4, 0));

        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // The failure was already reported by open, so finishing an encoder that never opened has
        // to stay silent on both streams.
        encoder.finish();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // Looked at after finish, so neither the failed open nor the call that follows may leave a
        // file, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // The unknown codec is reported with exactly the codec's message.
    video_encoder encoder;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(encoder.open(folder.str() + "/b.mp4", "nope", 16, 16, 0.0, 30, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Codec 'nope' not found\n");
}

TEST(video_encoder, frames_that_cannot_be_read_are_refused)
{
    zyk::testing::temp_folder folder;
    video_encoder encoder;
    ASSERT_TRUE(encoder.open(folder.str() + "/a.mp4", "mpeg4", 16, 16, 0.0, 30, 0));
    const auto pixels = solid(16, 16, {1, 2, 3}, 4, 64);
    // A refused frame neither ends the recording nor uses up its number: number 1 is offered three
    // times, first without pixels, then with 2 bytes a pixel, too few for three colours. Only the
    // third is stored, hence the single frame decoded at the end.
    EXPECT_FALSE(encoder.encode_frame(1, nullptr, 4, 0));
    EXPECT_FALSE(encoder.encode_frame(1, pixels.data(), 2, 0));
    EXPECT_TRUE(encoder.encode_frame(1, pixels.data(), 4, 0));
    EXPECT_TRUE(encoder.finish());
    EXPECT_FALSE(encoder.finish()); // a second finish does nothing
    EXPECT_FALSE(encoder.encode_frame(2, pixels.data(), 4, 0));
    EXPECT_EQ(decode(folder.str() + "/a.mp4", 30).frames.size(), 1u);
}

TEST(video_encoder, odd_sizes_are_encoded_whole)
{
    // Chroma of the last odd row and column comes from that row and column.
    zyk::testing::temp_folder folder;
    // Halves are rounded up, so the chroma planes are 17 x 9. Rounded down to 16 x 8, they would
    // have no sample for the last column and row.
    const int width = 33, height = 17;
    const auto pixels = solid(width, height, {255, 255, 255}, 4, width * 4);
    video_encoder encoder;
    ASSERT_TRUE(encoder.open(folder.str() + "/odd.mp4", "mpeg4", width, height, 0.0, 30, 0));
    ASSERT_TRUE(encoder.encode_frame(1, pixels.data(), 4, 0));
    encoder.finish();
    const decoded_video video = decode(folder.str() + "/odd.mp4", 30);
    EXPECT_EQ(video.width, width);
    EXPECT_EQ(video.height, height);
    ASSERT_EQ(video.frames.size(), 1u);
    EXPECT_NEAR(video.frames[0].y, 235, 1);
}

TEST(video_encoder, a_file_that_cannot_be_written_whole_is_not_complete_and_says_why_once)
{
    // A full disk for this process: writes beyond the limit fail. Frames
    // reach the file in blocks, so the failure comes with a later frame, or
    // with the trailer and the close for a short video.
    struct full_case {
        const char* name;
        int width;
        int height;
        int frames;
    };
    const full_case cases[] = {{"long video", 320, 240, 60}, {"short video", 32, 32, 3}};
    zyk::testing::temp_folder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.str() + "/" + c.name + ".mp4";
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height * 4);
        video_encoder encoder;
        int taken = 0;
        // Starts as the value the test rejects, so only the result of finish can make it pass.
        bool complete = true;
        std::string errors;
        {
            // The scope keeps the limit to the encoder's own work; the checks and their output
            // come after it.
            const zyk::testing::file_size_limit full(1024);
            ::testing::internal::CaptureStderr();
            ASSERT_TRUE(encoder.open(file, "mpeg4", c.width, c.height, 0.0, 30, 0));
            for (int k = 0; k < c.frames; ++k) {
                // The bytes differ within a picture and from one frame to the next, so the codec
                // has plenty to write. Byte 0 is 0, 97, 194 and then 291 % 251 = 40 in the first
                // four frames.
                for (std::size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] = static_cast<std::uint8_t>((i * 31 + static_cast<std::size_t>(k) * 97) % 251);
                if (!encoder.encode_frame(k, pixels.data(), 4, 0))
                    break;
                ++taken;
            }
            // Called even when a frame was refused: the result must still be false after an
            // earlier failure, and the message must not be printed a second time.
            complete = encoder.finish();
            errors = ::testing::internal::GetCapturedStderr();
        }
        EXPECT_FALSE(complete);
        EXPECT_EQ(encoder.write_error(), "File too large");
        const std::string said = "Could not write '" + file + "': File too large\n";
        EXPECT_THAT(errors, ::testing::HasSubstr(said));
        // The first and the last place found are equal only if the text occurs once. They would
        // also be equal if it were missing, which the check before this one rules out.
        EXPECT_EQ(errors.find(said), errors.rfind(said)) << "said once";
        // The short video may have all 3 frames accepted and fail only in finish, so the number
        // taken says something for the long one alone.
        if (c.frames > 3) {
            EXPECT_LT(taken, c.frames) << "no frame is taken after the failure";
        }
    }
}

} // namespace
