#pragma once

// What a host gives for analytics capture: short recordings of tracked faces
// written to a folder, each finished file announced to a listener.

#include <cstdint>
#include <string>

namespace zyk::interfaces {

struct analytics_config {
    // How many consecutive face frames one file holds.
    std::int32_t frame_count = 0;
    // How many face frames are passed over before writing starts.
    std::int32_t first_frame = 0;
    // The folder that receives the recordings.
    std::string folder;
};

class analytics_listener {
public:
    virtual ~analytics_listener() = default;
    // The full path of a completed analytics file; the file is closed and
    // complete when this is called.
    virtual void on_capture_file_ready(std::string path) = 0;
};

} // namespace zyk::interfaces
