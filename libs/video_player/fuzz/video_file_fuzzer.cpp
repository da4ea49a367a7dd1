// Opens arbitrary bytes as a video file through the texture decoder and steps
// through a few pictures. Only local files are read: the decoder restricts
// FFmpeg to its file protocol.

#include <zyk/utils/log_configurator.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The input lives in an anonymous in-memory file, opened by its path under
// /proc like any local file; nothing is left behind in the file system.
int input_file()
{
    static const int fd = ::memfd_create("zyk_video_fuzz", 0);
    if (fd < 0) {
        std::abort();
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static zyk::log_configurator logs;
    logs.set_severity_filter(static_cast<zyk::severity_level>(100));
    av_log_set_level(AV_LOG_QUIET);

    const int fd = input_file();
    if (::ftruncate(fd, 0) != 0 ||
        (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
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
