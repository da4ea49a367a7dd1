// The EXIF orientation reader over arbitrary bytes: JPEG files (APP1 "Exif"
// segments) and PNG files (eXIf chunks). Whatever the bytes, it reads
// nothing outside them and answers an orientation of 1 to 8.

#include <zyk/types/exif_orientation.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int orientation = zyk::exif::orientation_of(data, size);
    if (orientation < 1 || orientation > 8) {
        std::abort();
    }
    return 0;
}
