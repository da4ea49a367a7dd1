#pragma once

// One open recording of frame data, and how recordings are named and opened.

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyk {

class frame_data;

namespace serialization {
class frame_data_serializer;
} // namespace serialization

struct capture_file {
    capture_file(std::string path, std::unique_ptr<serialization::frame_data_serializer> serializer);
    // Finishes and closes the file.
    ~capture_file();

    capture_file(const capture_file&) = delete;
    capture_file& operator=(const capture_file&) = delete;

    // Appends the frame; does nothing without a serializer.
    void write_frame(const frame_data& frame);
    // Finishes and closes the file; raises the serializer's error when that
    // fails (the destructor then does nothing).
    void close();
    // Closes the file after a failed write, or removes it when it holds no
    // frame; what became of it (see frame_data_serializer::abandon).
    [[nodiscard]] std::string abandon() noexcept;

    std::string path;
    std::unique_ptr<serialization::frame_data_serializer> serializer;
};

// The name of a recording started at `when`, by local time:
// "2024-03-07_09-05-01.cbor".
[[nodiscard]] std::string make_capture_file_name(std::time_t when);
// The name of a recording started now.
[[nodiscard]] std::string make_capture_file_name();

// Creates the folder (and its parents) and opens a recording in it.
// Without a file name the recording is named by the current time; a name
// already taken in the folder gets "_1", "_2", ... before ".cbor", so two
// recordings started in the same second never share a file. An explicit
// file name is used as given (an existing file is replaced).
// `compression` is 0 (none) or 1 (zlib); without feature keys every
// recordable key is written.
[[nodiscard]] std::unique_ptr<capture_file> create_frame_data_serializer(const std::string& folder,
    const std::optional<std::string>& file_name, int compression,
    const std::unordered_map<std::string, std::string>& device_info,
    const std::optional<std::vector<std::string>>& feature_keys);

} // namespace zyk
