#pragma once

// Writes recognition data of processed frames into a file of CBOR items: a
// header map, then an indefinite array with one item per frame. The array's
// end follows the last whole frame at every moment, so the file reads to its
// end whenever it stops: each frame is written over the end, which is then
// written after it, and a frame that cannot be written whole (a full disk) is
// cut off again. With zlib compression every frame item is a byte string
// holding one complete zlib stream of the frame map, so frames inflate
// independently of each other.

#include <zyk/utils/logging.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct cbor_item_t;

namespace zyk {
class base_event_iface;
class compressor_base;
class frame_data;
} // namespace zyk

namespace zyk::serialization {

using device_info_map = std::unordered_map<std::string, std::string>;
using cbor_item_ptr = std::shared_ptr<cbor_item_t>;

enum compression_type : int { compression_none = 0, compression_zlib = 1 };

// One recordable kind of result: the event it looks up in the frame data and
// the writer of its value.
struct feature_entry {
    std::uint64_t event_type;
    std::function<cbor_item_ptr(const base_event_iface&)> write;
};

// The recordable feature keys, built on first use.
[[nodiscard]] const std::unordered_map<std::string, feature_entry>& feature_names();
[[nodiscard]] const std::unordered_map<int, std::string>& compression_type_names();
// By camera orientation 0 to 3.
[[nodiscard]] const std::unordered_map<std::int32_t, std::string>& camera_orientation_names();

// A recording's file could not be opened, written or closed (a full disk, a
// file-size limit, a folder that cannot be made): the recording cannot go on.
class write_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class frame_data_serializer : public logged_object {
public:
    // Opens (creates or truncates) the file and writes the header and the
    // empty frame array. `compression` is 0 (none) or 1 (zlib); device
    // information goes into the header when there is some. A recording that
    // cannot be started raises write_error and leaves no file behind (a
    // regular file it made or truncated is removed; the message says so).
    frame_data_serializer(std::string path, int compression, const device_info_map& device_info);
    // Closes the file. Failures are logged, never raised.
    ~frame_data_serializer() override;

    frame_data_serializer(const frame_data_serializer&) = delete;
    frame_data_serializer& operator=(const frame_data_serializer&) = delete;

    // Appends one frame item with the numbers of the frame and, for each
    // feature key in order, the result the frame holds. A failure leaves
    // nothing of the frame in the file: the file ends after the frame before.
    void serialize_frame(const frame_data& frame);

    // Closes the file, raising the failure (the destructor then does
    // nothing).
    void close();
    // After a failed write, when the recording cannot go on: closes the file
    // as it stands, ended after its last whole frame, or removes it when it
    // holds none (or could not be ended). Says which, naming the file ("" when
    // the file was closed already). The destructor then does nothing.
    [[nodiscard]] std::string abandon() noexcept;

    // The keys recorded from now on (all keys of feature_names at first).
    void set_feature_keys(std::vector<std::string> keys);
    [[nodiscard]] const std::vector<std::string>& feature_keys() const noexcept { return m_feature_keys; }

private:
    [[nodiscard]] std::vector<std::uint8_t> header(int compression, const device_info_map& device_info) const;
    [[nodiscard]] std::vector<std::uint8_t> encode(const cbor_item_ptr& item, bool compress) const;
    // Writes the bytes where the frame array ends and the array's end after
    // them. On a failure the file is cut back to end where it did before,
    // and write_error is raised.
    void append(const std::vector<std::uint8_t>& bytes);
    // Removes the file when it is the regular file this serializer opened;
    // whether it did.
    bool remove_file() noexcept;

    std::string m_path;
    int m_fd = -1;
    // Where the end of the frame array stands (the file is one byte longer).
    std::int64_t m_end = 0;
    std::size_t m_frames = 0;
    // Why the file could not be cut back after a failed write ("" while it
    // could).
    std::string m_broken;
    std::unique_ptr<compressor_base> m_compressor;
    std::vector<std::string> m_feature_keys;
};

} // namespace zyk::serialization
