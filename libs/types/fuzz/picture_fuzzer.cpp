// The picture path over arbitrary bytes, as a load takes a picture file of
// any format the decoder reads (PNG, JPEG, BMP, GIF, PSD, TGA, HDR, PIC,
// PNM): the header look, the JPEG scan walk, the PNG inflation check and
// the decode (zyk::decode_pixels) into 0 to 4 channels. As the loads do, a
// picture whose header gives more pixels than a run here may hold is refused
// by its header before it is decoded. Whatever the bytes, nothing outside
// them is read; the scan count stops once past the limit, and a picture past
// it, or with a Huffman table of too many codes, is refused as damaged; a
// picture that decodes has the size its header gives (a load's size check
// sees that size) and the channels asked for.

#include <zyk/types/full_image.hpp>
#include <zyk/utils/jpeg_scans.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// 2048 x 2048: a few hundred megabytes at most while it is decoded.
constexpr std::uint64_t most_pixels = std::uint64_t{1} << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t scans = zyk::jpeg_scan_count(data, size);
    if (scans > zyk::jpeg_scan_limit + 1) {
        std::abort();
    }
    const auto header = zyk::picture_header_size(data, size);
    if (header && std::uint64_t{header->first} * header->second > most_pixels) {
        return 0;
    }
    if (!zyk::png_pixels_fit_their_size(data, size)) {
        return 0;
    }
    const int channels = static_cast<int>(size % 5);
    const auto decoded = zyk::decode_pixels(data, size, channels);
    if (decoded.damaged != (scans > zyk::jpeg_scan_limit || zyk::jpeg_huffman_tables_overflow(data, size))) {
        std::abort();
    }
    if (!decoded.pixels) {
        return 0;
    }
    if (!header || header->first != decoded.width || header->second != decoded.height
        || decoded.channels != (channels != 0 ? static_cast<std::uint32_t>(channels) : decoded.stored_channels)
        || decoded.channels < 1 || decoded.channels > 4) {
        std::abort();
    }
    // The last byte of the pixels lies in them.
    volatile std::uint8_t last
        = decoded.pixels.get()[std::size_t{decoded.width} * decoded.height * decoded.channels - 1];
    (void)last;
    return 0;
}
