#pragma once

// Photos as phones store them: the pixels turned or mirrored, with an EXIF
// orientation tag saying how to show them upright.

#include <string>

namespace zyk::testing {

// The JPEG file `jpeg` with an APP1 "Exif" segment whose orientation tag is
// `orientation` (1..8), placed right after the start of the image.
[[nodiscard]] std::string with_exif_orientation(const std::string& jpeg, int orientation);

} // namespace zyk::testing
