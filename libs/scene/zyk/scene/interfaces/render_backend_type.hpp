#pragma once

#include <cstdint>

namespace zyk::interfaces {

// The GPU back end an effect is drawn with.
enum class render_backend_type : std::int32_t {
    wgpu = 0,
    opengl = 1,
    webgl1 = 2,
};

} // namespace zyk::interfaces
