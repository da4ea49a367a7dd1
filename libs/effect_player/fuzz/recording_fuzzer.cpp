// The tests' reader of frame-data recordings over arbitrary bytes: the header
// map, the frame array, zlib-compressed frames inflated and decoded, and the
// frame numbers read from the frames. Bytes that are not a recording raise
// an exception; nothing else may happen (no crash, no read outside the
// input, no unbounded allocation).

#include "cbor_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto file = zyk::testing::decode_recording(zyk::testing::byte_vector(data, data + size));
        (void)zyk::testing::frame_numbers(file);
    } catch (const std::exception&) {
        // Not a recording: refused.
    }
    return 0;
}
