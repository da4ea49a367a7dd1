#include <zyk/testing/exif_jpeg.hpp>

namespace zyk::testing {

std::string with_exif_orientation(const std::string& jpeg, int orientation)
{
    // A big-endian TIFF header and one directory entry: tag 0x0112, type
    // SHORT, one value.
    const std::string tiff = std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19)
        + static_cast<char>(orientation) + std::string("\0\0\0\0\0\0", 6);
    const std::size_t length = 2 + 6 + tiff.size();
    return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF)
        + std::string("Exif\0\0", 6) + tiff + jpeg.substr(2);
}

} // namespace zyk::testing
