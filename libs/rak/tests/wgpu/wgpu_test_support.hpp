#pragma once

// What the WebGPU tests share: one adapter and device per test process, the
// messages the library reported, SPIR-V of the test shaders and texture
// read-back.

#include <zyk/rak/wgpu/library.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rak_wgpu::testing {

struct test_gpu {
    adapter_handle adapter;
    device_handle device;
    queue_handle queue;

    // Created on first use; errors and warnings of the library are recorded.
    static test_gpu& get();

    [[nodiscard]] native::device_t dev() const { return device.get(); }
    [[nodiscard]] native::queue_t q() const { return queue.get(); }
};

// The errors and warnings the library reported since the last call: those
// the layer forwarded to the tests' own receiver, and those a device's hook
// logged on the "wgpu" channel.
[[nodiscard]] std::vector<std::string> take_library_messages();

// The records logged on the "wgpu" channel since the last call.
using log_record = zyk::testing::log_capture::record;
[[nodiscard]] std::vector<log_record> take_wgpu_log_records();

// The words of a test shader compiled at build time ("name.vert").
[[nodiscard]] std::vector<std::uint32_t> spirv_words(const std::string& file_name);
// The same as the bytes of a shader description.
[[nodiscard]] std::string spirv_bytes(const std::string& file_name);

// Mip level 0, layer 0 of a texture, rows tightly packed, top row first.
[[nodiscard]] std::vector<std::uint8_t> read_texture(native::texture_t texture,
                                                     std::uint32_t width,
                                                     std::uint32_t height,
                                                     std::uint32_t bytes_per_texel);

} // namespace rak_wgpu::testing
