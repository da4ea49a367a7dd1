/*
 * Checks the bytes that frame_data_serializer writes, partly against CBOR built by hand and partly
 * by decoding the recording back to JSON. The helpers at the top build the expected items byte by
 * byte. The fixture writes frames to a file in a temporary folder and reads it back once the
 * serializer has been destroyed. The tests go from the empty recording through images, face
 * results and masks to feature choice and compression, and end with failures. The write failures
 * come from a file size limit or a full device, after which the tests look at what remains on
 * disk.
 */
#include "support/cbor_reader.hpp"

#include <zyk/effect_player/internal/frame_data_serializer.hpp>

#include <zyk/testing/file_size_limit.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zyk::frame_data;
using zyk::serialization::frame_data_serializer;
using zyk::testing::binary;
using zyk::testing::byte_vector;
using zyk::testing::decode_recording;
using zyk::testing::file_size_limit;
using zyk::testing::frame_numbers;
using zyk::testing::read_file;

// Given to each EXPECT_LOCATED_THROW below as the expected place of the throw.
const std::string serializer_source = "libs/effect_player/zyk/effect_player/internal/frame_data_serializer";

// A CBOR text string: a head with the length, then the characters. The 12 letters of
// "frame_number" give the head 0x6C. The longer form has one length byte, so the text must stay
// under 256 characters.
byte_vector text_item(const std::string& text)
{
    byte_vector out;
    // The head byte itself holds lengths up to 23; from 24 on, 0x78 announces a separate length
    // byte.
    if (text.size() < 24) {
        out.push_back(static_cast<std::uint8_t>(0x60 + text.size()));
    } else {
        out.push_back(0x78);
        out.push_back(static_cast<std::uint8_t>(text.size()));
    }
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Takes the left side by value, so a chain of + appends to a temporary and leaves the named
// operands unchanged.
byte_vector operator+(byte_vector a, const byte_vector& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A CBOR unsigned integer in its widest form, 0x1B and eight big-endian bytes. Even 5 takes nine
// bytes here, although CBOR could hold it in one.
byte_vector uint64_item(std::uint64_t v)
{
    byte_vector out{0x1B};
    // The shift has to be signed: the loop ends when it goes from 0 to -8.
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return out;
}

// 0xA2 opens a map of exactly two pairs. The tests compare whole files with it, so the order of
// the keys counts.
byte_vector header_without_device_info(const std::string& compression)
{
    return byte_vector{0xA2} + text_item("file_format_version") + text_item("1") + text_item("compression_type")
        + text_item(compression);
}

// Opens an array of indefinite length, whose head states no count of frames.
byte_vector array_start()
{
    return {0x9F};
}

// The CBOR break byte; the same 0xFF also ends a frame's map of indefinite length.
byte_vector array_end()
{
    return {0xFF};
}

byte_vector end_of_empty_array()
{
    return array_start() + array_end();
}

// Matches at any offset, so payload bytes can match as well as keys; search for a sequence
// distinctive enough to rule that out.
bool contains(const byte_vector& haystack, const byte_vector& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

frame_data numbered_frame(std::uint64_t number, std::uint64_t duration = 0, std::uint64_t start = 0)
{
    frame_data frame;
    frame.frame_number = number;
    frame.process_duration_ns = duration;
    frame.recognizer_start_ns = start;
    return frame;
}

// A packed picture whose bytes count up.
zyk::full_image_t picture(std::uint32_t width, std::uint32_t height, zyk::interfaces::pixel_format format)
{
    // The braces make the first factor a size_t, so the whole product is computed in that width.
    byte_vector pixels(std::size_t{zyk::bytes_per_pixel(format)} * width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The cast wraps at 256: byte 3 is 21, byte 37 is 259 - 256 = 3.
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Rotation, mirroring and face angle are set here so that the image test can find them again
    // in the decoded image_format.
    const zyk::image_format image_format(width, height, zyk::camera_orientation::deg_270, true, 90);
    return zyk::full_image_t(zyk::bpc8_image_t(image_format, zyk::color_plane_vector(std::move(pixels)), format));
}

// Googletest builds a new fixture for each test, so no test sees another's recording or log
// messages.
class serializer : public ::testing::Test {
protected:
    std::string path(const std::string& name = "rec.cbor") const { return folder.str() + "/" + name; }

    // Writes the frames into a new recording and returns the file's bytes.
    byte_vector record(const std::vector<frame_data*>& frames, int compression = 0,
        const zyk::serialization::device_info_map& info = {},
        const std::optional<std::vector<std::string>>& keys = std::nullopt)
    {
        {
            // The inner scope ends the serializer before the file is read, so the bytes are those
            // of a finished recording.
            frame_data_serializer s(path(), compression, info);
            // Without a value the serializer keeps its own feature list; an empty vector would
            // instead replace it with an empty one.
            if (keys) {
                s.set_feature_keys(*keys);
            }
            for (auto* f : frames) {
                s.serialize_frame(*f);
            }
        }
        // Further calls in a test write to the same path and replace the recording, so a test that
        // compares two must keep the returned bytes.
        return read_file(path());
    }

    zyk::testing::log_capture logs;
    zyk::testing::temp_folder folder;
};

// Also ties the compression argument to the name in the header: 0 is NONE and 1 is ZLIB.
TEST_F(serializer, an_empty_recording_is_the_header_and_an_empty_frame_array)
{
    EXPECT_EQ(record({}), header_without_device_info("COMPRESSION_TYPE_NONE") + end_of_empty_array());
    EXPECT_EQ(record({}, 1), header_without_device_info("COMPRESSION_TYPE_ZLIB") + end_of_empty_array());

    const auto with_info = record({}, 0, {{"model", "desk-1"}});
    // Device info adds a third pair, which turns the map head from 0xA2 into 0xA3.
    EXPECT_EQ(with_info[0], 0xA3);
    EXPECT_EQ(decode_recording(with_info).header,
        (json{{"file_format_version", "1"}, {"compression_type", "COMPRESSION_TYPE_NONE"},
            {"device_info", {{"model", "desk-1"}}}}));

    // Three recordings were made above. Started and finished alternate because each serializer is
    // gone before the next one opens the file.
    EXPECT_EQ(logs.messages(zyk::severity_level::info, "Serialization"),
        (std::vector<std::string>{"Serialization started. " + path(), "Serialization finished. " + path(),
            "Serialization started. " + path(), "Serialization finished. " + path(),
            "Serialization started. " + path(), "Serialization finished. " + path()}));
}

TEST_F(serializer, a_frame_without_results_holds_its_three_numbers_in_the_eight_byte_form)
{
    // The eight bytes of the duration all differ, so a wrong byte order cannot pass unnoticed.
    auto frame = numbered_frame(5, 0x0102030405060708ULL, 1);
    const auto file = record({&frame});
    // The map has indefinite length: 0xBF opens it and 0xFF closes it. The array's own 0xFF
    // follows, so the file ends in two break bytes.
    const byte_vector expected_frame = byte_vector{0xBF} + text_item("frame_number") + uint64_item(5)
        + text_item("process_duration_ns") + uint64_item(0x0102030405060708ULL) + text_item("recognizer_start_ns")
        + uint64_item(1) + byte_vector{0xFF};
    EXPECT_EQ(file, header_without_device_info("COMPRESSION_TYPE_NONE") + array_start() + expected_frame + array_end());
}

TEST_F(serializer, full_images_packed_and_two_plane)
{
    auto packed = numbered_frame(1);
    packed.add_full_img(picture(640, 2, zyk::interfaces::pixel_format::bgra));
    auto planar = numbered_frame(2);
    byte_vector y(8 * 4, 9);
    // The second plane has half as many bytes as the first, 16 against 32.
    byte_vector uv(8 * 4 / 2, 3);
    // The planes are copied into the image, which leaves y and uv intact for the comparison below.
    planar.add_full_img(zyk::full_image_t(zyk::yuv_image_t(
        zyk::image_format(8, 4), zyk::color_plane_vector(byte_vector(y)), zyk::color_plane_vector(byte_vector(uv)))));

    const auto file = record({&packed, &planar});
    // 640 is 0x280 and would fit in 16 bits, but image sizes are written with the four-byte head
    // 0x1A. The decoded JSON cannot show this, hence the search in the raw bytes.
    EXPECT_TRUE(contains(file, text_item("camera_size_width") + byte_vector{0x1A, 0x00, 0x00, 0x02, 0x80}))
        << "32-bit form";
    const auto frames = decode_recording(file).frames;
    ASSERT_EQ(frames.size(), 2u);

    const auto& image = frames[0]["full_img"];
    EXPECT_EQ(binary(image["bpc8"]).size(), 640u * 2 * 4);
    // Byte 3 of the counting pattern is 3 * 7 = 21.
    EXPECT_EQ(binary(image["bpc8"])[3], 21);
    // The pixel format is recorded as a number, unlike the orientation, which is recorded as text.
    EXPECT_EQ(image["pixel_format"], 3);
    EXPECT_EQ(image["image_format"],
        (json{{"camera_size_width", 640}, {"camera_size_height", 2}, {"camera_orientation", "CAMERA_ORIENTATION_270"},
            {"require_mirroring", true}, {"face_orientation", "90"}}));

    const auto& yuv = frames[1]["full_img"];
    EXPECT_EQ(binary(yuv["y"]), y);
    EXPECT_EQ(binary(yuv["uv"]), uv);
    EXPECT_EQ(yuv["image_format"]["camera_orientation"], "CAMERA_ORIENTATION_0");
    EXPECT_EQ(yuv["image_format"]["require_mirroring"], false);
    // The three members are y, uv and image_format; a two-plane image has no pixel_format entry.
    EXPECT_EQ(yuv.size(), 3u);
}

// 1.0f is 0x3F800000. Inside face_rect and camera_pos it is recorded as 00 00 80 3F, while the
// landmark, latent and triangle arrays put the high byte first: 3F 80 00 00. A reader has to treat
// the two groups differently.
TEST_F(serializer, face_tracking_results_mix_little_and_big_endian_words)
{
    auto frame = numbered_frame(3);
    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    // Only the first slot is filled; the second shows what is recorded for a slot left at its
    // defaults.
    result->faces.resize(2);
    auto& face = result->faces[0];
    face.face_rect.valid = 1;
    face.face_rect.x0 = 1.0f;
    face.camera_pos.left = 1.0f;
    face.landmarks = {1.0f, -2.0f};
    face.latents = {0.5f};
    face.emotions = {};
    // 258 is 0x0102, so its two low bytes differ and reveal their order.
    result->triangles = {1, 2, 258};
    frame.add_event(std::move(result));

    const auto frames = decode_recording(record({&frame})).frames;
    const auto& ftk = frames.at(0)["ftk_recognition_result"];
    ASSERT_EQ(ftk["faces"].size(), 2u);
    const auto& first = ftk["faces"][0];
    const auto rect = binary(first["face_rect"]);
    ASSERT_EQ(rect.size(), 36u);
    // The first word is the valid flag and the second is x0, both little-endian.
    EXPECT_EQ(byte_vector(rect.begin(), rect.begin() + 8), (byte_vector{1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}));
    const auto camera = binary(first["camera_pos"]);
    ASSERT_EQ(camera.size(), 252u);
    // The value of left starts at byte 4 of the block.
    EXPECT_EQ(byte_vector(camera.begin() + 4, camera.begin() + 8), (byte_vector{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(binary(first["landmarks"]), (byte_vector{0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}));
    EXPECT_EQ(binary(first["latents"]), (byte_vector{0x3F, 0x00, 0x00, 0x00}));
    // An empty list is still recorded, as a byte string of length zero, so a reader can expect the
    // key.
    EXPECT_TRUE(binary(first["emotions"]).empty());
    EXPECT_EQ(ftk["faces"][1]["face_rect"], json::binary(byte_vector(36, 0))) << "a face slot without a face";
    EXPECT_EQ(binary(ftk["ftk_rec_res_triangles"]), (byte_vector{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 2}));
}

TEST_F(serializer, masks_planes_and_external_faces)
{
    auto frame = numbered_frame(4);
    auto hair = zyk::allocate_unique<zyk::hair_mask_event>();
    hair->width = 2;
    hair->height = 1;
    hair->channel = 1;
    hair->inverse = true;
    hair->mask = {7, 8};
    frame.add_event(std::move(hair));
    auto eyes = zyk::allocate_unique<zyk::eyes_mask>();
    eyes->left.mask = {1};
    eyes->right.mask = {2, 3};
    frame.add_event(std::move(eyes));
    auto y = zyk::allocate_unique<zyk::ftk_y_plane>();
    // The last byte of the plane, so a recording that stops short is noticed.
    y->bytes[307199] = 42;
    frame.add_event(std::move(y));
    frame.add_event(zyk::allocate_unique<zyk::ftk_uv_plane>());
    frame.add_event(zyk::allocate_unique<zyk::external_faces_data>());

    auto with_face = numbered_frame(5);
    zyk::external_face face;
    face.vertices = {1.0f};
    face.model_matrix = {2.0f};
    with_face.add_event(zyk::allocate_unique<zyk::external_faces_data>(1, std::vector<zyk::external_face>{face}));

    const auto file = record({&frame, &with_face});
    const auto frames = decode_recording(file).frames;
    ASSERT_EQ(frames.size(), 2u);
    const auto& mask = frames[0]["hair_mask"];
    EXPECT_EQ(mask["width"], 2);
    EXPECT_EQ(mask["height"], 1);
    EXPECT_EQ(mask["channel"], 1);
    EXPECT_EQ(mask["inverse"], true);
    EXPECT_EQ(binary(mask["mask"]), (byte_vector{7, 8}));
    // The test never sets the transform, so this is its default: nine big-endian floats of four
    // bytes, the first being 1.0.
    const auto basis = binary(mask["basis_transform"]);
    ASSERT_EQ(basis.size(), 36u);
    EXPECT_EQ(byte_vector(basis.begin(), basis.begin() + 4), (byte_vector{0x3F, 0x80, 0x00, 0x00})) << "identity";
    EXPECT_EQ(binary(frames[0]["eyes_mask"]["right"]["mask"]), (byte_vector{2, 3}));
    EXPECT_EQ(frames[0]["eyes_mask"]["left"].size(), 6u);
    EXPECT_EQ(binary(frames[0]["ftk_y_plane"]).size(), 307200u);
    EXPECT_EQ(binary(frames[0]["ftk_y_plane"])[307199], 42);
    EXPECT_EQ(binary(frames[0]["ftk_uv_plane"]).size(), 153600u);
    EXPECT_EQ(frames[0]["external_face_data"], json::object());
    // Decoded JSON looks the same for both kinds of empty map; the raw bytes show the one-byte
    // form 0xA0.
    EXPECT_TRUE(contains(file, text_item("external_face_data") + byte_vector{0xA0}));
    EXPECT_EQ(frames[0].count("bg_mask"), 0u) << "absent results are left out";

    const auto& external = frames[1]["external_face_data"];
    // The fields of the single face lie directly under external_face_data, not inside a list.
    EXPECT_EQ(binary(external["vertices"]), (byte_vector{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(binary(external["model_matrix"]), (byte_vector{0x40, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(binary(external["projection_matrix"]).empty());
}

TEST_F(serializer, the_feature_list_chooses_and_orders_the_results)
{
    frame_data_serializer s(path(), 0, {});
    auto keys = s.feature_keys();
    // Sorted first, so the check covers which keys there are and not their default order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys,
        (std::vector<std::string>{"bg_mask", "body_mask", "external_face_data", "eyes_mask", "ftk_recognition_result",
            "ftk_uv_plane", "ftk_y_plane", "full_img", "hair_mask", "lips_mask", "occlusion_mask", "skin_mask"}));

    auto frame = numbered_frame(1);
    frame.add_full_img(picture(2, 2, zyk::interfaces::pixel_format::rgb));
    frame.add_event(zyk::allocate_unique<zyk::ftk_recognition_result>());
    frame.add_event(zyk::allocate_unique<zyk::skin_mask_event>());
    // The frame also carries a skin mask, but its key is not in this list and so it must not be
    // recorded.
    const auto file = record({&frame}, 0, {}, std::vector<std::string>{"ftk_recognition_result", "full_img"});
    // Offset of the key's first occurrence, or the file size if it does not occur.
    const auto position = [&file](const std::string& key) {
        const auto item = text_item(key);
        return std::search(file.begin(), file.end(), item.begin(), item.end()) - file.begin();
    };
    EXPECT_LT(position("ftk_recognition_result"), position("full_img"));
    // A missing full_img would yield the file size and still satisfy the check above, so its
    // presence is checked separately.
    EXPECT_LT(position("full_img"), static_cast<std::ptrdiff_t>(file.size()));
    EXPECT_FALSE(contains(file, text_item("skin_mask")));
}

// Each compressed frame is a byte string holding one zlib stream; the header and the frame array
// around it stay uncompressed.
TEST_F(serializer, compressed_frames_are_zlib_streams_of_the_plain_frame_maps)
{
    auto quiet = numbered_frame(1);
    quiet.add_event(zyk::allocate_unique<zyk::ftk_y_plane>());
    const auto plain = record({&quiet}, 0);
    const auto compressed = record({&quiet}, 1);

    const auto header = header_without_device_info("COMPRESSION_TYPE_ZLIB") + array_start();
    ASSERT_TRUE(std::equal(header.begin(), header.end(), compressed.begin()));
    std::size_t used = 0;
    const auto item = zyk::testing::decode_item(compressed.data() + header.size(), compressed.size() - header.size(), &used);
    ASSERT_TRUE(item.is_binary());
    EXPECT_EQ(binary(item)[0], 0x78) << "zlib header";
    // The NONE and ZLIB headers have the same length, so one offset serves both files. Dropping
    // the last byte removes the array's break but keeps the one that closes the frame map.
    const auto plain_frame
        = byte_vector(plain.begin() + static_cast<std::ptrdiff_t>(header.size()), plain.end() - 1);
    EXPECT_EQ(zyk::testing::inflate_stream(binary(item)), plain_frame);
    EXPECT_LT(compressed.size(), plain.size() / 100);
    EXPECT_EQ(compressed.back(), 0xFF);
}

TEST_F(serializer, a_frame_that_does_not_shrink_is_still_recorded)
{
    // Noise grows under deflate: the stream is longer than the frame map.
    std::mt19937 random(1);
    auto noisy = numbered_frame(1);
    auto y = zyk::allocate_unique<zyk::ftk_y_plane>();
    // The cast keeps the low byte of each 32-bit number. The seed is fixed, so every run records
    // the same noise.
    std::generate(y->bytes.begin(), y->bytes.end(), [&] { return static_cast<std::uint8_t>(random()); });
    // Copied before the plane is moved into the frame, after which y is empty.
    const byte_vector expected(y->bytes.begin(), y->bytes.end());
    noisy.add_event(std::move(y));
    // Recorded after the noisy frame to show that the recording goes on correctly behind it.
    auto small = numbered_frame(2);

    const auto recording = decode_recording(record({&noisy, &small}, 1));
    ASSERT_EQ(recording.frames.size(), 2u);
    // The noisy frame is stored compressed too, although that makes it longer; there is no switch
    // to the plain form.
    EXPECT_EQ(recording.compressed, (std::vector<bool>{true, true}));
    EXPECT_EQ(binary(recording.frames[0]["ftk_y_plane"]), expected);
    EXPECT_EQ(recording.frames[1]["frame_number"], 2);
}

TEST_F(serializer, failures)
{
    // Missing parent folders are not created, so opening the file fails.
    EXPECT_LOCATED_THROW(frame_data_serializer(folder.str() + "/missing/rec.cbor", 0, {}), std::runtime_error,
        serializer_source,
        "Unable to open file for write: " + folder.str() + "/missing/rec.cbor: No such file or directory");
    EXPECT_THROW(frame_data_serializer(path("bad.cbor"), 2, {}), std::out_of_range);

    {
        // One serializer goes through all the failures below and must still accept the last frame.
        frame_data_serializer s(path(), 0, {});
        auto empty_image = numbered_frame(1);
        empty_image.add_full_img(zyk::full_image_t());
        EXPECT_LOCATED_THROW(s.serialize_frame(empty_image), std::logic_error, serializer_source,
            "Full image has no image data provided");
        auto bad_format = numbered_frame(2);
        bad_format.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(1, 1),
            zyk::color_plane_vector(byte_vector(4)), static_cast<zyk::interfaces::pixel_format>(9))));
        EXPECT_THROW(s.serialize_frame(bad_format), std::invalid_argument);
        // An unknown key is accepted here and only reported when a frame is serialized.
        s.set_feature_keys({"unknown"});
        EXPECT_THROW(s.serialize_frame(numbered_frame(3)), std::out_of_range);
        // Replaces the unknown key; with an empty list a frame is recorded with its three numbers
        // alone.
        s.set_feature_keys({});
        s.serialize_frame(numbered_frame(4));
    }
    const auto frames = decode_recording(read_file(path())).frames;
    // Only frame 4 can be decoded, so the three failed attempts left no partial bytes.
    ASSERT_EQ(frames.size(), 1u) << "failed frames leave nothing behind";
    EXPECT_EQ(frames[0]["frame_number"], 4);
}

// A frame that cannot be written whole (a full disk) leaves the file as it
// was before it: it reads to its end at once, a frame that fits goes on after
// it, and the recording closed there keeps its whole frames.
TEST_F(serializer, a_frame_that_cannot_be_written_whole_is_cut_off_and_the_file_reads_to_its_end)
{
    frame_data_serializer s(path(), 0, {});
    s.serialize_frame(numbered_frame(1));
    s.serialize_frame(numbered_frame(2));
    auto large = numbered_frame(3);
    large.add_event(zyk::allocate_unique<zyk::ftk_y_plane>());
    {
        // The extra 200 bytes are too few for the 307200 bytes of the plane but enough for frame
        // 4, whose map takes 82 bytes.
        const file_size_limit full(std::filesystem::file_size(path()) + 200);
        EXPECT_LOCATED_THROW(s.serialize_frame(large), zyk::serialization::write_error, serializer_source,
            "Unable to write data to file " + path() + ": File too large");
        // Read while the serializer is still open and the limit still holds.
        EXPECT_EQ(frame_numbers(decode_recording(read_file(path()))), (std::vector<std::uint64_t>{1, 2}));
        s.serialize_frame(numbered_frame(4));
    }
    // Frames 1, 2 and 4 count; the cut-off frame 3 does not.
    EXPECT_EQ(s.abandon(), "the recording " + path() + " keeps its 3 whole frames");
    EXPECT_EQ(s.abandon(), "") << "closed already";
    EXPECT_EQ(frame_numbers(decode_recording(read_file(path()))), (std::vector<std::uint64_t>{1, 2, 4}));
}

// A recording that cannot start, or that stops before a whole frame, leaves
// no file; a device given as the file is never removed.
TEST_F(serializer, a_recording_that_cannot_start_or_holds_no_frame_leaves_no_file)
{
    {
        // Eight bytes cannot even hold the first header key, so the constructor itself throws and
        // there is no object left to clean up.
        const file_size_limit full(8);
        EXPECT_LOCATED_THROW(frame_data_serializer(path(), 0, {}), zyk::serialization::write_error, serializer_source,
            "Unable to write data to file " + path() + ": File too large; the file was removed");
    }
    EXPECT_FALSE(std::filesystem::exists(path()));

    {
        frame_data_serializer s(path(), 0, {});
        // Here the header is already on disk and only the frame fails. The file stays until
        // abandon removes it.
        const file_size_limit full(std::filesystem::file_size(path()) + 8);
        EXPECT_THROW(s.serialize_frame(numbered_frame(1)), zyk::serialization::write_error);
        EXPECT_EQ(s.abandon(), "the recording " + path() + " was removed: it held no whole frame");
    }
    EXPECT_FALSE(std::filesystem::exists(path()));

    // On Linux, writes to this device fail with "No space left on device". The expected message
    // lacks the note about removal, and the device must still exist afterwards.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_LOCATED_THROW(frame_data_serializer("/dev/full", 0, {}), zyk::serialization::write_error,
            serializer_source, "Unable to write data to file /dev/full: No space left on device");
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
    // Failures reach the caller as exceptions or as the text from abandon, not as error messages
    // in the log.
    EXPECT_TRUE(logs.at_least(zyk::severity_level::error).empty());
}

} // namespace
