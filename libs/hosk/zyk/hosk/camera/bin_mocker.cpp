/*
 * Gathers a folder's raw frame files while the members are being initialised, and calls the base's
 * start only when they are all set.
 */
#include <zyk/hosk/camera/bin_mocker.hpp>
#include <zyk/hosk/camera/internal/capture.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace zyk {

namespace fs = std::filesystem;

namespace camera_internal {

std::deque<std::string> list_frame_files(const std::string& dir_path)
{
    ZYK_ASSERT(fs::is_directory(dir_path));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_path)) {
        // The match is exact: "a.BIN" is skipped, and so is a file named just ".bin", whose
        // extension is empty.
        if (entry.path().extension() == ".bin") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no set order. Paths sort as text, so "10.bin" comes before "2.bin".
    std::sort(files.begin(), files.end());
    std::deque<std::string> names;
    for (const auto& file : files) {
        names.push_back(file.string());
    }
    return names;
}

} // namespace camera_internal

camera_bin_mocker::camera_bin_mocker(frame_callback callback, const std::string& dir_path, std::uint64_t width,
    std::uint64_t height, std::uint64_t reserved)
    : camera_base_mocker(std::move(callback), 30)
    , m_frame_files(camera_internal::list_frame_files(dir_path))
    , m_width(width)
    , m_height(height)
    , m_reserved(reserved)
{
    start();
}

camera_bin_mocker::~camera_bin_mocker()
{
    stop();
}

} // namespace zyk
