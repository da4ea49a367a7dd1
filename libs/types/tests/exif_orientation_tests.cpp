// Pictures stored sideways or mirrored come out of full_image_t::load upright,
// as their EXIF orientation asks, from JPEG (APP1) and PNG (eXIf) files; broken
// EXIF data is passed over.

#include <zyk/types/full_image.hpp>
#include <zyk/types/exif_orientation.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The upright picture is 3 x 2 cells a b c / d e f; each orientation's stored
// layout is written out by hand from the EXIF definition (which stored row
// and column become the top and the left), not computed by the code under
// test.
struct stored_layout {
    int orientation;
    int columns;
    int rows;
    const char* cells; // row by row
};

const stored_layout layouts[] = {
    {1, 3, 2, "abcdef"},
    {2, 3, 2, "cbafed"}, // mirrored left to right
    {3, 3, 2, "fedcba"}, // turned half round
    {4, 3, 2, "defabc"}, // mirrored top to bottom
    {5, 2, 3, "adbecf"}, // mirrored along the main diagonal
    {6, 2, 3, "cfbead"}, // stored a quarter anticlockwise: shown turned clockwise
    {7, 2, 3, "fcebda"}, // mirrored along the other diagonal
    {8, 2, 3, "daebfc"}, // stored a quarter clockwise: shown turned anticlockwise
};

constexpr int cell = 16;

std::array<std::uint8_t, 3> colour_of(char name)
{
    switch (name) {
    case 'a':
        return {230, 20, 20};
    case 'b':
        return {20, 230, 20};
    case 'c':
        return {20, 20, 230};
    case 'd':
        return {230, 230, 20};
    case 'e':
        return {230, 20, 230};
    default:
        return {20, 230, 230};
    }
}

bytes cells_picture(const stored_layout& layout)
{
    const int width = layout.columns * cell;
    const int height = layout.rows * cell;
    bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto colour = colour_of(layout.cells[(y / cell) * layout.columns + x / cell]);
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = colour[c];
        }
    }
    return rgb;
}

void append(void* context, void* data, int size)
{
    auto* out = static_cast<bytes*>(context);
    const auto* first = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), first, first + size);
}

void put16(bytes& out, std::uint32_t value, bool big_endian)
{
    if (big_endian) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    } else {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    }
}

void put32(bytes& out, std::uint32_t value, bool big_endian)
{
    put16(out, big_endian ? value >> 16 : value & 0xFFFF, big_endian);
    put16(out, big_endian ? value & 0xFFFF : value >> 16, big_endian);
}

// A TIFF structure whose IFD0 holds one other entry and the orientation.
bytes tiff_with_orientation(int orientation, bool big_endian)
{
    bytes tiff;
    tiff.push_back(big_endian ? 'M' : 'I');
    tiff.push_back(big_endian ? 'M' : 'I');
    put16(tiff, 42, big_endian);
    put32(tiff, 8, big_endian);
    put16(tiff, 2, big_endian);
    // ImageDescription (ASCII, 4 bytes in place), then Orientation.
    put16(tiff, 0x010E, big_endian);
    put16(tiff, 2, big_endian);
    put32(tiff, 4, big_endian);
    tiff.insert(tiff.end(), {'a', 'b', 'c', 0});
    put16(tiff, 0x0112, big_endian);
    put16(tiff, 3, big_endian);
    put32(tiff, 1, big_endian);
    put16(tiff, static_cast<std::uint32_t>(orientation), big_endian);
    put16(tiff, 0, big_endian);
    put32(tiff, 0, big_endian);
    return tiff;
}

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A JPEG file with an APP0 segment, then APP1 "Exif" before the picture data.
bytes jpeg_with(const bytes& rgb, int width, int height, const bytes& tiff)
{
    bytes jpeg;
    stbi_write_jpg_to_func(append, &jpeg, width, height, 3, rgb.data(), 100);
    bytes app0{0xFF, 0xE0};
    put16(app0, 16, true);
    app0.insert(app0.end(), {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    bytes app1{0xFF, 0xE1};
    put16(app1, static_cast<std::uint32_t>(2 + 6 + tiff.size()), true);
    app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    bytes file(jpeg.begin(), jpeg.begin() + 2);
    file.insert(file.end(), app0.begin(), app0.end());
    file.insert(file.end(), app1.begin(), app1.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

// A PNG file with the eXIf chunk after IHDR.
bytes png_with(const bytes& rgb, int width, int height, const bytes& tiff)
{
    bytes png;
    stbi_write_png_to_func(append, &png, width, height, 3, rgb.data(), width * 3);
    bytes chunk;
    put32(chunk, static_cast<std::uint32_t>(tiff.size()), true);
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    put32(chunk, crc32_of(chunk.data() + 4, chunk.size() - 4), true);
    const std::size_t after_header = 8 + 8 + 13 + 4;
    bytes file(png.begin(), png.begin() + after_header);
    file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), png.begin() + after_header, png.end());
    return file;
}

class exif_load : public ::testing::Test {
protected:
    exif_load()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + folder.str());
    }

    // Writes the file and gives the name it is loaded by.
    std::string save(const std::string& name, const bytes& content)
    {
        (void)folder.write(name, std::string(content.begin(), content.end()));
        return name;
    }

    zyk::testing::temp_folder folder;
    zyk::resource_manager resources;
};

// Each cell's centre in the loaded picture has the colour of the upright
// layout a b c / d e f.
void expect_upright(const zyk::full_image_t& image, int tolerance)
{
    const auto format = image.get_format();
    ASSERT_EQ(format.width, 3u * cell);
    ASSERT_EQ(format.height, 2u * cell);
    const std::uint8_t* pixels = image.get_bpc8().data.get();
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const char name = "abcdef"[row * 3 + column];
            const auto expected = colour_of(name);
            const std::size_t at = (static_cast<std::size_t>(row * cell + cell / 2) * format.width
                                       + static_cast<std::size_t>(column * cell + cell / 2))
                * 3;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixels[at + c], expected[c], tolerance) << "cell " << name << " channel " << c;
        }
    }
}

TEST_F(exif_load, the_eight_orientations_stand_upright_from_jpeg_and_png)
{
    for (const auto& layout : layouts) {
        for (const bool big_endian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(layout.orientation) + (big_endian ? " MM" : " II"));
            const bytes rgb = cells_picture(layout);
            const int width = layout.columns * cell;
            const int height = layout.rows * cell;
            const bytes tiff = tiff_with_orientation(layout.orientation, big_endian);
            const std::string stem = std::to_string(layout.orientation) + (big_endian ? "mm" : "ii");

            const auto png = zyk::full_image_t::load(save(stem + ".png", png_with(rgb, width, height, tiff)), false);
            expect_upright(png, 0);
            const auto jpeg = zyk::full_image_t::load(save(stem + ".jpg", jpeg_with(rgb, width, height, tiff)), false);
            expect_upright(jpeg, 40);
            EXPECT_EQ(jpeg.get_format().orientation, zyk::camera_orientation::deg_0);
            // A check of the size before decoding sees the upright size.
            for (const auto& file : {png_with(rgb, width, height, tiff), jpeg_with(rgb, width, height, tiff)}) {
                std::pair<std::uint32_t, std::uint32_t> seen;
                (void)zyk::full_image_t::decode(file, stem, false, [&](std::uint32_t w, std::uint32_t h) { seen = {w, h}; });
                EXPECT_EQ(seen, (std::pair<std::uint32_t, std::uint32_t>{3 * cell, 2 * cell}));
            }
        }
    }
}

TEST_F(exif_load, four_channel_pictures_turn_with_their_alpha)
{
    // Stored a quarter anticlockwise (orientation 6): 1 x 2 pixels become 2 x 1.
    const std::uint8_t stored[] = {10, 20, 30, 40, 50, 60, 70, 80};
    bytes png;
    stbi_write_png_to_func(append, &png, 1, 2, 4, stored, 4);
    const bytes tiff = tiff_with_orientation(6, false);
    bytes chunk;
    put32(chunk, static_cast<std::uint32_t>(tiff.size()), true);
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    put32(chunk, crc32_of(chunk.data() + 4, chunk.size() - 4), true);
    // After the picture data this time: readers find it anywhere before IEND.
    const std::size_t before_end = png.size() - 12;
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(before_end), chunk.begin(), chunk.end());

    const auto image = zyk::full_image_t::load(save("alpha.png", png), true);
    EXPECT_EQ(image.get_format(), zyk::image_format(2, 1));
    EXPECT_EQ(image.get_bpc8().pixel_format, zyk::interfaces::pixel_format::rgba);
    const std::uint8_t* pixels = image.get_bpc8().data.get();
    EXPECT_EQ(bytes(pixels, pixels + 8), (bytes{50, 60, 70, 80, 10, 20, 30, 40}));
}

// Broken EXIF data of every kind leaves the picture as it is stored; nothing
// is read past the end of the file (the sanitizers watch).
TEST(exif_orientation_of, broken_or_missing_tags_read_as_upright)
{
    const bytes good = tiff_with_orientation(6, false);
    const auto jpeg_segment = [](const bytes& tiff) {
        bytes file{0xFF, 0xD8, 0xFF, 0xE1};
        put16(file, static_cast<std::uint32_t>(2 + 6 + tiff.size()), true);
        file.insert(file.end(), {'E', 'x', 'i', 'f', 0, 0});
        file.insert(file.end(), tiff.begin(), tiff.end());
        file.insert(file.end(), {0xFF, 0xDA});
        return file;
    };
    ASSERT_EQ(zyk::exif::orientation_of(jpeg_segment(good).data(), jpeg_segment(good).size()), 6);

    struct broken_case {
        const char* what;
        bytes file;
    };
    std::vector<broken_case> cases;
    {
        bytes tiff = good;
        tiff[4] = 0xF0; // IFD0 far outside
        cases.push_back({"IFD offset outside", jpeg_segment(tiff)});
    }
    {
        bytes tiff = good;
        tiff[8] = 0xFF; // 65535 entries
        tiff[9] = 0xFF;
        tiff.resize(30);
        cases.push_back({"entry count beyond the data", jpeg_segment(tiff)});
    }
    {
        bytes tiff = good;
        tiff[30] = 9; // orientation 9
        cases.push_back({"value outside 1..8", jpeg_segment(tiff)});
    }
    {
        bytes tiff = good;
        tiff[24] = 4; // LONG instead of SHORT
        cases.push_back({"wrong type", jpeg_segment(tiff)});
    }
    {
        bytes tiff = good;
        tiff[2] = 43;
        cases.push_back({"not TIFF", jpeg_segment(tiff)});
    }
    {
        bytes file = jpeg_segment(good);
        file[4] = 0xFF; // segment length beyond the file
        cases.push_back({"segment longer than the file", file});
    }
    {
        bytes file = jpeg_segment(good);
        file.resize(file.size() - 12);
        file[4] = 0;
        file[5] = 1; // length 1: below its own size
        cases.push_back({"segment length below 2", file});
    }
    cases.push_back({"start of image only", bytes{0xFF, 0xD8}});
    cases.push_back({"no marker after the start", bytes{0xFF, 0xD8, 0x00, 0x01}});
    cases.push_back({"fill bytes to the end", bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF}});
    cases.push_back({"PNG with a chunk longer than the file",
        bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0x7F, 0xFF, 0xFF, 0xFF, 'e', 'X', 'I', 'f', 'M', 'M'}});
    cases.push_back({"PNG signature only", bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}});
    cases.push_back({"neither JPEG nor PNG", bytes{'G', 'I', 'F', '8'}});
    cases.push_back({"empty", bytes{}});
    for (const auto& c : cases) {
        // Each case in a buffer of its own size, so that any read past its
        // end is caught.
        const auto copy = std::make_unique<std::uint8_t[]>(c.file.size());
        std::copy(c.file.begin(), c.file.end(), copy.get());
        EXPECT_EQ(zyk::exif::orientation_of(copy.get(), c.file.size()), 1) << c.what;
    }
    EXPECT_EQ(zyk::exif::orientation_of(nullptr, 10), 1);
}

// The check of the size comes before the pixels: a picture whose header is
// whole but whose pixels are cut off fails in the check, not the decoder;
// bytes that are no picture reach the decoder, which names them.
TEST(full_image_size_check, refuses_a_picture_by_its_header_before_decoding_it)
{
    const bytes rgb(4 * 2 * 3, 90);
    bytes png;
    stbi_write_png_to_func(append, &png, 4, 2, 3, rgb.data(), 4 * 3);
    // The signature and the header chunk, and a few bytes of the pixels.
    png.resize(40);
    const auto refuse = [](std::uint32_t w, std::uint32_t h) {
        throw std::invalid_argument("refused " + std::to_string(w) + "x" + std::to_string(h));
    };
    EXPECT_THAT(zyk::testing::message_of<std::invalid_argument>([&] { (void)zyk::full_image_t::decode(png, "cut.png", false, refuse); }),
        ::testing::StrEq("refused 4x2"));
    EXPECT_THROW((void)zyk::full_image_t::decode(bytes{'n', 'o'}, "no.png", false, refuse), std::logic_error);
}

} // namespace
