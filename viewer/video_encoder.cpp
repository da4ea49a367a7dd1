#include "video_encoder.hpp"

#include "partial_results.hpp"

#include <zyk/utils/printable.hpp>
#include <zyk/video_player/ffmpeg_messages.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace zyk::viewer {

namespace {

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// RGB -> YUV with fixed BT.601 weights: luma scaled into the video range
// (219/255, offset 16), chroma scaled by 0.5/0.436 and 0.5/0.615 around 128;
// luma is limited to 16..235 and chroma to 16..240. The weights are fixed
// point with 16 fraction bits; results are rounded to the nearest integer.
constexpr int fraction_bits = 16;
constexpr int fixed(double value)
{
    return static_cast<int>(value * (1 << fraction_bits) + (value < 0 ? -0.5 : 0.5));
}
constexpr int y_r = fixed(0.299 * 0.85882354);
constexpr int y_g = fixed(0.587 * 0.85882354);
constexpr int y_b = fixed(0.114 * 0.85882354);
constexpr int u_r = fixed(-0.14713 * 1.1467891);
constexpr int u_g = fixed(-0.28886 * 1.1467891);
constexpr int u_b = fixed(0.436 * 1.1467891);
constexpr int v_r = fixed(0.615 * 0.8130081);
constexpr int v_g = fixed(-0.51499 * 0.8130081);
constexpr int v_b = fixed(-0.10001 * 0.8130081);
constexpr int half = 1 << (fraction_bits - 1);

inline std::uint8_t limited(int value, int low, int high)
{
    return static_cast<std::uint8_t>(std::clamp(value, low, high));
}

inline std::uint8_t luma(const std::uint8_t* pixel)
{
    const int sum = y_r * pixel[0] + y_g * pixel[1] + y_b * pixel[2];
    return limited(((sum + half) >> fraction_bits) + 16, 16, 235);
}

// Both chroma values of one pixel (each sum is above -128 before the offset,
// so the shift rounds as the division would).
inline std::uint8_t chroma_u(const std::uint8_t* pixel)
{
    const int sum = u_r * pixel[0] + u_g * pixel[1] + u_b * pixel[2];
    return limited((sum + (128 << fraction_bits) + half) >> fraction_bits, 16, 240);
}
inline std::uint8_t chroma_v(const std::uint8_t* pixel)
{
    const int sum = v_r * pixel[0] + v_g * pixel[1] + v_b * pixel[2];
    return limited((sum + (128 << fraction_bits) + half) >> fraction_bits, 16, 240);
}

// Rows as loops over a pixel size the compiler knows (3 and 4 bytes, the
// common ones), which it turns into vector code, or over any other size
// (`fixed_step` 0); input and output never overlap.
template <int fixed_step>
void luma_row(const std::uint8_t* __restrict in, int width, int step, std::uint8_t* __restrict out)
{
    if constexpr (fixed_step != 0)
        step = fixed_step;
    for (int j = 0; j < width; ++j)
        out[j] = luma(in + j * step);
}

// The chroma of a row of blocks from the row that holds their last pixels:
// the odd pixels, and the last one of an odd width.
template <int fixed_step>
void chroma_row(const std::uint8_t* __restrict in, int width, int step, std::uint8_t* __restrict u,
    std::uint8_t* __restrict v)
{
    if constexpr (fixed_step != 0)
        step = fixed_step;
    const int blocks = width / 2;
    for (int k = 0; k < blocks; ++k)
        u[k] = chroma_u(in + (2 * k + 1) * step);
    for (int k = 0; k < blocks; ++k)
        v[k] = chroma_v(in + (2 * k + 1) * step);
    if (width % 2 != 0) {
        u[blocks] = chroma_u(in + (width - 1) * step);
        v[blocks] = chroma_v(in + (width - 1) * step);
    }
}

template <int fixed_step>
void convert_rows(
    const std::uint8_t* rgba, int width, int height, int step, int stride, const yuv420_planes& out)
{
    for (int i = 0; i < height; i += 2) {
        const std::uint8_t* top = rgba + static_cast<std::ptrdiff_t>(i) * stride;
        std::uint8_t* y_top = out.y + static_cast<std::ptrdiff_t>(i) * out.y_pitch;
        luma_row<fixed_step>(top, width, step, y_top);
        const std::uint8_t* last = top;
        if (i + 1 < height) {
            last = top + stride;
            luma_row<fixed_step>(last, width, step, y_top + out.y_pitch);
        }
        chroma_row<fixed_step>(last, width, step, out.u + static_cast<std::ptrdiff_t>(i / 2) * out.u_pitch,
            out.v + static_cast<std::ptrdiff_t>(i / 2) * out.v_pitch);
    }
}

} // namespace

// Luma of every pixel, and each 2 x 2 block's chroma once, from its last
// pixel in row order (the bottom-right one where it exists).
void rgba_to_yuv420(const std::uint8_t* rgba, int width, int height, int bytes_per_pixel, int stride,
    const yuv420_planes& out)
{
    switch (bytes_per_pixel) {
    case 4:
        return convert_rows<4>(rgba, width, height, 4, stride, out);
    case 3:
        return convert_rows<3>(rgba, width, height, 3, stride, out);
    default:
        return convert_rows<0>(rgba, width, height, bytes_per_pixel, stride, out);
    }
}

namespace {

// Limited range, sRGB primaries and transfer, BT.601 matrix (the one the
// conversion above uses).
template <typename T>
void set_colour_description(T& target)
{
    target.color_range = AVCOL_RANGE_MPEG;
    target.color_primaries = AVCOL_PRI_BT709;
    target.color_trc = AVCOL_TRC_IEC61966_2_1;
    target.colorspace = AVCOL_SPC_SMPTE170M;
}

} // namespace

struct video_encoder::impl
{
    // FFmpeg's messages about the file written, bounded as a read file's
    // are: it outlives the contexts that name it.
    std::optional<zyk::media::message_budget> messages;
    const AVCodec* codec = nullptr;
    AVCodecContext* codec_context = nullptr;
    AVFormatContext* format_context = nullptr;
    AVStream* stream = nullptr;
    AVDictionary* options = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int first_frame_number = -1;
    bool file_opened = false;
    bool header_written = false;

    // The first failure to write the file (an FFmpeg error code), 0 while
    // every write went through.
    int write_error = 0;
    std::string file_name;
    // The name messages use for the file, escaped for the terminal.
    std::string reported_name;

    // Keeps the first write failure and says it once.
    void write_failed(int code)
    {
        if (write_error != 0)
            return;
        write_error = code;
        std::fprintf(stderr, "Could not write '%s': %s\n", reported_name.c_str(), av_error_text(code).c_str());
    }

    // Sends the frame (null: end of stream) and writes every packet the codec
    // hands back. A packet that cannot be written ends the file: nothing more
    // is written after it.
    void drain(const AVFrame* input)
    {
        if (avcodec_send_frame(codec_context, input) < 0) {
            std::fputs("Error sending a frame for encoding\n", stderr);
            return;
        }
        AVPacket* output = av_packet_alloc();
        if (output == nullptr) {
            std::fputs("Error during encoding\n", stderr);
            return;
        }
        for (;;) {
            const int result = avcodec_receive_packet(codec_context, output);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                break;
            if (result < 0) {
                std::fputs("Error during encoding\n", stderr);
                break;
            }
            av_packet_rescale_ts(output, codec_context->time_base, stream->time_base);
            output->stream_index = stream->index;
            if (write_error == 0) {
                // Takes the packet's data.
                if (const int written = av_interleaved_write_frame(format_context, output); written < 0)
                    write_failed(written);
            }
            av_packet_unref(output);
        }
        av_packet_free(&output);
    }
};

video_encoder::video_encoder() : m_impl(std::make_unique<impl>()) {}

video_encoder::~video_encoder()
{
    finish();
}

std::int64_t video_encoder::bit_rate(int width, int height, int frame_rate, int given_bit_rate)
{
    // 64-bit arithmetic: large sizes or given rates would overflow 32 bits.
    std::int64_t rate = given_bit_rate;
    if (rate == 0)
        rate = static_cast<std::int64_t>(width) * height * frame_rate * 3 / 32;
    return rate * 8;
}

bool video_encoder::open(const std::string& file_name, const std::string& codec_name, int width, int height,
    double rotation, int frame_rate, int given_bit_rate, const std::string& reported_name)
{
    impl& m = *m_impl;
    if (m.format_context != nullptr || m.codec_context != nullptr)
        finish();

    const std::int64_t rate = bit_rate(width, height, frame_rate, given_bit_rate);
    m.file_name = file_name;
    m.reported_name = zyk::printable(reported_name.empty() ? file_name : reported_name);
    const char* const shown = m.reported_name.c_str();
    m.messages.emplace(m.reported_name);
    const zyk::media::message_scope scope(*m.messages);
    m.write_error = 0;

    if (avformat_alloc_output_context2(&m.format_context, nullptr, nullptr, file_name.c_str()) < 0
        || m.format_context == nullptr) {
        std::fprintf(stderr, "Could not deduce the output format from '%s'\n", shown);
        return false;
    }
    m.messages->attach(m.format_context);

    m.codec = avcodec_find_encoder_by_name(codec_name.c_str());
    if (m.codec == nullptr) {
        std::fprintf(stderr, "Codec '%s' not found\n", codec_name.c_str());
        return false;
    }

    m.codec_context = avcodec_alloc_context3(m.codec);
    if (m.codec_context == nullptr) {
        std::fputs("Could not allocate video codec context\n", stderr);
        return false;
    }
    m.messages->attach(m.codec_context);

    AVCodecContext& context = *m.codec_context;
    context.bit_rate = rate;
    context.width = width;
    context.height = height;
    context.time_base = AVRational{1, frame_rate};
    context.framerate = AVRational{frame_rate, 1};
    context.pix_fmt = AV_PIX_FMT_YUV420P;
    set_colour_description(context);
    if ((m.format_context->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (m.codec->id == AV_CODEC_ID_H264)
        av_opt_set(context.priv_data, "preset", "slow", 0);

    if (const int result = avcodec_open2(&context, m.codec, &m.options); result < 0) {
        std::fprintf(stderr, "Could not open codec: %d\n", result);
        return false;
    }

    m.stream = avformat_new_stream(m.format_context, m.codec);
    if (m.stream == nullptr) {
        std::fputs("Could not add a video stream\n", stderr);
        return false;
    }
    m.stream->time_base = context.time_base;
    m.stream->avg_frame_rate = context.framerate;

    // Negative rotations are recorded as well as positive ones.
    if (std::isfinite(rotation) && rotation != 0.0) {
        const std::string degrees = std::to_string(static_cast<long long>(std::clamp(rotation, -1e9, 1e9)));
        av_dict_set(&m.stream->metadata, "rotate", degrees.c_str(), 0);
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(m.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9));
        if (matrix != nullptr)
            av_display_rotation_set(matrix, rotation);
        else
            std::fputs(" error while appending display matrix\n", stdout);
    }

    if (const int result = avcodec_parameters_from_context(m.stream->codecpar, &context); result < 0) {
        std::fprintf(stderr, "Could not copy the codec parameters: %s\n", av_error_text(result).c_str());
        return false;
    }

    if (context.nb_coded_side_data > 0)
        std::printf("%d sidedatas\n", context.nb_coded_side_data);

    av_dump_format(m.format_context, 0, shown, 1);

    m.frame = av_frame_alloc();
    if (m.frame == nullptr) {
        std::fputs("Could not allocate video frame\n", stderr);
        return false;
    }
    m.frame->format = context.pix_fmt;
    m.frame->width = context.width;
    m.frame->height = context.height;
    if (av_frame_get_buffer(m.frame, 32) < 0) {
        std::fputs("Could not allocate the video frame data\n", stderr);
        return false;
    }

    m.packet = av_packet_alloc();
    if (m.packet == nullptr) {
        std::fputs("Could not allocate a packet\n", stderr);
        return false;
    }

    if ((m.format_context->oformat->flags & AVFMT_NOFILE) == 0) {
        // (An interruption removes unfinished results: none is made again.)
        const auto making = hold_unfinished_results();
        if (const int result = avio_open(&m.format_context->pb, file_name.c_str(), AVIO_FLAG_WRITE); result < 0) {
            std::fprintf(stderr, "Could not open '%s': %s\n", shown, av_error_text(result).c_str());
            return false;
        }
        if (unfinished_results_removed()) {
            avio_closep(&m.format_context->pb);
            std::error_code ignored;
            std::filesystem::remove(file_name, ignored);
            return false;
        }
        m.file_opened = true;
    }
    if (const int result = avformat_write_header(m.format_context, &m.options); result < 0) {
        std::fprintf(stderr, "Could not write the header of '%s': %s\n", shown, av_error_text(result).c_str());
        // No valid file can follow: leave none behind.
        if (m.file_opened) {
            avio_closep(&m.format_context->pb);
            m.file_opened = false;
            std::error_code ignored;
            std::filesystem::remove(file_name, ignored);
        }
        return false;
    }
    m.header_written = true;
    return true;
}

bool video_encoder::encode_frame(int frame_number, const std::uint8_t* rgba, int bytes_per_pixel, int stride)
{
    impl& m = *m_impl;
    if (!m.header_written || m.write_error != 0 || rgba == nullptr || bytes_per_pixel < 3)
        return false;
    if (av_frame_make_writable(m.frame) < 0)
        return false;

    set_colour_description(*m.frame);
    if (stride == 0)
        stride = bytes_per_pixel * m.codec_context->width;
    rgba_to_yuv420(rgba, m.frame->width, m.frame->height, bytes_per_pixel, stride,
        {m.frame->data[0], m.frame->linesize[0], m.frame->data[1], m.frame->linesize[1], m.frame->data[2],
            m.frame->linesize[2]});

    if (m.first_frame_number == -1)
        m.first_frame_number = frame_number;
    m.frame->pts = static_cast<std::int64_t>(frame_number) - m.first_frame_number;

    m.drain(m.frame);
    return m.write_error == 0;
}

std::string video_encoder::write_error() const
{
    return m_impl->write_error != 0 ? av_error_text(m_impl->write_error) : std::string();
}

bool video_encoder::finish()
{
    impl& m = *m_impl;
    av_frame_free(&m.frame);
    av_packet_free(&m.packet);
    bool complete = false;
    if (m.format_context != nullptr) {
        // Only a container whose header was written takes packets and a trailer.
        if (m.header_written) {
            if (m.codec_context != nullptr && (m.codec->capabilities & AV_CODEC_CAP_DELAY) != 0)
                m.drain(nullptr);
            if (m.write_error == 0) {
                if (const int result = av_write_trailer(m.format_context); result < 0)
                    m.write_failed(result);
            }
        }
        if (m.file_opened) {
            // Buffered bytes reach the file here: a failure to write them is
            // the file's failure too.
            if (m.format_context->pb != nullptr && m.write_error == 0) {
                avio_flush(m.format_context->pb);
                if (m.format_context->pb->error < 0)
                    m.write_failed(m.format_context->pb->error);
            }
            if (const int result = avio_closep(&m.format_context->pb); result < 0)
                m.write_failed(result);
        }
        complete = m.header_written && m.write_error == 0;
        avformat_free_context(m.format_context);
        m.format_context = nullptr;
    }
    avcodec_free_context(&m.codec_context);
    av_dict_free(&m.options);
    m.codec = nullptr;
    m.stream = nullptr;
    m.first_frame_number = -1;
    m.file_opened = false;
    m.header_written = false;
    return complete;
}

} // namespace zyk::viewer
