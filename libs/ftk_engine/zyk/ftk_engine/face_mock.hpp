#pragma once

// Face mocks: JSON files of precomputed face data for one input image
// ("faceCharacteristics" latents, "landmarks", "verts"), read through the
// resource manager in place of a computed fit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyk {
class resource;
}

struct ftk_face_mock {
    std::vector<float> latents; // pitch, yaw, roll, tx, ty, scale, coefficients
    std::vector<float> landmarks; // x, y pairs in frame pixels
    std::vector<float> vertices; // x, y, z per head-model vertex
};

// The most bytes a face mock file may hold: the head model's vertices as
// text take about 1 MiB.
inline constexpr std::size_t ftk_face_mock_bytes = std::size_t{8} << 20;

// Refuses a face mock of `size` bytes past ftk_face_mock_bytes with
// std::length_error naming it; the size check of every read of a mock.
void ftk_check_face_mock_size(std::size_t size, const std::string& name);

// The whole content of a face mock resource, refused by its size first;
// the resource is closed afterwards.
[[nodiscard]] std::vector<std::uint8_t> read_stream_to_vector(zyk::resource& resource);

// Parses a mock: the top level is an object whose members are all arrays of
// numbers. The latents are turned from the mock's convention into the
// solver's (roll + pi/2, the translation turned a quarter). `name` names the
// mock in errors; a mock without a pose (fewer than six latents) or without
// landmarks is refused with std::runtime_error.
[[nodiscard]] ftk_face_mock ftk_parse_face_mock(std::string_view text, const std::string& name);

// Reads and parses the mock named by a resource name.
[[nodiscard]] ftk_face_mock ftk_read_face_mock(const std::string& resource_name);
