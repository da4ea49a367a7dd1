// The encoder stage of offline video processing, and the floor it is measured
// against: FFmpeg's own MPEG-4 encoder driven through libavcodec directly on
// the same 720 x 1280 RGBA pictures at the same bit rate, with libswscale's
// RGBA to YUV 4:2:0 conversion in front of it (what the media tool does with
// such input). The floor drops its packets; ours writes them to a file.

#include "video_encoder.hpp"

#include <zyk/testing/temp_folder.hpp>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

namespace {

constexpr int width = 720;
constexpr int height = 1280;
constexpr int frame_rate = 30;

// Busy pictures; each frame changes a little.
std::vector<std::uint8_t> bench_pictures()
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
    return pixels;
}

void next_picture(std::vector<std::uint8_t>& pixels, std::int64_t frame)
{
    pixels[static_cast<std::size_t>(frame % 1000) * 4] ^= 0xff;
}

void report_fps(benchmark::State& state)
{
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Colour conversion and MPEG-4 encoding with the derived bit rate, as offline
// video processing does.
void encode_720x1280(benchmark::State& state)
{
    std::vector<std::uint8_t> pixels = bench_pictures();
    zyk::testing::temp_folder folder;
    zyk::viewer::video_encoder encoder;
    if (!encoder.open(folder.str() + "/bench.mp4", "mpeg4", width, height, 0.0, frame_rate, 0)) {
        state.SkipWithError("the encoder did not open");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        next_picture(pixels, frame);
        benchmark::DoNotOptimize(encoder.encode_frame(++frame, pixels.data(), 4, 0));
    }
    encoder.finish();
    report_fps(state);
}
BENCHMARK(encode_720x1280)->Unit(benchmark::kMillisecond)->UseRealTime();

// The colour conversion alone: ours, and libswscale's for the same pictures.
void convert_720x1280(benchmark::State& state)
{
    const bool ours = state.range(0) == 0;
    const std::vector<std::uint8_t> pixels = bench_pictures();
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 32);
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P,
        SWS_BILINEAR, nullptr, nullptr, nullptr);
    const std::uint8_t* const planes[1] = {pixels.data()};
    const int strides[1] = {width * 4};
    for (auto _ : state) {
        if (ours) {
            zyk::viewer::rgba_to_yuv420(pixels.data(), width, height, 4, width * 4,
                {frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                    frame->linesize[2]});
        } else {
            sws_scale(scaler, planes, strides, 0, height, frame->data, frame->linesize);
        }
        benchmark::DoNotOptimize(frame->data[0][0]);
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
}
BENCHMARK(convert_720x1280)->ArgName("swscale")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// FFmpeg's encoder alone (convert 0) or behind libswscale (convert 1).
void ffmpeg_mpeg4_encode_720x1280(benchmark::State& state)
{
    const bool convert = state.range(0) != 0;
    const AVCodec* codec = avcodec_find_encoder_by_name("mpeg4");
    AVCodecContext* context = codec == nullptr ? nullptr : avcodec_alloc_context3(codec);
    if (context == nullptr) {
        state.SkipWithError("no mpeg4 encoder");
        return;
    }
    context->bit_rate = zyk::viewer::video_encoder::bit_rate(width, height, frame_rate, 0);
    context->width = width;
    context->height = height;
    context->time_base = AVRational{1, frame_rate};
    context->framerate = AVRational{frame_rate, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P,
        SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (avcodec_open2(context, codec, nullptr) < 0 || frame == nullptr || packet == nullptr || scaler == nullptr) {
        state.SkipWithError("the encoder did not open");
    } else {
        frame->format = context->pix_fmt;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 32);
        std::vector<std::uint8_t> pixels = bench_pictures();
        const std::uint8_t* const planes[1] = {pixels.data()};
        const int strides[1] = {width * 4};
        sws_scale(scaler, planes, strides, 0, height, frame->data, frame->linesize);
        std::int64_t pts = 0;
        for (auto _ : state) {
            next_picture(pixels, pts);
            av_frame_make_writable(frame);
            if (convert)
                sws_scale(scaler, planes, strides, 0, height, frame->data, frame->linesize);
            frame->pts = pts++;
            avcodec_send_frame(context, frame);
            while (avcodec_receive_packet(context, packet) == 0)
                av_packet_unref(packet);
        }
        report_fps(state);
    }
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
}
BENCHMARK(ffmpeg_mpeg4_encode_720x1280)
    ->ArgName("convert")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
