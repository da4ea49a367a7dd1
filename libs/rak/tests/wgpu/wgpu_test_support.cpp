/*
 * Gives the tests one shared device, the messages the library reports, the compiled shaders and
 * the contents of textures. Messages reach g_messages by two ways, the library's own callback and
 * the log records of the "wgpu" channel, and stay there until take_library_messages() empties it.
 * The callback is installed by the first test_gpu::get(), the log capture by the test environment
 * before the first test starts.
 */
#include "wgpu_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// The WebGPU library and the drivers keep allocations until the process ends.
extern "C" const char* __asan_default_options()
{
    // The AddressSanitizer runtime finds this function by its name, hence the C linkage.
    return "detect_leaks=0";
}

namespace rak_wgpu::testing {
namespace {

// Guards g_messages, which both receivers append to.
std::mutex g_mutex;
std::vector<std::string> g_messages;

void record_message(std::uint32_t, const char* text)
{
    const std::lock_guard lock(g_mutex);
    g_messages.emplace_back(text);
}

// Logging is set up for every test: records are kept, and those of the "wgpu"
// channel count as library messages too; the console shows errors only.
class log_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        capture = std::make_unique<zyk::testing::log_capture>(
            zyk::severity_level::error, [](const zyk::testing::log_capture::record& r) {
                if (r.channel == "wgpu") {
                    // The text is copied, so the record itself also stays in the capture: emptying
                    // one list through its take function leaves the other untouched.
                    const std::lock_guard lock(g_mutex);
                    g_messages.push_back(r.message);
                }
            });
    }
    void TearDown() override { capture.reset(); }

    std::unique_ptr<zyk::testing::log_capture> capture;
};

// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// object, so this pointer must not be deleted here.
auto* const g_log = static_cast<log_environment*>(::testing::AddGlobalTestEnvironment(new log_environment));

} // namespace

test_gpu& test_gpu::get()
{
    static test_gpu* gpu = [] {
        // Level and callback are set first, so that warnings from requesting the adapter and
        // device are recorded too.
        wgpu_set_log_level(static_cast<std::uint32_t>(log_level::warning));
        wgpu_set_log_callback(record_message);
        auto* g = new test_gpu();
        g->adapter = wgpu_request_adapter(nullptr);
        g->device = wgpu_adapter_request_device(g->adapter.get());
        g->queue = wgpu_device_get_default_queue(g->device.get());
        // Never deleted, so the handles are not released during static destruction, when the
        // library's own state may be gone.
        return g;
    }();
    return *gpu;
}

std::vector<std::string> take_library_messages()
{
    const std::lock_guard lock(g_mutex);
    return std::exchange(g_messages, {});
}

std::vector<log_record> take_wgpu_log_records()
{
    return g_log->capture->take("wgpu");
}

std::string spirv_bytes(const std::string& file_name)
{
    const std::string path = std::string(ZYK_WGPU_TEST_SPIRV_DIR) + "/" + file_name + ".spv";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing test shader " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint32_t> spirv_words(const std::string& file_name)
{
    const auto bytes = spirv_bytes(file_name);
    // Bytes beyond the last full word are dropped: 10 bytes give 2 words.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::vector<std::uint8_t> read_texture(native::texture_t texture,
                                       std::uint32_t width,
                                       std::uint32_t height,
                                       std::uint32_t bytes_per_texel)
{
    auto& gpu = test_gpu::get();
    // WebGPU copies rows to a buffer only at a pitch that is a multiple of 256: 16 RGBA8 texels
    // take 64 bytes but are stored 256 apart.
    const std::uint32_t pitch = (width * bytes_per_texel + 255) / 256 * 256;
    native::buffer_descriptor descriptor;
    descriptor.label = "test read-back";
    descriptor.usage = native::buffer_usage::map_read | native::buffer_usage::copy_dst;
    descriptor.size = std::uint64_t{pitch} * height;
    const auto buffer = wgpu_device_create_buffer(gpu.dev(), descriptor);
    const auto encoder = wgpu_device_create_command_encoder(gpu.dev(), "test read-back");
    native::texel_copy_texture_info source;
    source.texture = texture;
    native::texel_copy_buffer_info destination;
    destination.buffer = buffer.get();
    destination.layout.bytes_per_row = pitch;
    destination.layout.rows_per_image = height;
    wgpu_command_encoder_copy_texture_to_buffer(encoder.get(), source, destination, {width, height, 1});
    const auto commands = wgpu_command_encoder_finish(encoder.get());
    wgpu_queue_submit(gpu.q(), commands.get());
    native::map_async_status status{};
    wgpu_buffer_map_read_async(
        buffer.get(), 0, descriptor.size,
        [](native::map_async_status s, void* context) { *static_cast<native::map_async_status*>(context) = s; },
        &status);
    // Mapping finishes only while the device is polled. Waiting here lets the callback write to
    // status before it is checked and while it still exists.
    wgpu_device_poll(gpu.dev(), true);
    if (status != native::map_async_status::success) {
        throw std::runtime_error("test read-back: mapping failed");
    }
    const auto* mapped = static_cast<const std::uint8_t*>(
        wgpu_buffer_get_const_mapped_range(buffer.get(), 0, descriptor.size));
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * bytes_per_texel);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Drops the padding: row y starts at y x pitch in the buffer, but at y x width x
        // bytes_per_texel in the result.
        std::memcpy(pixels.data() + std::size_t{y} * width * bytes_per_texel, mapped + std::size_t{y} * pitch,
                    std::size_t{width} * bytes_per_texel);
    }
    // The mapped pointer is invalid from here on, so the rows have to be copied first.
    wgpu_buffer_unmap(buffer.get());
    return pixels;
}

} // namespace rak_wgpu::testing
