/*
 * Builds damaged JPEG files in memory for decoder tests. One function encodes a flat grey
 * progressive image with libjpeg, then splices copies of its last scan in before the end marker;
 * the other inserts an oversized Huffman table into an existing file. Both work on the bytes as
 * strings, and encoder errors surface as exceptions.
 */
#include <zyk/testing/many_scans_jpeg.hpp>

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zyk::testing {

namespace {

[[noreturn]] void encoder_failed(j_common_ptr)
{
    // libjpeg requires that error_exit does not return; the throw unwinds to the catch block,
    // which releases the encoder and the buffer.
    throw std::runtime_error("the JPEG encoder failed");
}

} // namespace

std::string many_scans_jpeg(std::uint32_t width, std::uint32_t height, std::size_t repeats, std::uint8_t grey)
{
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    errors.error_exit = &encoder_failed;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&encoder);
    std::string file;
    try {
        // The library allocates the output buffer, and destroying the encoder does not release it,
        // hence the separate free on both paths.
        jpeg_mem_dest(&encoder, &buffer, &size);
        encoder.image_width = width;
        encoder.image_height = height;
        encoder.input_components = 1;
        encoder.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&encoder);
        // Must follow jpeg_set_defaults, which would reset the scan script.
        jpeg_simple_progression(&encoder);
        jpeg_start_compress(&encoder, TRUE);
        std::vector<JSAMPLE> row(width, grey);
        JSAMPROW rows[1] = {row.data()};
        while (encoder.next_scanline < encoder.image_height) {
            jpeg_write_scanlines(&encoder, rows, 1);
        }
        jpeg_finish_compress(&encoder);
        file.assign(reinterpret_cast<const char*>(buffer), size);
    } catch (...) {
        jpeg_destroy_compress(&encoder);
        std::free(buffer);
        throw;
    }
    jpeg_destroy_compress(&encoder);
    std::free(buffer);
    // The last scan: from the last start-of-scan marker to the end of the
    // image (the encoder stuffs every FF of coded data, so the last FF DA is
    // the marker).
    const std::size_t last = file.rfind("\xFF\xDA");
    // With an empty file this wraps round, but then `last` is npos and the test below stops before
    // using it.
    const std::size_t end = file.size() - 2;
    if (last == std::string::npos || file.compare(end, 2, "\xFF\xD9") != 0) {
        throw std::runtime_error("the encoder wrote no progressive JPEG");
    }
    const std::string scan = file.substr(last, end - last);
    std::string repeated;
    repeated.reserve(file.size() + repeats * scan.size());
    repeated.append(file, 0, end);
    for (std::size_t i = 0; i < repeats; ++i) {
        repeated += scan;
    }
    return repeated + "\xFF\xD9";
}

std::string with_overflowing_huffman_table(const std::string& jpeg)
{
    // Class 0, number 1; no codes of 1 to 13 bits, 2 of 14, 255 of 15 and
    // of 16 bits; their values.
    const std::string table = std::string(1, '\x01') + std::string(13, '\0') + std::string(1, '\x02')
        + std::string(2, '\xff') + std::string(512, '\x05');
    // The length field counts its own two bytes: 1 + 16 + 512 + 2 = 531, written high byte first
    // as 02 13.
    const std::size_t length = table.size() + 2;
    return jpeg.substr(0, 2) + "\xFF\xC4" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + table
        + jpeg.substr(2);
}

} // namespace zyk::testing
