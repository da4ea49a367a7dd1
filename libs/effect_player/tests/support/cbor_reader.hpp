#pragma once

// Reads a recording back: the header map, then every frame item of the
// frame array, inflating compressed items. Items become JSON values (byte
// strings as binary values) for easy comparison.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zyk::testing {

using byte_vector = std::vector<std::uint8_t>;

struct recording {
    nlohmann::json header;
    // Each frame map, inflated when it was stored compressed.
    std::vector<nlohmann::json> frames;
    // Whether each frame item was a byte string holding a zlib stream.
    std::vector<bool> compressed;
};

[[nodiscard]] byte_vector read_file(const std::string& path);
// One complete CBOR item; `used` tells how many bytes it took.
[[nodiscard]] nlohmann::json decode_item(const std::uint8_t* data, std::size_t size, std::size_t* used = nullptr);
[[nodiscard]] byte_vector inflate_stream(const byte_vector& stream);
[[nodiscard]] recording decode_recording(const byte_vector& file);

// The "frame_number" of each frame of a recording, in order.
[[nodiscard]] std::vector<std::uint64_t> frame_numbers(const recording& file);

// The bytes of a binary JSON value.
[[nodiscard]] byte_vector binary(const nlohmann::json& value);

} // namespace zyk::testing
