#pragma once

// Reads a recording back: the header map, then every frame item of the
// frame array, inflating compressed items. Items become JSON values (byte
// strings as binary values) for easy comparison. The CBOR decoding is this
// reader's own, not the library the serializer writes with, so the two check
// each other. Bytes that are not such a recording raise an exception
// (std::runtime_error, or the JSON library's for a value of the wrong kind);
// what the reader allocates is bounded by the bytes it is given (and what
// their zlib streams inflate to).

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
