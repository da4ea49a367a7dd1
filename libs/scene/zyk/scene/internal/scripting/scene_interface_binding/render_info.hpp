#pragma once

#include <cstdint>
#include <string>

namespace zyk::interfaces {

// What scripts may ask about the engine ("zyk.RenderInfo"): the face tracking
// version and the platform name, the values effects were written against.
class render_info {
public:
    render_info() = delete;

    [[nodiscard]] static std::int32_t get_ftk_version();
    [[nodiscard]] static std::string get_platform();
};

} // namespace zyk::interfaces
