#include <zyk/types/full_image.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/many_scans_jpeg.hpp>
#include <zyk/utils/jpeg_scans.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/utils/stop_request.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using zyk::bpc8_image_t;
using zyk::camera_orientation;
using zyk::full_image_t;
using zyk::image_format;
using zyk::point2d;
using zyk::rect;
using zyk::yuv_image_t;
using zyk::interfaces::pixel_format;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

const std::string source = "libs/types/zyk/types/full_image";

full_image_t packed(image_format format, pixel_format pixels = pixel_format::bgr)
{
    std::vector<std::uint8_t> bytes(std::size_t(format.size()) * zyk::bytes_per_pixel(pixels));
    return full_image_t(bpc8_image_t(format, zyk::color_plane_vector(std::move(bytes)), pixels));
}

full_image_t yuv(image_format format)
{
    return full_image_t(yuv_image_t(format, zyk::color_plane_vector(std::vector<std::uint8_t>(format.size())),
        zyk::color_plane_vector(std::vector<std::uint8_t>(format.uv_plane_size()))));
}

void expect_maps(const full_image_t& image, point2d from, point2d to)
{
    const auto p = image.basis_transform.transform_point(from);
    EXPECT_NEAR(p.x, to.x, 1e-3f) << from.x << "," << from.y;
    EXPECT_NEAR(p.y, to.y, 1e-3f) << from.x << "," << from.y;
}

TEST(full_image, basis_transformation_from_the_format)
{
    struct row {
        image_format format;
        rect frame;
        std::vector<std::pair<point2d, point2d>> maps; // upright frame -> pixels
    };
    const row rows[] = {
        {{640, 480}, {-320, -240, 640, 480}, {{{0, 0}, {320, 240}}, {{-320, -240}, {0, 0}}, {{320, 240}, {640, 480}}}},
        // The upright frame of a turned picture is portrait; its top-left
        // corner is the picture's bottom-left (a quarter turn clockwise).
        {{640, 480, camera_orientation::deg_90}, {-240, -320, 480, 640},
         {{{0, 0}, {320, 240}}, {{-240, -320}, {0, 480}}, {{240, 320}, {640, 0}}}},
        {{640, 480, camera_orientation::deg_180}, {-320, -240, 640, 480},
         {{{0, 0}, {320, 240}}, {{-320, -240}, {640, 480}}}},
        {{640, 480, camera_orientation::deg_270}, {-240, -320, 480, 640},
         {{{0, 0}, {320, 240}}, {{-240, -320}, {640, 0}}, {{240, 320}, {0, 480}}}},
        // Odd sizes: halves toward zero.
        {{641, 481}, {-320, -240, 641, 481}, {{{0, 0}, {320, 240}}, {{-320, -240}, {0, 0}}}},
        // Mirroring about the origin, then onto the pixels.
        {{640, 480, camera_orientation::deg_0, true}, {-320, -240, 640, 480},
         {{{-320, 0}, {640, 240}}, {{320, -240}, {0, 0}}}},
    };
    for (const auto& r : rows) {
        for (const auto& image : {packed(r.format), yuv(r.format)}) {
            EXPECT_EQ(image.frame_rect, r.frame) << r.format.width << "x" << r.format.height;
            for (const auto& [from, to] : r.maps) {
                expect_maps(image, from, to);
            }
        }
    }
}

TEST(full_image, landscape_and_scale_to_640x480)
{
    struct row {
        image_format format;
        bool landscape;
        float scale;
    };
    const row rows[] = {
        {{640, 480}, true, 16.0f / 9.0f},
        {{640, 480, camera_orientation::deg_0, false, 90}, false, 16.0f / 9.0f},
        {{640, 480, camera_orientation::deg_90}, false, 1.0f},
        {{640, 480, camera_orientation::deg_90, false, 270}, true, 1.0f},
        {{480, 640}, false, 1.0f},
        {{640, 480, camera_orientation::deg_0, false, -90}, false, 16.0f / 9.0f},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(packed(r.format).is_landscape(), r.landscape)
            << int(r.format.orientation) << " " << r.format.face_orientation;
        EXPECT_FLOAT_EQ(r.format.scale_to_640x480(), r.scale) << int(r.format.orientation);
    }
    EXPECT_EQ(image_format(0, 480).scale_to_640x480(), 1.0f);
    EXPECT_EQ(image_format(640, 0, camera_orientation::deg_90).scale_to_640x480(), 1.0f);
}

TEST(full_image, copy_shared_shares_the_planes)
{
    auto source_image = yuv({4, 2, camera_orientation::deg_90, true});
    source_image.basis_transform = zyk::transformation(3, 3, 0, 0, 0, false, false); // not carried over
    const auto y_plane = source_image.get_yuv().y_plane;
    const auto count = y_plane.use_count();

    auto copy = source_image.copy_shared();
    EXPECT_EQ(copy.get_yuv().y_plane.get(), y_plane.get());
    EXPECT_EQ(copy.get_yuv().uv_plane.get(), source_image.get_yuv().uv_plane.get());
    EXPECT_EQ(y_plane.use_count(), count + 1);
    EXPECT_EQ(copy.get_format(), source_image.get_format());
    EXPECT_TRUE(copy.basis_transform.equals(yuv({4, 2, camera_orientation::deg_90, true}).basis_transform));

    // The copy outlives its source.
    source_image = full_image_t();
    EXPECT_EQ(copy.get_yuv().y_plane.get(), y_plane.get());
    EXPECT_EQ(y_plane.use_count(), count);

    const auto rgba = packed({3, 3}, pixel_format::rgba);
    const auto rgba_copy = rgba.copy_shared();
    EXPECT_EQ(rgba_copy.get_bpc8().data.get(), rgba.get_bpc8().data.get());
    EXPECT_EQ(rgba_copy.get_bpc8().pixel_format, pixel_format::rgba);

    // Moving hands the record over and leaves the source empty.
    full_image_t moved(std::move(copy));
    EXPECT_TRUE(moved.has_yuv());
    EXPECT_EQ(moved.frame_rect, (rect{-1, -2, 2, 4}));
    EXPECT_THROW((void)copy.has_yuv(), std::logic_error);
}

TEST(full_image, weak_planes_do_not_own)
{
    std::vector<std::uint8_t> camera(12, 5);
    {
        const full_image_t frame(bpc8_image_t({2, 2}, zyk::color_plane_weak(camera.data()), pixel_format::bgr));
        EXPECT_EQ(frame.get_bpc8().data.get(), camera.data());
    }
    EXPECT_EQ(camera[0], 5); // still ours

    const std::uint8_t bytes[] = {1, 2, 3};
    const auto copy = zyk::color_plane_vector(bytes, 3);
    EXPECT_NE(copy.get(), bytes);
    EXPECT_EQ(copy.get()[2], 3);
}

TEST(full_image, failures)
{
    full_image_t empty;
    const auto picture = packed({2, 2});
    const auto planes = yuv({2, 2});
    struct row {
        std::string text;
        std::string expected;
    };
    const row rows[] = {
        {message_of<std::logic_error>([&] { (void)empty.get_format(); }), located(source, "m_image_data != nullptr")},
        {message_of<std::logic_error>([&] { (void)empty.has_bpc8(); }), located(source, "m_image_data != nullptr")},
        {message_of<std::logic_error>([&] { (void)empty.copy_shared(); }), located(source, "m_image_data != nullptr")},
        {message_of<std::logic_error>([&] { (void)empty.is_landscape(); }), located(source, "m_image_data != nullptr")},
        {message_of<std::logic_error>([&] { (void)empty.get_yuv(); }), located(source, "m_image_data != nullptr")},
        {message_of<std::logic_error>([&] { (void)picture.get_yuv(); }),
         located(source, "std::holds_alternative<T>(image)")},
        {message_of<std::logic_error>([&] { (void)planes.get_bpc8(); }),
         located(source, "std::holds_alternative<T>(image)")},
        {message_of<std::runtime_error>([] { (void)bpc8_image_t({0, 4}, nullptr, pixel_format::rgb); }),
         located(source, "Image can not be zero size")},
        {message_of<std::runtime_error>([] { (void)yuv_image_t({4, 0}, nullptr, nullptr); }),
         located(source, "Image can not be zero size")},
        {message_of<std::invalid_argument>([] { (void)zyk::bytes_per_pixel(pixel_format(5)); }),
         located(source, "Unexpected pixel format value: 5")},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(without_line(r.text), r.expected);
    }
    // The one without a location.
    EXPECT_EQ(message_of<std::invalid_argument>([] { (void)bpc8_image_t::rgb_offsets(pixel_format(7)); }),
        "Unexpected pixel format value: 7. In: zyk::bpc8_image_t::rgb_offsets");
}

TEST(full_image, pixel_layouts)
{
    using offsets = bpc8_image_t::offsets_t;
    EXPECT_EQ(bpc8_image_t::rgb_offsets(pixel_format::rgb), (offsets{2, 1, 0}));
    EXPECT_EQ(bpc8_image_t::rgb_offsets(pixel_format::rgba), (offsets{2, 1, 0}));
    EXPECT_EQ(bpc8_image_t::rgb_offsets(pixel_format::bgr), (offsets{0, 1, 2}));
    EXPECT_EQ(bpc8_image_t::rgb_offsets(pixel_format::bgra), (offsets{0, 1, 2}));
    EXPECT_EQ(bpc8_image_t::rgb_offsets(pixel_format::argb), (offsets{3, 2, 1}));
    EXPECT_EQ(zyk::bytes_per_pixel(pixel_format::rgb), 3u);
    EXPECT_EQ(zyk::bytes_per_pixel(pixel_format::bgr), 3u);
    EXPECT_EQ(zyk::bytes_per_pixel(pixel_format::argb), 4u);
}

class full_image_load : public ::testing::Test {
protected:
    full_image_load()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url(std::string("file://") + ZYK_TEST_DATA_DIR);
    }

    zyk::resource_manager resources;
};

TEST_F(full_image_load, three_and_four_channel_pictures)
{
    const auto rgb = full_image_t::load("rgb.png", false);
    ASSERT_TRUE(rgb.has_bpc8());
    EXPECT_EQ(rgb.get_bpc8().pixel_format, pixel_format::rgb);
    EXPECT_EQ(rgb.get_format(), image_format(3, 2));
    EXPECT_EQ(rgb.frame_rect, (rect{-1, -1, 3, 2}));
    const std::uint8_t* pixels = rgb.get_bpc8().data.get();
    EXPECT_EQ(std::vector<int>(pixels, pixels + 6), (std::vector<int>{200, 100, 50, 10, 20, 30}));

    // A three-channel file has no alpha to give.
    EXPECT_LOCATED_THROW((void)full_image_t::load("rgb.png", true), std::logic_error, source,
        "The picture rgb.png has 3 channels, 4 are needed: channels == 4");

    const auto rgba = full_image_t::load("rgba.png", true);
    EXPECT_EQ(rgba.get_bpc8().pixel_format, pixel_format::rgba);
    const std::uint8_t* with_alpha = rgba.get_bpc8().data.get();
    EXPECT_EQ(std::vector<int>(with_alpha + 20, with_alpha + 24), (std::vector<int>{200, 100, 50, 255}));
    EXPECT_NEAR(with_alpha[3], 128, 1);
    // Without alpha the same file loads as rgb.
    EXPECT_EQ(full_image_t::load("rgba.png", false).get_bpc8().pixel_format, pixel_format::rgb);
}

TEST_F(full_image_load, failures)
{
    // The message names the file and the decoder's reason.
    const std::string broken = without_line(message_of<std::logic_error>([] { (void)full_image_t::load("broken.png", false); }));
    EXPECT_THAT(broken, ::testing::StartsWith(located(source, "Cannot decode the picture broken.png: ")));
    EXPECT_THAT(broken, ::testing::EndsWith(": data != nullptr"));
    EXPECT_GT(broken.size(), located(source, "Cannot decode the picture broken.png: : data != nullptr").size());
    EXPECT_THROW((void)full_image_t::load("missing.png", false), std::runtime_error);

    // An empty file (its bytes are no address at all) is refused the same
    // way, by every decode, and nothing along the way reads or copies from
    // nowhere (the sanitizers would stop the test there).
    const std::vector<std::function<void()>> empty_decodes{
        [] { (void)full_image_t::load("empty.png", false); },
        [] { (void)full_image_t::load("empty.png", true); },
        [] { (void)full_image_t::decode({}, "empty.png", false); },
        [] { (void)full_image_t::decode_rgba({}, "empty.png", [](std::uint32_t, std::uint32_t) {}); },
    };
    for (const auto& decode : empty_decodes) {
        EXPECT_THAT(without_line(message_of<std::logic_error>(decode)),
            ::testing::StartsWith(located(source, "Cannot decode the picture empty.png: ")));
    }
}

// A PNG of the given size and format whose pixel data is `pixels`
// compressed (checksums are not read).
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height, std::uint8_t interlace,
    const std::vector<std::uint8_t>& pixels)
{
    const auto word = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    std::vector<std::uint8_t> compressed(compressBound(static_cast<uLong>(pixels.size())));
    uLongf length = static_cast<uLongf>(compressed.size());
    EXPECT_EQ(compress(compressed.data(), &length, pixels.data(), static_cast<uLong>(pixels.size())), Z_OK);
    compressed.resize(length);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    word(png, 13);
    png.insert(png.end(), {'I', 'H', 'D', 'R'});
    word(png, width);
    word(png, height);
    png.insert(png.end(), {8, 2, 0, 0, interlace, 0, 0, 0, 0});
    word(png, static_cast<std::uint32_t>(compressed.size()));
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    png.insert(png.end(), compressed.begin(), compressed.end());
    png.insert(png.end(), {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});
    return png;
}

// A picture takes memory in proportion to its size: pixel data that
// inflates to more than the size calls for (megabytes for a picture of
// four pixels) is refused before the decoder takes it in; data of the
// right size decodes, interlaced or not.
TEST(full_image_decode, pixels_beyond_what_the_size_calls_for_are_refused)
{
    // Rows of a filter byte and three bytes a pixel; interlaced, Adam7's
    // passes 1, 6 and 7 (a pixel, a pixel, a row of two).
    const std::vector<std::uint8_t> fitting(2 * (1 + 2 * 3), 0);
    const std::vector<std::uint8_t> interlaced_fitting((1 + 3) + (1 + 3) + (1 + 2 * 3), 0);
    const std::vector<std::uint8_t> bomb(std::size_t{16} << 20, 0);
    EXPECT_TRUE(zyk::png_pixels_fit_their_size(png_of(2, 2, 0, fitting).data(), png_of(2, 2, 0, fitting).size()));
    EXPECT_EQ(full_image_t::decode(png_of(2, 2, 0, fitting), "fits.png", false).get_format().width, 2U);
    EXPECT_EQ(full_image_t::decode(png_of(2, 2, 1, interlaced_fitting), "fits.png", false).get_format().width, 2U);
    for (const std::uint8_t interlace : {0, 1}) {
        const auto png = png_of(2, 2, interlace, bomb);
        EXPECT_FALSE(zyk::png_pixels_fit_their_size(png.data(), png.size()));
        EXPECT_THAT(message_of<std::logic_error>([&] { (void)full_image_t::decode(png, "bomb.png", false); }),
            ::testing::HasSubstr("Cannot decode the picture bomb.png: its pixels hold more than its size calls for"));
    }
}

// A decode of a file's bytes stops when the process is asked to stop, at the
// decoder's next read; decode_rgba gives four channels whatever the file
// holds.
TEST(full_image_decode, a_stop_request_ends_a_decode_and_rgba_is_given_whatever_the_file_holds)
{
    // Two rows of a filter byte (none) and two grey pixels.
    const std::vector<std::uint8_t> rows{0, 90, 90, 90, 90, 90, 90, 0, 90, 90, 90, 90, 90, 90};
    const auto rgba = full_image_t::decode_rgba(png_of(2, 2, 0, rows), "rgb.png");
    EXPECT_EQ(rgba.get_bpc8().pixel_format, pixel_format::rgba);
    EXPECT_EQ(rgba.get_bpc8().data.get()[3], 255);

    zyk::request_stop(15);
    EXPECT_THROW((void)full_image_t::decode(png_of(2, 2, 0, rows), "rgb.png", false), zyk::stop_requested_error);
    zyk::clear_stop_request();
}

// A progressive JPEG with its last scan repeated past the limit (a small
// file that would hold the decoder for minutes) is refused as damaged,
// naming the file, before any scan is decoded; the same picture in the
// encoder's usual scans, or with its last scan repeated up to the limit,
// is decoded. A run let go stops its decode as a stop request does.
TEST(full_image_decode, a_jpeg_of_too_many_scans_is_refused_as_damaged_and_a_let_go_run_stops_its_decode)
{
    const auto bytes = [](const std::string& file) { return std::vector<std::uint8_t>(file.begin(), file.end()); };
    const auto usual = bytes(zyk::testing::many_scans_jpeg(64, 48, 0, 90));
    const std::size_t usual_scans = zyk::jpeg_scan_count(usual.data(), usual.size());
    EXPECT_GE(usual_scans, 2U);
    EXPECT_LE(usual_scans, 12U);
    const auto at_limit = bytes(zyk::testing::many_scans_jpeg(64, 48, zyk::jpeg_scan_limit - usual_scans, 90));
    EXPECT_EQ(zyk::jpeg_scan_count(at_limit.data(), at_limit.size()), zyk::jpeg_scan_limit);
    for (const auto* file : {&usual, &at_limit}) {
        const auto picture = full_image_t::decode(*file, "grey.jpg", false);
        EXPECT_EQ(picture.get_format().width, 64U);
        EXPECT_EQ(picture.get_format().height, 48U);
        EXPECT_NEAR(picture.get_bpc8().data.get()[0], 90, 2);
    }

    const auto big = bytes(zyk::testing::many_scans_jpeg(2048, 2048, 20000));
    EXPECT_LT(big.size(), std::size_t{400} << 10);
    for (const auto& decode : std::vector<std::function<void()>>{
             [&] { (void)full_image_t::decode(big, "many_scans.jpg", false); },
             [&] { (void)full_image_t::decode_rgba(big, "many_scans.jpg"); },
         }) {
        EXPECT_THAT(message_of<std::logic_error>(decode),
            ::testing::HasSubstr("Cannot decode the picture many_scans.jpg: it is damaged: its JPEG data holds more "
                                 "than 300 scans"));
    }
    const auto pixels = zyk::decode_pixels(big.data(), big.size(), 0);
    EXPECT_TRUE(pixels.damaged);
    EXPECT_EQ(pixels.pixels, nullptr);

    std::atomic<bool> let_go{true};
    zyk::set_let_go_flag(&let_go);
    EXPECT_THROW((void)full_image_t::decode(usual, "grey.jpg", false), zyk::let_go_error);
    zyk::set_let_go_flag(nullptr);

    // An effect's reads stopped (a reload, the window's close): the decode
    // for it stops, saying so, and gives no pixels.
    const auto effect = std::make_shared<zyk::load_account>(nullptr);
    const zyk::load_budget budget(effect);
    effect->stop();
    try {
        (void)zyk::decode_pixels(usual.data(), usual.size(), 0);
        ADD_FAILURE() << "decoded";
    } catch (const zyk::read_stopped& e) {
        EXPECT_EQ(e.cause(), "the read was stopped: its effect was closed");
    }
}

// A JPEG one of whose Huffman tables lists more codes than a table holds
// (the decoder would write them past its tables, and its header reader
// too) is refused as damaged before the decoder sees it; its header gives
// no size.
TEST(full_image_decode, a_jpeg_whose_huffman_table_lists_too_many_codes_is_refused_as_damaged)
{
    const std::string usual = zyk::testing::many_scans_jpeg(16, 16, 0, 90);
    const std::string over = zyk::testing::with_overflowing_huffman_table(usual);
    const std::vector<std::uint8_t> bytes(over.begin(), over.end());
    EXPECT_FALSE(zyk::picture_header_size(bytes.data(), bytes.size()).has_value());
    const auto decoded = zyk::decode_pixels(bytes.data(), bytes.size(), 0);
    EXPECT_TRUE(decoded.damaged);
    EXPECT_EQ(decoded.pixels, nullptr);
    EXPECT_THAT(message_of<std::logic_error>([&] { (void)full_image_t::decode(bytes, "tables.jpg", false); }),
        ::testing::HasSubstr(
            "Cannot decode the picture tables.jpg: it is damaged: a Huffman table of its JPEG data lists more than 256 codes"));
    const std::vector<std::uint8_t> fine(usual.begin(), usual.end());
    EXPECT_EQ(zyk::picture_header_size(fine.data(), fine.size()), std::make_pair(std::uint32_t{16}, std::uint32_t{16}));
}

// A PGM or PPM of 16 bits a sample is refused before it is decoded: the
// decoder takes each sample's low byte for its high one, and into other
// channels it read past the buffer it made (twice its bytes). One of 8
// bits a sample decodes.
TEST(full_image_decode, a_pnm_of_16_bits_a_sample_is_refused)
{
    const auto bytes = [](const std::string& file) { return std::vector<std::uint8_t>(file.begin(), file.end()); };
    const std::string refusal = "it is a PGM or PPM picture of 16 bits a sample, which is not decoded";
    for (const auto& file : {bytes("P5\n3 1\n65535\n" + std::string(6, '\x40')), bytes("P6\n1 1\n334\n" + std::string(6, '\x01'))}) {
        for (const int channels : {0, 1, 2, 3, 4}) {
            const auto decoded = zyk::decode_pixels(file.data(), file.size(), channels);
            EXPECT_EQ(decoded.pixels, nullptr) << channels;
            EXPECT_EQ(decoded.failure, refusal) << channels;
        }
        EXPECT_THAT(message_of<std::logic_error>([&] { (void)full_image_t::decode_rgba(file, "wide.pgm"); }),
            ::testing::HasSubstr("Cannot decode the picture wide.pgm: " + refusal));
    }
    const auto narrow = bytes("P5\n3 1\n255\n\x10\x80\xff");
    const auto decoded = zyk::decode_pixels(narrow.data(), narrow.size(), 4);
    ASSERT_NE(decoded.pixels, nullptr) << decoded.failure;
    EXPECT_EQ(std::vector<std::uint8_t>(decoded.pixels.get(), decoded.pixels.get() + 12),
        (std::vector<std::uint8_t>{0x10, 0x10, 0x10, 255, 0x80, 0x80, 0x80, 255, 0xff, 0xff, 0xff, 255}));
}

// A BMP of 24 bits a pixel, `height` negative when stored top-down; `rows`
// the pixel data as stored.
std::vector<std::uint8_t> bmp_of(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rows)
{
    std::vector<std::uint8_t> bmp{'B', 'M'};
    const auto word = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    word(static_cast<std::uint32_t>(54 + rows.size()), 4);
    word(0, 4);
    word(54, 4);
    word(40, 4);
    word(static_cast<std::uint32_t>(width), 4);
    word(static_cast<std::uint32_t>(height), 4);
    word(1, 2);
    word(24, 2);
    for (int i = 0; i < 6; ++i)
        word(0, 4);
    bmp.insert(bmp.end(), rows.begin(), rows.end());
    return bmp;
}

// Every layout gives its size from its header, so that the checks made
// before a decode see it: a BMP stored top-down (its height negative) as
// bottom-up, and the 70 bytes of one that claims 16384 x 16384 (a gigabyte
// decoded, found by the picture fuzzer) are refused by a load's check
// before any pixel is decoded. Bytes whose header gives no size are not
// decoded at all: a PIC picture whose channel packets the header reader
// refuses, which the decoder would fill at its claimed size (a gigabyte)
// before it refuses them too.
TEST(full_image_decode, a_picture_gives_its_size_by_its_header_in_every_layout_and_one_that_gives_none_is_not_decoded)
{
    // Two rows of two pixels (blue, green, red), each padded to 8 bytes:
    // the first stored row dark, the second light.
    const std::vector<std::uint8_t> rows{10, 10, 10, 10, 10, 10, 0, 0, 240, 240, 240, 240, 240, 240, 0, 0};
    const auto bottom_up = bmp_of(2, 2, rows);
    const auto top_down = bmp_of(2, -2, rows);
    for (const auto* file : {&bottom_up, &top_down}) {
        EXPECT_EQ(zyk::picture_header_size(file->data(), file->size()), std::make_pair(std::uint32_t{2}, std::uint32_t{2}));
    }
    const auto upward = zyk::decode_pixels(bottom_up.data(), bottom_up.size(), 3);
    const auto downward = zyk::decode_pixels(top_down.data(), top_down.size(), 3);
    ASSERT_NE(downward.pixels, nullptr) << downward.failure;
    EXPECT_EQ(upward.pixels.get()[0], 240);
    EXPECT_EQ(downward.pixels.get()[0], 10);

    const auto claimed = bmp_of(16384, -16384, std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(claimed.size(), 70U);
    EXPECT_EQ(zyk::picture_header_size(claimed.data(), claimed.size()),
        std::make_pair(std::uint32_t{16384}, std::uint32_t{16384}));
    const auto refuse = [](std::uint32_t w, std::uint32_t h) {
        throw std::invalid_argument("refused " + std::to_string(w) + "x" + std::to_string(h));
    };
    EXPECT_EQ(message_of<std::invalid_argument>([&] { (void)full_image_t::decode_rgba(claimed, "claims.bmp", refuse); }),
        "refused 16384x16384");

    // The magic, the "PICT" mark, 16384 x 16384, the fields, then a channel
    // packet of 7 bits a sample.
    std::vector<std::uint8_t> pic{0x53, 0x80, 0xF6, 0x34};
    pic.resize(88, 0);
    pic.insert(pic.end(), {'P', 'I', 'C', 'T', 0x40, 0x00, 0x40, 0x00});
    pic.resize(pic.size() + 8, 0);
    pic.insert(pic.end(), {0, 7, 0, 0xF0});
    pic.resize(pic.size() + 64, 0);
    EXPECT_FALSE(zyk::picture_header_size(pic.data(), pic.size()).has_value());
    const auto not_decoded = zyk::decode_pixels(pic.data(), pic.size(), 4);
    EXPECT_EQ(not_decoded.pixels, nullptr);
    EXPECT_EQ(not_decoded.failure, "unknown image type");
}

TEST(full_image_load_without_resources, needs_the_resource_manager)
{
    EXPECT_THAT(message_of<std::logic_error>([] { (void)full_image_t::load("rgb.png", false); }),
        ::testing::HasSubstr("You are trying to use singleton which doesn't exist."));
}

} // namespace
