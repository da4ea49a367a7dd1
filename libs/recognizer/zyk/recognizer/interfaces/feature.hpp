#pragma once

#include <zyk/types/frame_data.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::interfaces {

// One unit of per-frame recognition work run by the recognizer.
class feature {
public:
    virtual ~feature() = default;

    // The process-unique identifier of the feature's class (never stored).
    [[nodiscard]] virtual std::uint64_t get_id() const = 0;
    [[nodiscard]] virtual std::string get_name() const = 0;
    // True when the feature must run on the recognizer's processing thread.
    [[nodiscard]] virtual bool runs_on_processing_thread() const = 0;
    // Drops the feature's temporal state.
    virtual void clean() = 0;
    // Does the feature's work for one frame; the pointer is valid only during
    // the call.
    virtual void process(const std::shared_ptr<zyk::frame_data>& frame) = 0;
};

} // namespace zyk::interfaces
