#pragma once

#include <string>

namespace zyk::interfaces {

// A loaded effect as the host sees it.
class effect {
public:
    virtual ~effect() = default;

    // The effect's folder; empty for the built-in camera effect.
    [[nodiscard]] virtual std::string url() = 0;
    // Calls the effect script's global function `method` with the arguments
    // written in `parameters` (a comma-separated list of JSON values; any
    // other text is passed as one string).
    virtual void call_js_method(const std::string& method, const std::string& parameters) = 0;
    // The effect's time follows the clock again.
    virtual void reset_frame_time() = 0;
};

} // namespace zyk::interfaces
