#pragma once

// A folder of raw frame files (".bin") as a frame source.

#include <zyk/hosk/camera/base_mocker.hpp>

#include <cstdint>
#include <deque>
#include <string>

namespace zyk {

class camera_bin_mocker final : public camera_base_mocker {
public:
    // Lists the folder's ".bin" files in ascending order and keeps the frame
    // size, then starts. Raises a located std::logic_error
    // "fs::is_directory(dir_path)" when the path is not a folder, and
    // otherwise "not implemented" from start().
    camera_bin_mocker(frame_callback callback, const std::string& dir_path, std::uint64_t width,
        std::uint64_t height, std::uint64_t reserved);
    ~camera_bin_mocker() override;

    void produce_frame() override {}

private:
    std::deque<std::string> m_frame_files;
    std::uint64_t m_width = 0;
    std::uint64_t m_height = 0;
    std::uint64_t m_reserved = 0;
};

} // namespace zyk
