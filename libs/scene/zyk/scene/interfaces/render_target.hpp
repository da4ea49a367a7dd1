#pragma once

#include <string>

namespace zyk::interfaces {

// An off-screen target that render tasks draw into.
class render_target {
public:
    virtual ~render_target() = default;

    [[nodiscard]] virtual std::string get_name() = 0;
};

} // namespace zyk::interfaces
