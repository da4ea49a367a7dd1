// Writes the recording reader's seed corpus with the frame-data serializer:
// an empty recording, and frames holding every kind of result small enough
// for a seed (a packed and a two-plane picture, a face-tracking result, masks,
// external faces) plain and zlib-compressed, with device information.
// Usage: zyk_effect_player_make_seed_corpus <folder>

#include "cbor_reader.hpp"

#include <zyk/effect_player/internal/frame_data_serializer.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The times follow from the number, so frames can be told apart: number 2 gives a duration of 2000
// ns and a start of 14 ns.
zyk::frame_data numbered(std::uint64_t number)
{
    zyk::frame_data frame;
    frame.frame_number = number;
    frame.process_duration_ns = 1000 * number;
    frame.recognizer_start_ns = 7 * number;
    return frame;
}

// Three frames: one with numbers alone, one with a packed picture and filled results, one with a
// two-plane picture and a default-made result.
std::vector<zyk::frame_data> frames()
{
    std::vector<zyk::frame_data> out;
    out.push_back(numbered(1));

    // 2 x 2 pixels of 4 bytes need the 16 bytes given here.
    auto packed = numbered(2);
    packed.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(
        zyk::image_format(2, 2, zyk::camera_orientation::deg_90, true, 90), zyk::color_plane_vector(bytes(16, 200)),
        zyk::interfaces::pixel_format::rgba)));
    // An event is handed over with std::move, so its fields are filled in before add_event; the
    // pointer is empty afterwards.
    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    result->faces.resize(1);
    result->faces[0].face_rect.valid = 1;
    result->faces[0].landmarks = {1.0f, 2.0f, 3.0f, 4.0f};
    result->faces[0].latents = {0.5f};
    result->triangles = {0, 1, 2};
    packed.add_event(std::move(result));
    auto hair = zyk::allocate_unique<zyk::hair_mask_event>();
    hair->width = 2;
    hair->height = 1;
    hair->channel = 1;
    hair->mask = {7, 8};
    packed.add_event(std::move(hair));
    auto eyes = zyk::allocate_unique<zyk::eyes_mask>();
    eyes->left.mask = {1};
    eyes->right.mask = {2, 3};
    packed.add_event(std::move(eyes));
    zyk::external_face face;
    face.vertices = {1.0f, 0.0f, -1.0f};
    face.model_matrix = {2.0f};
    packed.add_event(zyk::allocate_unique<zyk::external_faces_data>(1, std::vector<zyk::external_face>{face}));
    out.push_back(std::move(packed));

    // 4 x 2 pixels: 8 bytes in the first plane, and 4 in the second, which has two bytes for each
    // 2 x 2 block.
    auto planar = numbered(3);
    planar.add_full_img(zyk::full_image_t(zyk::yuv_image_t(
        zyk::image_format(4, 2), zyk::color_plane_vector(bytes(8, 9)), zyk::color_plane_vector(bytes(4, 3)))));
    // Made without arguments, in contrast to the one holding a face in the frame before.
    planar.add_event(zyk::allocate_unique<zyk::external_faces_data>());
    out.push_back(std::move(planar));
    return out;
}

// Written under a temporary name, read back whole, then renamed: a seed is
// complete or absent.
void write(const std::filesystem::path& path, int compression, const zyk::serialization::device_info_map& info,
    const std::vector<zyk::frame_data>& content)
{
    // The name is only lengthened, so the file lies in the seed's own folder and the rename stays
    // within one file system.
    const std::filesystem::path part = path.string() + ".part";
    {
        // The block ends the serializer's life before the file is read back; reading while it
        // still exists could miss what it has not written yet.
        zyk::serialization::frame_data_serializer serializer(part.string(), compression, info);
        for (const auto& frame : content) {
            serializer.serialize_frame(frame);
        }
    }
    try {
        // The count is compared as well, because a recording with fewer frames may still decode
        // without an exception.
        if (zyk::testing::decode_recording(zyk::testing::read_file(part.string())).frames.size() != content.size()) {
            throw std::runtime_error("frames missing");
        }
    } catch (const std::exception& e) {
        // The partial file goes first, then the error is raised again with the seed's path, which
        // main prints.
        std::filesystem::remove(part);
        throw std::runtime_error(path.string() + ": not written whole (" + e.what() + ")");
    }
    // An older seed of the same name is replaced.
    std::filesystem::rename(part, path);
}

} // namespace

// Returns 2 for wrong usage, 1 when a seed could not be written and 0 on success. Seeds finished
// before a failure stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        write(folder / "empty.cbor", 0, {}, {});
        const auto content = frames();
        write(folder / "frames.cbor", 0, {{"model", "desk-1"}}, content);
        // The same frames as in frames.cbor with compression 1 instead of 0, so both forms of one
        // content are in the corpus.
        write(folder / "frames_zlib.cbor", 1, {{"model", "desk-1"}, {"os", "linux"}}, content);
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
