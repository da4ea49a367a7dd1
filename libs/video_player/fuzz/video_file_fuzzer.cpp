// Opens arbitrary bytes as a video file through the texture decoder and steps
// through a few pictures. Only local files are read: the decoder restricts
// FFmpeg to its file protocol.

#include <zyk/utils/log_configurator.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& input_path()
{
    static const std::string path = [] {
        std::string pattern = "/tmp/zyk_video_fuzz_XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            std::abort();
        }
        ::close(fd);
        std::atexit([] { std::remove(input_path().c_str()); });
        return pattern;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static zyk::log_configurator logs;
    logs.set_severity_filter(static_cast<zyk::severity_level>(100));
    av_log_set_level(AV_LOG_QUIET);

    const std::string& path = input_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);

    zyk::video_texture_impl texture(path);
    (void)texture.frame_rate();
    (void)texture.rotation();
    (void)texture.decoder_value_17();
    texture.play(0, 1000000, false);
    for (int i = 0; i < 4 && texture.is_playing(); ++i) {
        texture.decode_frame_at(-1);
        const auto size_now = texture.frame_size();
        if (const auto frame = texture.current_frame()) {
            const auto& view = frame->view();
            if (view.width != size_now.width || view.height != size_now.height || view.stride < view.width * 4) {
                std::abort();
            }
            // Touch the last byte of the picture: it must lie in the buffer.
            if (view.height > 0 && view.width > 0) {
                volatile std::uint8_t last = view.data[(view.height - 1) * view.stride + view.width * 4 - 1];
                (void)last;
            }
        }
    }
    // A looping lap over the same bytes must end too.
    texture.play(0, 0.5, true);
    texture.decode_frame_at(700000);
    return 0;
}
