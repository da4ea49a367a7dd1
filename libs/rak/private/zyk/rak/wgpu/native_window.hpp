#pragma once

// The render surface the WebGPU device draws into: on this platform an X11
// window. fx_gpu::create takes a pointer to one as its native surface handle
// for the WebGPU back end and reads it during construction only.

#include <cstdint>

namespace rak_wgpu {

struct native_window {
    // The X11 display connection (Display*).
    void* display = nullptr;
    // The X11 window id.
    std::uint64_t window = 0;

    friend bool operator==(const native_window&, const native_window&) = default;
};

} // namespace rak_wgpu
